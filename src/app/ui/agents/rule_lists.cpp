/*
 * Builds the editors for agent rules: a titled list of patterns with add and remove buttons, and a
 * group of fields holding the commands for format, lint and test. Edits leave through callbacks
 * given to the constructors, and new patterns come back in through setPatterns. RuleList throws
 * its rows away and makes them again in rebuild, carrying one lasting text field from layout to
 * layout. ChecksGroup makes its fields once, and load fills them from the rules or, where these
 * name no command, from what was detected in the project. Both use RuleField, which turns Enter,
 * Escape and a loss of focus into calls.
 */
#include "ui/agents/rule_lists.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "agents/readiness.h"
#include "agents/readiness_check.h"
#include "asynckit/async.h"
#include "state/settings.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/project_map_page.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "ui/kit/switches.h"
#include "workbench/app_state.h"

using namespace agent_page;

namespace {

constexpr int kBold = 700;

QFont mono(double px) { return kitdraw::font(QStringLiteral("JetBrainsMono"), px); }

void styleField(QLineEdit* field, const TarnColors& colors, const QString& hint) {
  field->setFont(mono(12));
  field->setPlaceholderText(hint);
  field->setFrame(true);
  QPalette pal = field->palette();
  pal.setColor(QPalette::Text, QColor::fromRgba(colors.text()));
  pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(colors.textDim()));
  // Dark themes get a translucent black that lets the panel show through; light ones get opaque
  // white.
  pal.setColor(QPalette::Base, QColor::fromRgba(colors.dark() ? withAlpha(0xFF000000, 0.22) : 0xFFFFFFFF));
  pal.setColor(QPalette::Highlight, QColor::fromRgba(colors.selection()));
  field->setPalette(pal);
}

void paintPanel(QWidget* w, const TarnColors& colors, double radius) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline whole: in a 100-pixel-wide widget the path runs
  // from 0.5 to 99.5, so the stroke covers 0 to 100 and is not cut at the edge.
  const QPainterPath shape =
      roundedPath(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(radius));
  p.fillPath(shape, QColor::fromRgba(Glass::cardFill(colors)));
  p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors)), 1));
  p.drawPath(shape);
}

// The first entry for the kind wins. An empty command is returned as it is, distinct from nullopt,
// which means the rules do not mention the kind; currentCommand depends on that difference.
std::optional<QString> ruleCheck(const AgentRules& rules, const QString& kind) {
  for (const auto& [key, command] : rules.checks())
    if (key == kind) return command;
  return std::nullopt;
}

std::optional<QString> detectedOf(const ProjectCommands& c, const QString& kind) {
  if (kind == u"format") return c.format;
  if (kind == u"lint") return c.lint;
  if (kind == u"test") return c.test;
  return std::nullopt;
}

}  // namespace

// ---- field

void RuleField::keyPressEvent(QKeyEvent* e) {
  // Enter stops here even with no handler set, so QLineEdit never sees it and does not emit
  // returnPressed.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    auto call = onEnter;
    if (call) call();
    return;
  }
  // Without a handler, as in the fields of ChecksGroup, Escape goes on to QLineEdit.
  if (e->key() == Qt::Key_Escape && onEscape) {
    auto call = onEscape;
    call();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void RuleField::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // Only a click or a key elsewhere; the window losing focus changes nothing.
  if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
  // A copy is called because the handler can clear the member while it runs: in RuleList it leads
  // through commit to rebuild, which sets onLeft to null.
  auto call = onLeft;
  if (call) call();
}

// ---- rule list

