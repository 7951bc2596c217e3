/*
 * Holds a message being written for an agent, together with the context that goes with it, and
 * sends it to an existing task or, without a task id, to a new one. Each edit or caret move is
 * copied to a draft table keyed by engine and task, from which a later composer for the same task
 * restores its field. Changes in the engine, the task board and the editor arrive as
 * notifications; refresh and followEditor compare a remembered key or list with the present one
 * and rebuild the button row or the tray on a difference. Pending context lives in the engine, so
 * menus, drops and the tray work on one shared list that send takes. Slow actions run detached
 * inside posting, which turns their exceptions into toasts.
 */
#include "ui/agents/composer.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QSet>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/engine.h"
#include "agents/prompts.h"
#include "agents/readiness.h"
#include "agents/readiness_check.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "l10n/gen/app_localizations.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_manager.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/composer_chips.h"
#include "ui/docks/os_drop.h"
#include "ui/kit/buttons.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/prompts.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs.h"

namespace {

constexpr int kMenuGap = 4;
constexpr int kOpenFiles = 8;
constexpr int kInstructionFiles = 6;
constexpr int kTerminalLines = 80;

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// Both separators count, so "a\b/c.txt" gives "c.txt". With no separator the index is -1 and the
// whole path comes back; a path ending in a separator gives an empty string.
QString lastSegment(const QString& path) {
  const qsizetype at = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(at + 1);
}

// The terminal's whole buffer without trailing white space, as lines.
QStringList terminalLines(const TerminalSession& session) {
  if (!session.terminal) return {};
  QString text = session.terminal->bufferText();
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  text.truncate(end);
  // Splitting an empty string would give one empty line, and a blank terminal would then be
  // offered as context.
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }

// Blends each channel, alpha included, in a straight line: t = 0 gives a and t = 1 gives b. Alpha
// 36 and 204 at t = 0.5 give 120.
QRgb mix(QRgb a, QRgb b, double t) {
  auto lerp = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return qRgba(lerp(qRed(a), qRed(b)), lerp(qGreen(a), qGreen(b)), lerp(qBlue(a), qBlue(b)),
               lerp(qAlpha(a), qAlpha(b)));
}

// An awaited action of a control: its failure is a notice, never an escape from the slot.
QCoro::Task<void> posting(QPointer<AppState> state, QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    // The window may have closed while the task ran; the failure is then dropped, as there is
    // nowhere to show it.
    if (state) state->toast(failureText(AppState::msg(e)));
  }
}

// What a composer leaves behind for the next one on the same task. The caret is clamped to the
// text when restored, and focused says whether the new field should take the keyboard.
struct ComposerDraft {
  QString text;
  int caret = 0;
  bool focused = false;
};
// Per window (its agent engine) and task ("" a new task).
QHash<QPair<const QObject*, QString>, ComposerDraft>& composerDrafts() {
  // One table for all composers in the process. Its keys hold plain engine addresses, so the
  // entries must be removed when an engine dies; the Composer constructor arranges that.
  static QHash<QPair<const QObject*, QString>, ComposerDraft> drafts;
  return drafts;
}

// Empty until setPlaceChip is called; rebuildRow tests it and leaves the chip out when there is no
// factory.
Composer::PlaceChipFactory& placeChipFactory() {
  static Composer::PlaceChipFactory factory;
  return factory;
}

}  // namespace

// ---- context

QList<ContextItem> contextSuggestions(AppState& state) {
  FileTab* tab = state.activeFile();
  if (!tab) return {};
  AgentEngine& engine = state.agents();
  const QString rel = engine.rel(tab->path);
  QList<ContextItem> out;
  const TextSelection sel = tab->controller->selection();
  if (sel.isValid() && !sel.isCollapsed()) {
    const QString& text = tab->controller->text();
    // The selection's start is held to the text's length before the text is cut there.
    const qsizetype start = std::min<qsizetype>(sel.start(), text.size());
    // Lines count from 1: a selection starting after two newlines in main.cpp is labelled
    // "main.cpp:3".
    const qsizetype line = QStringView(text).left(start).count(u'\n') + 1;
    out.append(ContextItem{ContextKind::selection, tab->title() + u':' + QString::number(line), rel,
                           tab->controller->textIn(sel.start(), sel.end())});
  }
  // Comes after the selection, so offered() prefers the selected text to the whole file. A file
  // item carries its path and no text.
  out.append(ContextItem{ContextKind::file, tab->title(), rel, std::nullopt});
  return out;
}

// Returns false and adds nothing when the path, taken relative to the project, is empty, absolute
// or leads upwards: "../lib/a.h" and "C:/x" are refused, "src/a.cpp" is added. The caller decides
// whether to tell the user.
bool addReference(AppState& state, const QString& path, bool isFolder) {
  AgentEngine& engine = state.agents();
  const QString rel = engine.rel(path);
  // Agents reach only the project; an outside path would point them past it.
  if (rel.isEmpty() || rel.startsWith(u'/') || rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")) ||
      (rel.size() > 1 && rel.at(1) == u':'))
    return false;
  engine.addContext(
      ContextItem{isFolder ? ContextKind::folder : ContextKind::file, lastSegment(path), rel, std::nullopt});
  return true;
}

// Builds four groups in order: suggestions, other open files, instruction files, terminal output.
// Each entry adds its item to the engine's pending context when picked.
std::vector<MenuEntry> contextMenuEntries(AppState& state) {
  AgentEngine& engine = state.agents();
  AppState* app = &state;
  std::vector<std::vector<MenuEntry>> groups;
  // The item is captured by value, because the loop variable it came from is gone by the time the
  // user picks an entry.
  auto adding = [app](ContextItem item) { return [app, item] { app->agents().addContext(item); }; };

  std::vector<MenuEntry> suggested;
  for (const ContextItem& item : contextSuggestions(state)) {
    MenuEntry e;
    const bool selection = item.kind == ContextKind::selection;
    e.label = (selection ? QStringLiteral("Selection in ") : QStringLiteral("Current file: ")) + item.label;
    e.icon = selection ? glyph("short_text", 0xE261) : glyph("description", 0xE873);
    e.action = adding(item);
    suggested.push_back(std::move(e));
  }
  groups.push_back(std::move(suggested));

  std::vector<MenuEntry> open;
  const EditorTab* active = state.activeTab();
  for (const auto& tab : state.tabs) {
    // The limit counts entries added, not tabs looked at, so tabs that aren't files don't use it
    // up.
    if (int(open.size()) >= kOpenFiles) break;
    auto* file = dynamic_cast<FileTab*>(tab.get());
    // The active file is already in the first group as the current file.
    if (!file || file == active) continue;
    MenuEntry e;
    e.label = QStringLiteral("Open file: ") + lastSegment(file->path);
    e.icon = glyph("description", 0xE873);
    e.action = adding(ContextItem{ContextKind::file, file->title(), engine.rel(file->path), std::nullopt});
    open.push_back(std::move(e));
  }
  groups.push_back(std::move(open));

  std::vector<MenuEntry> instructions;
  // Without project facts the group stays empty and is left out of the menu below.
  if (const std::optional<ProjectFacts>& facts = state.readiness().facts())
    for (const InstructionFile& f : instructionFiles(facts->files)) {
      if (int(instructions.size()) >= kInstructionFiles) break;
      // Matches the exact relative path only, so a nested file such as "docs/AGENTS.md" would
      // still pass.
      if (f.path == QLatin1String("AGENTS.md")) continue;
      MenuEntry e;
      e.label = QStringLiteral("Instructions: ") + f.path;
      e.icon = glyph("rule", 0xF1C2);
      e.action = adding(ContextItem{ContextKind::file, f.path.section(u'/', -1), f.path, std::nullopt});
      instructions.push_back(std::move(e));
    }
  groups.push_back(std::move(instructions));

  std::vector<MenuEntry> terminal;
  if (state.terminals)
    if (TerminalManager::Session session = state.terminals->activeSession()) {
      const QStringList lines = terminalLines(*session);
      if (!lines.isEmpty()) {
        // The text is taken now, as the menu is built; output printed while the menu is open isn't
        // part of the item. The label shows the real number of lines, which may be below the
        // limit.
        const QStringList last = lines.mid(std::max<qsizetype>(0, lines.size() - kTerminalLines));
        MenuEntry e;
        e.label = QStringLiteral("Terminal: last ") + QString::number(last.size()) + QStringLiteral(" lines");
        e.icon = glyph("terminal", 0xEB8E);
        e.action = adding(ContextItem{ContextKind::terminal, QStringLiteral("Terminal: ") + session->defaultName,
                                      std::nullopt, last.join(u'\n')});
        terminal.push_back(std::move(e));
      }
    }
  groups.push_back(std::move(terminal));

  std::vector<MenuEntry> out;
  for (auto& group : groups) {
    if (group.empty()) continue;
    // A divider goes in only before a group that follows another filled one, so the menu never
    // starts or ends with a divider or shows two in a row.
    if (!out.empty()) out.push_back(MenuEntry::divider());
    for (auto& e : group) out.push_back(std::move(e));
  }
  return out;
}