RuleList::RuleList(const TarnColors& colors, QString label, QRgb dotColor, QStringList patterns, Change add,
                   Change remove, QWidget* parent)
    : QWidget(parent),
      colors_(colors),
      label_(std::move(label)),
      dot_(dotColor),
      patterns_(std::move(patterns)),
      add_(std::move(add)),
      remove_(std::move(remove)) {
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(1, 1, 1, 6);
  body_->setSpacing(0);
  field_ = new RuleField(this);
  field_->hide();
  QPointer<RuleList> self(this);
  field_->onEnter = [self] {
    if (self) self->commit(true);
  };
  // Escape closes the edit row without adding anything. The typed text is not cleared, so it is
  // there again when the row next opens.
  field_->onEscape = [self] {
    if (!self) return;
    self->editing_ = false;
    self->rebuild();
  };
  field_->onLeft = [self] {
    if (self && self->editing_) self->commit();
  };
  rebuild();
}

// An equal list returns early, since a rebuild hides the field and would take the focus from an
// edit in progress.
void RuleList::setPatterns(const QStringList& patterns) {
  if (patterns == patterns_) return;
  patterns_ = patterns;
  rebuild();
}

void RuleList::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  rebuild();
}

QString RuleList::countText() const { return count_ ? count_->text() : QString(); }

bool RuleList::showsNoneYet() const { return none_ != nullptr; }

void RuleList::start() {
  editing_ = true;
  rebuild();
  QPointer<RuleField> f(field_);
  // The focus waits for the next turn of the event loop, after the button press that led here has
  // finished. The guarded pointer covers a field destroyed in between.
  QTimer::singleShot(0, this, [f] {
    if (f) f->setFocus(Qt::OtherFocusReason);
  });
}

// Adds the trimmed text unless it is empty or already listed, then clears the field. With keepOpen
// the row stays for the next rule: Enter on " src " adds "src" and leaves an empty field, and
// Enter on that closes the row. A duplicate adds nothing but also keeps it open. patterns_ is not
// changed here; a new row appears once setPatterns brings it.
void RuleList::commit(bool keepOpen) {
  const QString pattern = field_->text().trimmed();
  if (!pattern.isEmpty() && !patterns_.contains(pattern)) {
    auto add = add_;
    if (add) add(pattern);
  }
  field_->clear();
  editing_ = keepOpen && !pattern.isEmpty();
  rebuild();
  if (editing_) field_->setFocus(Qt::OtherFocusReason);
}