void showContextMenu(QWidget* context, AppState& state) {
  std::vector<MenuEntry> entries = contextMenuEntries(state);
  if (entries.empty()) return;
  showTarnMenuBelow(context, std::move(entries), state.colors(), kMenuGap);
}

namespace {

// The parameters are values and guarded pointers because the coroutine goes on after its caller
// has returned, and the window may close while the name is being asked.
QCoro::Task<void> saveTemplate(QPointer<AppState> state, QString text, QPointer<QWidget> parent) {
  // Asking a name that cannot be kept would waste the user's typing.
  if (!canSaveTemplates(*state)) {
    state->toast(QStringLiteral("Open a folder to save prompts: this workspace lives only in memory."));
    co_return;
  }
  // The suggested name is the first line of the prompt, cut to 50 characters; the user can change
  // it.
  QString name = text.trimmed().section(u'\n', 0, 0);
  if (name.size() > 50) name = name.left(50);
  const std::optional<QString> chosen =
      co_await promptText(parent, QStringLiteral("Save as a prompt template"), QStringLiteral("Save"),
                          QStringLiteral("Its name in the palette"), name);
  // A dismissed dialog gives no value; that and a blank name both end here without a notice.
  if (!state || !chosen || chosen->trimmed().isEmpty()) co_return;
  const QString trimmed = chosen->trimmed();
  // The prompt is saved as it was given; only the name is trimmed.
  const QString path = co_await state->prompts().save(trimmed, text);
  if (!state) co_return;
  state->toast(QStringLiteral("Saved to ") + path + QStringLiteral(". It's in the command palette as \"Ask: ") +
               trimmed + QStringLiteral("\"."));
}

}  // namespace

bool canSaveTemplates(AppState& state) { return state.fs && !state.fs->isScratch(); }

// Returns at once; the dialog and the saving go on in a detached task, whose failure is shown as a
// toast.
void saveAsTemplate(AppState& state, const QString& text, QWidget* parent) {
  asynckit::detach(posting(&state, saveTemplate(&state, text, parent)), QStringLiteral("saving a prompt template"));
}

// ---- field

ComposerField::ComposerField(double fontSize, QWidget* parent) : QPlainTextEdit(parent) {
  setFont(kitdraw::font(QStringLiteral("NunitoSans"), fontSize));
  setFrameShape(QFrame::NoFrame);
  // Tab moves to the next control instead of putting a tab character in the message.
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  document()->setDocumentMargin(2);
  connect(document(), &QTextDocument::contentsChanged, this, &ComposerField::fit);
  fit();
}

// Counts lines as wrapped on screen, not just paragraphs. A paragraph not laid out yet reports no
// lines and is counted as one. The result stays within 2 to 6: an empty field is two lines high,
// and nine lines show as six.
int ComposerField::linesShown() const {
  int lines = 0;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  return std::clamp(lines, 2, 6);
}

// Line height times lines shown, plus the document margin above and below and 2 spare pixels: with
// 18-pixel lines and three of them, 54 + 4 + 2 = 60.
QSize ComposerField::sizeHint() const {
  const double line = QFontMetricsF(font()).lineSpacing();
  const int h = int(std::ceil(line * linesShown() + 2 * document()->documentMargin() + 2));
  return {200, h};
}

// Runs on every change of the document, so the height is set only when it differs. Below six lines
// the field grows with its text; from six on it stops growing and may scroll.
void ComposerField::fit() {
  const int h = sizeHint().height();
  if (height() != h) setFixedHeight(h);
  setVerticalScrollBarPolicy(linesShown() >= 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Enter on either part of the keyboard submits; with Shift it goes on to the base class, which
// breaks the line.
void ComposerField::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
    e->accept();
    emit submitted();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void ComposerField::focusInEvent(QFocusEvent* e) {
  QPlainTextEdit::focusInEvent(e);
  // Unlike hasFocus(), keeps_ stays true when focus is lost for reasons other than those listed in
  // focusOutEvent, for example to a popup or another window.
  keeps_ = true;
  emit keepsChanged();
}

void ComposerField::focusOutEvent(QFocusEvent* e) {
  QPlainTextEdit::focusOutEvent(e);
  // The user moving elsewhere gives the keyboard up; the panel dropping this field does not.
  const Qt::FocusReason r = e->reason();
  if (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
      r == Qt::ShortcutFocusReason) {
    keeps_ = false;
    emit keepsChanged();
  }
}

// ---- composer

void Composer::setPlaceChip(PlaceChipFactory factory) { placeChipFactory() = std::move(factory); }

Composer::Composer(AppState& state, bool phone, std::optional<QString> taskId, QWidget* parent)
    : QWidget(parent), state_(state), phone_(phone), taskId_(std::move(taskId)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(10, 8, 8, 8);
  column_->setSpacing(0);
  field_ = new ComposerField(phone_ ? 15 : 13.5, this);
  connect(field_, &ComposerField::submitted, this, [this] {
    // A turn still running would refuse the message; the text waits in the field.
    if (!busy()) send();
  });
  row_ = new QHBoxLayout;
  row_->setContentsMargins(0, 6, 0, 0);
  row_->setSpacing(6);
  column_->addWidget(field_);
  column_->addLayout(row_);

  glowAnimation_.setDuration(120);
  connect(&glowAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    glow_ = v.toDouble();
    update();
  });

  // The drop hooks are kept outside this object and may be called after the panel has replaced it,
  // so they hold a guarded pointer.
  QPointer<Composer> self(this);
  addDropTarget(this, DropTargetHooks{
                          .accepts = [](const PaneDrag& drag, QPoint) { return drag.fsPath().has_value(); },
                          .hover = [self](const PaneDrag&, std::optional<QPoint> at) {
                            if (self) self->setHot(at.has_value());
                          },
                          .drop = [self](const PaneDrag& drag, QPoint) {
                            if (!self) return;
                            self->setHot(false);
                            if (std::optional<QString> path = drag.fsPath())
                              addReference(self->state(), *path, drag.isFolder());
                          },
                      });
  addOsDropZone(this, OsDropZoneHooks{
                          .accepts = [self](QPoint) { return self && self->state().fs != nullptr; },
                          .onHover = [self](std::optional<QPoint> at) {
                            if (self) self->setHot(at.has_value());
                          },
                          .onDrop = [self](QList<DroppedItem> items, QPoint) -> QCoro::Task<void> {
                            if (!self) co_return;
                            self->setHot(false);
                            QStringList outside;
                            for (const DroppedItem& item : items)
                              if (item.sourcePath && !addReference(self->state(), *item.sourcePath, item.isDir))
                                outside << item.name;
                            // Items inside the project are added even when others are refused.
                            // Refused a.txt, b.txt and c.txt give "a.txt and 2 more aren't in this
                            // project."
                            if (outside.size() == 1)
                              self->state().toast(outside[0] + QStringLiteral(" isn't in this project."));
                            else if (outside.size() > 1)
                              self->state().toast(outside[0] + QStringLiteral(" and ") +
                                                  QString::number(outside.size() - 1) +
                                                  QStringLiteral(" more aren't in this project."));
                          },
                      });

  connect(&state_.agents(), &Notifier::changed, this, &Composer::refresh);
  connect(&state_.tasks(), &Notifier::changed, this, &Composer::refresh);
  connect(&state_, &Notifier::changed, this, &Composer::followEditor);
  // Many composers share one engine over time; the set makes sure that only one clean-up handler
  // is connected for each.
  static QSet<const QObject*> watched;
  AgentEngine* engine = &state_.agents();
  engine_ = engine;
  if (!watched.contains(engine)) {
    watched.insert(engine);
    // The drafts go with their window's agents, whose address a later window may take.
    connect(engine, &QObject::destroyed, engine, [engine] {
      watched.remove(engine);
      for (auto it = composerDrafts().begin(); it != composerDrafts().end();)
        it = it.key().first == engine ? composerDrafts().erase(it) : std::next(it);
    });
  }
  // Must come before keepDraft is connected below: filling the field would otherwise store the
  // draft again with the new field's own focus state and lose the saved one.
  if (auto it = composerDrafts().constFind({engine, draftKey()}); it != composerDrafts().cend()) {
    const ComposerDraft draft = *it;
    field_->setPlainText(draft.text);
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(std::clamp(draft.caret, 0, int(draft.text.size())));
    field_->setTextCursor(cursor);
    if (draft.focused)
      QTimer::singleShot(0, field_, [field = QPointer<ComposerField>(field_)] {
        if (field) field->setFocus();
      });
  }
  connect(field_, &QPlainTextEdit::textChanged, this, &Composer::keepDraft);
  connect(field_, &QPlainTextEdit::cursorPositionChanged, this, &Composer::keepDraft);
  connect(field_, &ComposerField::keepsChanged, this, &Composer::keepDraft);
  // Tray and row come first, so trayShows_ and rowKey_ are set before refresh and followEditor
  // compare against them. These two then set the hint and start listening to the active editor.
  rebuildTray();
  rebuildRow();
  refresh();
  followEditor();
}

Composer::~Composer() {
  // Whether the keyboard was here is known only now, as the panel replaces this composer.
  if (!engine_) return;
  // Only a draft that exists is updated, so an empty field leaves no entry. The field is still
  // alive here, as Qt deletes child widgets later, in the QWidget destructor.
  if (auto it = composerDrafts().find({engine_.data(), draftKey()}); it != composerDrafts().end())
    it->focused = field_->keeps();
}

// Composers for a new task share the empty key, so within one window they share one draft.
QString Composer::draftKey() const { return taskId_.value_or(QString()); }

void Composer::keepDraft() {
  const QString text = field_->toPlainText();
  const QPair<const QObject*, QString> key{engine_.data(), draftKey()};
  // An empty field has no draft at all, and so its focus isn't remembered either.
  if (text.isEmpty()) {
    composerDrafts().remove(key);
    return;
  }
  composerDrafts()[key] = ComposerDraft{text, field_->textCursor().position(), field_->keeps()};
}

// Looked up by id on each call instead of keeping a pointer to the task. Null when this composer
// is for a new task.
AgentTask* Composer::task() const { return taskId_ ? state_.tasks().byId(*taskId_) : nullptr; }

bool Composer::busy() const {
  AgentTask* t = task();
  return t && t->session && t->session->busy;
}

QString Composer::hint() const {
  if (hot_) return AppLocalizations::current().dropToAddReference();
  AgentEngine& engine = state_.agents();
  if (AgentTask* t = task()) return QStringLiteral("Reply to ") + engine.agent(t->agent)->name + QStringLiteral("…");
  return QStringLiteral("Describe a task for ") + engine.active()->name + QStringLiteral("…");
}

// The session's own model wins; otherwise the first in the agent's list, or an empty string when
// the list is empty.
QString Composer::currentModel() const {
  AgentEngine& engine = state_.agents();
  if (AgentSession* s = engine.session(); s && !s->model.isEmpty()) return s->model;
  return engine.active()->models.value(0);
}

void Composer::setHot(bool hot) {
  // Hover is reported again and again during a drag; without this check each report would restart
  // the animation.
  if (hot == hot_) return;
  hot_ = hot;
  field_->setPlaceholderText(hint());
  glowAnimation_.stop();
  // Starts from the present glow, so a drag that leaves halfway through fades back from there
  // without a jump.
  glowAnimation_.setStartValue(glow_);
  glowAnimation_.setEndValue(hot ? 1.0 : 0.0);
  glowAnimation_.start();
}

void Composer::refresh() {
  // The engine notifies several times a second while agents stream; only what changed is remade.
  field_->setPlaceholderText(hint());
  if (offered() + state_.agents().context() != trayShows_) rebuildTray();
  if (rowKey() != rowKey_) rebuildRow();
}

// Joins the state the row is built from. Anything new that rebuildRow reads must be added here
// too, or the row won't follow its changes. The separator keeps neighbouring values from running
// together.
QString Composer::rowKey() const {
  AgentEngine& engine = state_.agents();
  const AgentTask* t = task();
  QStringList key{t ? t->id : QString(),
                  QString::number(busy()),
                  currentModel(),
                  engine.active()->models.join(u'\n'),
                  QString::number(int(engine.mode())),
                  QString::number(int(state_.tasks().newPlace())),
                  QString::number(state_.colors().dark())};
  return key.join(u'\x1f');
}

void Composer::rebuildRow() {
  AgentEngine& engine = state_.agents();
  const TarnColors colors = state_.colors();
  rowKey_ = rowKey();
  // A click on one of these buttons can lead back here through a notification, so they are hidden
  // now and deleted later, once their handlers have returned. The layout's items are separate
  // objects and are deleted directly below.
  for (QWidget* w : rowWidgets_) {
    w->hide();
    w->deleteLater();
  }
  rowWidgets_.clear();
  while (QLayoutItem* item = row_->takeAt(0)) delete item;

  QPointer<Composer> self(this);
  auto* at = new TarnIconButton({.icon = glyph("alternate_email", 0xE0E6),
                                 .tooltip = QStringLiteral("Add context"),
                                 .onPressed = [self] {
                                   if (self) showContextMenu(self->addContext_, self->state_);
                                 },
                                 .color = colors.textDim(),
                                 .size = 16,
                                 .colors = colors},
                                this);
  addContext_ = at;
  row_->addWidget(at);
  rowWidgets_ << at;
  mode_ = nullptr;
  if (phone_) {
    mode_ = new ModeChip(state_, this);
    row_->addWidget(mode_);
    rowWidgets_ << mode_;
  }
  place_ = nullptr;
  // Where to run is asked only for a new task. The factory may also return null, and then there is
  // no chip.
  if (!task() && placeChipFactory()) {
    place_ = placeChipFactory()(state_, this);
    if (place_) {
      // Lets the chip give way in a narrow panel, down to 26 pixels.
      place_->setSizePolicy(QSizePolicy::Preferred, place_->sizePolicy().verticalPolicy());
      place_->setMinimumWidth(26);
      row_->addWidget(place_, 0);
      rowWidgets_ << place_;
    }
  }
  row_->addStretch(1);
  const std::shared_ptr<AgentInfo> agent = engine.active();
  // With fewer than two models there is nothing to choose, so the chip gets an empty callback.
  const bool choosable = agent->models.size() >= 2;
  model_ = new ModelChip(colors, currentModel(),
                         choosable ? std::function<void()>([self] {
                           if (self) self->openModelMenu();
                         })
                                   : std::function<void()>(),
                         this);
  row_->addWidget(model_);
  rowWidgets_ << model_;
  // The button takes the busy state when it is made; rowKey includes that state, so a turn
  // starting or ending replaces the button.
  send_ = new SendButton(colors, busy(), phone_ ? 36 : 30, [self] {
    if (self) self->sendOrStop();
  }, this);
  row_->addWidget(send_);
  rowWidgets_ << send_;
  update();
}

QList<ContextItem> Composer::offered() const {
  // The one suggestion: the first the editor offers that is not pending yet.
  const QList<ContextItem>& pending = state_.agents().context();
  // Once the selection is pending, the whole file is offered next; once both are, nothing is.
  for (const ContextItem& item : contextSuggestions(state_))
    if (!pending.contains(item)) return {item};
  return {};
}

void Composer::rebuildTray() {
  const QList<ContextItem> suggestion = offered();
  if (tray_) {
    column_->removeWidget(tray_);
    tray_->hide();
    tray_->deleteLater();
  }
  tray_ = new ContextTray(state_, suggestion, this);
  column_->insertWidget(0, tray_);
  // Kept in the same order, suggestion then pending, as refresh and followEditor use in their
  // comparison; another order would rebuild the tray on every notification.
  trayShows_ = suggestion + state_.agents().context();
}

void Composer::followEditor() {
  FileTab* tab = state_.activeFile();
  QObject* controller = tab ? tab->controller.get() : nullptr;
  // Listens to the active file's controller, so that a new selection changes the suggestion.
  // Connecting only when the controller differs keeps repeated calls from stacking up connections.
  if (controller != followed_) {
    if (followed_) disconnect(followed_, nullptr, this, nullptr);
    followed_ = controller;
    if (controller)
      connect(static_cast<CodeController*>(controller), &Notifier::changed, this, &Composer::followEditor);
  }
  if (offered() + state_.agents().context() != trayShows_) rebuildTray();
}

void Composer::openModelMenu() {
  AgentEngine& engine = state_.agents();
  const QStringList models = engine.active()->models;
  if (models.size() < 2) return;
  const QString current = currentModel();
  QPointer<AppState> app(&state_);
  std::vector<MenuEntry> entries;
  for (const QString& m : models) {
    MenuEntry e;
    e.label = m;
    e.checked = m == current;
    // Holds the app state and not the composer, which may be replaced while the menu is open.
    e.action = [app, m] {
      if (app)
        asynckit::detach(posting(app, app->agents().setModel(m)), QStringLiteral("choosing the agent's model"));
    };
    entries.push_back(std::move(e));
  }
  showTarnMenuBelow(model_, std::move(entries), state_.colors(), kMenuGap);
}

// The button's action: stops a running turn, otherwise sends. Enter in the field never stops a
// turn.
void Composer::sendOrStop() {
  AgentTask* t = task();
  if (t && t->session && t->session->busy) {
    asynckit::detach(posting(&state_, state_.agents().cancel(t->session.get())), QStringLiteral("stopping a turn"));
    return;
  }
  send();
}

void Composer::send() {
  const QString text = field_->toPlainText().trimmed();
  if (text.isEmpty()) return;
  TaskBoard& board = state_.tasks();
  AgentTask* t = task();
  // A card not yet started begins with its own goal; what was typed and attached stays here
  // for the next message, so nothing is lost.
  if (t && t->column == TaskColumn::todo && !t->session) {
    asynckit::detach(posting(&state_, board.start(*t)), QStringLiteral("starting a task card"));
    return;
  }
  // Clearing triggers keepDraft, which drops the stored draft. This and taking the context come
  // after the early returns, so a blank message or a card starting with its own goal leaves both
  // in place.
  field_->clear();
  QList<ContextItem> context = state_.agents().takeContext();
  if (!t) {
    board.startNew(text, context);
    return;
  }
  asynckit::detach(posting(&state_, board.start(*t, text, std::move(context))),
                   QStringLiteral("sending a message to a task"));
}

void Composer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors colors = state_.colors();
  // The half-pixel inset centres a 1-pixel line on whole pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(colors.controlRadius(12)));
  const QRgb fill = colors.dark() ? 0x0DFFFFFF : 0xB3FFFFFF;
  p.fillPath(shape, QColor::fromRgba(fill));
  if (glow_ > 0) p.fillPath(shape, QColor::fromRgba(withAlpha(colors.accent(), 0.06 * glow_)));
  // The border moves from the faint line to the accent colour as the glow rises, and thickens from
  // 1 to 1.5 once past the middle.
  const QRgb border = mix(faintLine(colors), withAlpha(colors.accent(), 0.8), glow_);
  p.setPen(QPen(QColor::fromRgba(border), glow_ > 0.5 ? 1.5 : 1));
  p.drawPath(shape);
}