void RuleList::rebuild() {
  // The field lives on: its text stays for the next time it opens.
  field_->onLeft = nullptr;
  // The handler has to be cleared before this: hiding a focused field sends it a focus-out, which
  // would call commit and start a second rebuild inside this one.
  field_->hide();
  // Takes the field out of the old edit row, which would otherwise destroy it along with its other
  // children.
  field_->setParent(this);
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion is deferred because the button whose press led here may be among these widgets;
      // hiding them keeps the old rows from showing until then.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands over the layout item, and deleting that does not delete the widget it held.
    delete item;
  }
  // These would otherwise point at widgets awaiting deletion, and showsNoneYet would go on
  // reporting a label that is gone. count_ and plus_ are set anew below.
  editRow_ = nullptr;
  none_ = nullptr;
  removes_.clear();

  auto* head = new QWidget;
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(12, 6, 6, 6);
  headRow->setSpacing(8);
  headRow->addWidget(new Dot(dot_, 6), 0, Qt::AlignVCenter);
  headRow->addWidget(text(label_, kitdraw::uiFont(13, kBold), colors_.text()));
  count_ = text(QString::number(patterns_.size()), kitdraw::uiFont(11), colors_.textDim());
  headRow->addWidget(count_);
  headRow->addStretch(1);
  QPointer<RuleList> self(this);
  plus_ = new TarnIconButton({.icon = kit_glyph::add(),
                              .tooltip = QStringLiteral("Add to ") + label_,
                              .onPressed =
                                  [self] {
                                    if (self) self->start();
                                  },
                              .color = colors_.subtext(),
                              .colors = colors_});
  headRow->addWidget(plus_);
  body_->addWidget(head);
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(Glass::neutralBorder(colors_)));
  line->setPalette(pal);
  body_->addWidget(line);
  body_->addSpacing(4);

  for (const QString& pattern : patterns_) {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ElidedText(pattern, mono(12), colors_.text()), 1);
    // The button keeps its own copies of the callback and the pattern, so a press names the rule
    // by its text and not by a position that may have shifted.
    auto remove = remove_;
    auto* minus = new TarnIconButton({.icon = kit_glyph::remove(),
                                      .tooltip = QStringLiteral("Remove ") + pattern,
                                      .onPressed =
                                          [remove, pattern] {
                                            if (remove) remove(pattern);
                                          },
                                      .color = colors_.textDim(),
                                      .colors = colors_});
    removes_ << minus;
    row->addWidget(minus);
    auto* hover = new TarnHoverRow({.colors = colors_, .onTap = nullptr, .padding = QMargins(12, 2, 6, 2)}, inner);
    // The row itself does nothing: no hand, and the keyboard goes to its remove button.
    hover->setCursor(Qt::ArrowCursor);
    hover->setFocusPolicy(Qt::NoFocus);
    body_->addWidget(hover);
  }
  // An open edit row takes the place of "None yet", so an empty list shows one or the other.
  if (editing_) {
    editRow_ = new QWidget;
    auto* row = new QHBoxLayout(editRow_);
    row->setContentsMargins(10, 4, 6, 2);
    row->setSpacing(6);
    styleField(field_, colors_, QStringLiteral("New rule"));
    row->addWidget(field_, 1);
    // Needed because the explicit hide at the start of the rebuild outlasts the move to a new
    // parent.
    field_->show();
    // Set again only now that the field is in place. Leaving it commits without keepOpen, which
    // closes the row.
    field_->onLeft = [self] {
      if (self && self->editing_) self->commit();
    };
    row->addWidget(new TarnIconButton({.icon = kit_glyph::check(),
                                       .tooltip = QStringLiteral("Add"),
                                       .onPressed =
                                           [self] {
                                             if (self) self->commit();
                                           },
                                       .color = colors_.accent(),
                                       .colors = colors_}));
    body_->addWidget(editRow_);
  } else if (patterns_.isEmpty()) {
    none_ = text(QStringLiteral("None yet"), kitdraw::uiFont(12), colors_.textDim());
    none_->setContentsMargins(12, 4, 12, 4);
    body_->addWidget(none_);
  }
  body_->addStretch(1);
}

void RuleList::paintEvent(QPaintEvent*) { paintPanel(this, colors_, colors_.controlRadius(10)); }

// ---- checks group

const QStringList ChecksGroup::kKinds = {QStringLiteral("format"), QStringLiteral("lint"),
                                         QStringLiteral("test")};

ChecksGroup::ChecksGroup(AppState& app, Changed onChanged, QWidget* parent)
    : QWidget(parent), app_(app), onChanged_(std::move(onChanged)) {
  const TarnColors colors = app.colors();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 12, 16, 14);
  col->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(
      new TarnGlyph(MaterialGlyph{QStringLiteral("checklist"), 0xE6B1, false}, 18, colors.subtext(), 1));
  head->addWidget(text(QStringLiteral("Checks after each turn"), kitdraw::uiFont(14, 800), colors.text()));
  hint_ = new ElidedText(QString(), kitdraw::uiFont(12), colors.textDim());
  head->addWidget(hint_, 1);
  // Built without a handler; the refresh at the end of the constructor supplies it.
  switch_ = new TarnSwitch({.colors = colors, .value = app.settings.agentChecks()});
  head->addWidget(switch_);
  col->addLayout(head);

  // Matched to kKinds by position, so both must keep the same order.
  const QString labels[] = {QStringLiteral("Format"), QStringLiteral("Lint"), QStringLiteral("Tests")};
  QPointer<ChecksGroup> self(this);
  for (int i = 0; i < kKinds.size(); ++i) {
    const QString kind = kKinds[i];
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    QLabel* label = text(labels[i], kitdraw::uiFont(13), colors.subtext());
    label->setFixedWidth(150);
    row->addWidget(label);
    auto* field = new RuleField;
    styleField(field, colors, QStringLiteral("Skipped"));
    field->onEnter = [self, field, kind] {
      if (!self) return;
      auto changed = self->onChanged_;
      if (changed) changed(kind, field->text().trimmed());
    };
    field->onLeft = [self, field, kind] {
      if (!self) return;
      const QString now = field->text().trimmed();
      // Leaving a field reports only a real change. If a detected "cargo fmt" is shown and the
      // user clicks in and out, the texts are equal and the detected command is not turned into a
      // rule. Enter has no such test and reports the text as it stands.
      if (now == self->currentCommand(kind)) return;
      auto changed = self->onChanged_;
      if (changed) changed(kind, now);
    };
    // Appended in the order of kKinds, which field() relies on to find a field by its index.
    fields_ << field;
    row->addWidget(field, 1);
    col->addLayout(row);
  }
  refresh();
  // The task starts at once and runs to its first wait, so commands named by the rules are shown
  // before a project scan ends.
  asynckit::detach(load(), QStringLiteral("filling the check commands"));
}

// Gives null for a kind outside kKinds.
RuleField* ChecksGroup::field(const QString& kind) const {
  const qsizetype i = kKinds.indexOf(kind);
  return i < 0 ? nullptr : fields_[i];
}

QString ChecksGroup::hintText() const { return hint_->text(); }

void ChecksGroup::refresh() {
  const TarnColors colors = app_.colors();
  const bool on = app_.settings.agentChecks();
  hint_->setText(
      on ? QStringLiteral("Run apart from your files; failures go back to the agent. Leave one empty to "
                          "skip it.")
         : QStringLiteral("Off in Settings > Agents."));
  // The switch's handler holds the application state and not this widget, so the state must
  // outlive the switch.
  AppState* a = &app_;
  switch_->setParams(
      {.colors = colors, .value = on, .onChanged = [a](bool value) { a->setAgentChecks(value); }});
  // Switching the checks off only disables the fields; their texts stay.
  for (RuleField* f : fields_) f->setEnabled(on);
}

// The command in force: the one from the rules, else the detected one, else empty. An empty
// command in the rules still wins, so a check skipped there is not filled again by detection.
// Until load has finished, only the rules count.
QString ChecksGroup::currentCommand(const QString& kind) const {
  if (const std::optional<QString> named = ruleCheck(app_.agents().rules(), kind)) return *named;
  if (detected_)
    if (const std::optional<QString> found = detectedOf(*detected_, kind)) return *found;
  return {};
}

QCoro::Task<void> ChecksGroup::load() {
  QPointer<ChecksGroup> self(this);
  // Kinds in the rules that have no field here are passed over.
  for (const auto& [kind, command] : app_.agents().rules().checks())
    if (RuleField* f = field(kind)) f->setText(command);
  std::optional<ProjectCommands> detected;
  try {
    ReadinessCheck& check = app_.readiness();
    // Facts already at hand are used without waiting; otherwise the coroutine suspends until the
    // scan delivers them.
    if (check.facts()) {
      detected = detectCommands(*check.facts());
    } else {
      QCoro::Task<ProjectFacts> scanning = check.currentFacts();
      const ProjectFacts facts = co_await std::move(scanning);
      detected = detectCommands(facts);
    }
  } catch (const std::exception&) {
    // A failed scan counts as nothing detected, and the fields still get the commands from the
    // rules.
    detected.reset();
  }
  // The widget may have been destroyed during the wait, so this test comes before any member is
  // touched.
  if (!self) co_return;
  // Must be stored before the loop, since currentCommand reads it.
  detected_ = detected;
  for (const QString& kind : kKinds) field(kind)->setText(currentCommand(kind));
  loaded_ = true;
}

void ChecksGroup::paintEvent(QPaintEvent*) {
  const TarnColors colors = app_.colors();
  paintPanel(this, colors, colors.controlRadius(14));
}
