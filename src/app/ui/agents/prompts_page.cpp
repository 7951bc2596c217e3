/*
 * Shows the prompt templates and keeps them in step with the library, the engine and the app
 * state. Notices from all three go to schedule, which folds a burst of them into one queued
 * refresh. Two string keys decide how much work a refresh does: the scheme key tells whether build
 * must replace the frame, the rows key whether the rows must be made anew. Since build empties the
 * rows key, a new frame gets its rows in the same pass. Creating and editing are coroutines that
 * save through the library and then open the file.
 */
#include "ui/agents/prompts_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QPointer>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/plans_page.h"
#include "ui/agents/prompt_rows.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// Style sheets want the alpha as a fraction: 128 of 255 is written as about 0.5.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

QRgb opaque(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }

// A bare QWidget does not paint its palette's Window colour unless autoFillBackground is on;
// without it the line would not show.
QWidget* divider(QRgb color) {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(color));
  line->setPalette(pal);
  return line;
}

const QString kNewBody = QStringLiteral(
    "Describe the task here. Blanks such as {file}, {symbol}, {selection} and {test} fill in from where you are.");

// Whether the window has a folder that keeps files.
bool keepsFiles(const AppState& app) { return app.fs && !app.fs->isScratch(); }

// The editor opens the file once it is in the project.
QCoro::Task<void> openSaved(QPointer<AppState> app, PromptTemplate prompt) {
  try {
    QString path;
    if (prompt.path && !prompt.builtIn) {
      path = *prompt.path;
    } else {
      QCoro::Task<QString> saving = app->prompts().save(prompt.name, prompt.body, prompt.agent);
      path = co_await std::move(saving);
      if (!app) co_return;
    }
    QCoro::Task<void> opening = app->openFile(app->absPath(path));
    co_await std::move(opening);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// These four values stand for the whole scheme: the frame is rebuilt when one of them differs from
// the last build.
QString schemeKey(const TarnColors& c) {
  return QString::number(c.dark()) + u':' + QString::number(c.accent(), 16) + u':' + QString::number(c.text(), 16) +
         u':' + QString::number(c.controlRadius(14));
}

// Holds what a row bakes in when it is made: the kind of workspace, the agents' ids and names, and
// the template's fields. Control characters part the fields, so name "ab" with body "c" differs
// from name "a" with body "bc". A template without an agent gets a marker of its own, which keeps
// it apart from one with an empty id. The key always starts with a letter or a dash, so it is
// never empty.
QString rowsKey(AppState& app, const QList<PromptTemplate>& all) {
  QString key = app.fs ? (app.fs->isScratch() ? QStringLiteral("s") : QStringLiteral("f")) : QStringLiteral("-");
  for (const auto& agent : app.agents().agents()) key += agent->id + u'\x1f' + agent->name + u'\x1e';
  for (const PromptTemplate& t : all)
    key += u'\x1d' + t.name + u'\x1f' + t.body + u'\x1f' + t.agent.value_or(QStringLiteral("\x01")) + u'\x1f' +
           t.path.value_or(QString()) + (t.builtIn ? u'b' : u'p');
  return key;
}

}  // namespace

PromptsPage::PromptsPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  PromptLibrary& library = app_.prompts();
  // Loading runs detached, so the page first shows whatever the library holds already; later
  // changes arrive through the notices connected below.
  if (app_.fs && !library.loaded()) asynckit::detach(library.load(), QStringLiteral("loading the prompts"));
  connect(&library, &Notifier::changed, this, &PromptsPage::schedule);
  connect(&app_.agents(), &Notifier::changed, this, &PromptsPage::schedule);
  // The workspace and the scheme.
  connect(&app_, &Notifier::changed, this, &PromptsPage::schedule);
  // Called directly, not queued, so the page has its frame on return: the scheme key contains
  // colons and cannot equal the empty builtFor_.
  refresh();
}

// Replaces the whole scroll area. The old widgets are hidden at once because deleteLater waits for
// the event loop, and the lists are cleared so that no accessor hands out pointers to them.
void PromptsPage::build() {
  const TarnColors c = app_.colors();
  builtFor_ = schemeKey(c);
  if (scroll_) {
    outer_->removeWidget(scroll_);
    scroll_->hide();
    scroll_->deleteLater();
  }
  blanks_.clear();
  rows_.clear();
  // An empty key matches no rows key, which makes refresh fill the new list.
  shown_.clear();
  // Made without an action here; refresh sets its icon and press handler right after the build.
  new_ = new TarnButton({.colors = c, .label = QStringLiteral("New template")});
  auto* column = new AgentPageColumn(
      c, QStringLiteral("Prompts"),
      QStringLiteral("Prompts that work, saved in .velmora/prompts/ and shared with everyone on the project. Run one "
                     "from here, the command palette (\"Ask:\") or the editor's right-click menu; its blanks fill in "
                     "from where you are."),
      new_);
  sentence_ = column->sentence();
  scroll_ = AgentPageColumn::scrolling(column);
  outer_->addWidget(scroll_);

  auto* tags = new QWidget;
  auto* wrap = new FlowLayout(tags, 6, 6);
  for (const QString& blank : promptBlanks()) {
    QLabel* tag = plainLabel(blank);
    tag->setFont(kitdraw::codeFont(11.5));
    tag->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: %3px; padding: 2px 7px; }")
                           .arg(css(c.subtext()), css(Glass::neutralBorder(c)))
                           .arg(c.controlRadius(6)));
    wrap->addWidget(tag);
    blanks_.append(tag);
  }
  column->body()->addWidget(tags);

  auto* panel = new QWidget;
  list_ = new QVBoxLayout(panel);
  list_->setContentsMargins(0, 2, 0, 2);
  list_->setSpacing(0);
  column->body()->addWidget(new Glass(c, panel, 0));
}

// The first notice queues a refresh and those that follow are dropped until it runs, so ten
// notices in a row cost one refresh. The page is the context object of the queued call, so Qt
// discards the call if the page is destroyed first.
void PromptsPage::schedule() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PromptsPage::refresh() {
  // Cleared before the work, so a notice that arrives during the refresh queues another one.
  pending_ = false;
  const TarnColors c = app_.colors();
  if (schemeKey(c) != builtFor_) build();
  QPointer<PromptsPage> self(this);
  TarnButton::Params button{.colors = c,
                            .label = QStringLiteral("New template"),
                            .icon = MaterialGlyph{QStringLiteral("add"), 0xE145, false},
                            .primary = true};
  // Set on each refresh, ahead of the early return below, because the workspace can change while
  // the button stays. Without a folder that keeps files the handler stays empty.
  if (keepsFiles(app_))
    button.onPressed = [self] {
      if (self) asynckit::detach(self->newTemplate(), QStringLiteral("making a prompt template"));
    };
  new_->setParams(std::move(button));

  const QList<PromptTemplate> all = app_.prompts().all();
  const QString key = rowsKey(app_, all);
  // Nothing the rows show has changed, so the widgets stay as they are.
  if (key == shown_) return;
  shown_ = key;
  // takeAt hands over the layout item but not its widget, so the item is deleted here and the
  // widget separately.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  rows_.clear();
  // Dims the line colour to six tenths of its own alpha: an opaque line comes out at 0.6, one with
  // alpha 128 at about 0.3.
  const QRgb line = withAlpha(opaque(c.line()), qAlpha(c.line()) / 255.0 * 0.6);
  for (const PromptTemplate& t : all) {
    // A line goes before each row but the first, so three templates get two lines.
    if (!rows_.isEmpty()) list_->addWidget(divider(line));
    // The template is captured by value, because the list it comes from ends with this function.
    auto* row = new PromptRow(app_, t, [self, t] {
      if (self) asynckit::detach(self->edit(t), QStringLiteral("editing a prompt template"));
    });
    list_->addWidget(row);
    rows_.append(row);
  }
}

QCoro::Task<void> PromptsPage::newTemplate() {
  if (!keepsFiles(app_)) co_return;
  QPointer<PromptsPage> self(this);
  QPointer<AppState> app(&app_);
  QCoro::Task<std::optional<QString>> asking = promptText(this, QStringLiteral("New prompt template"),
                                                          QStringLiteral("Create"),
                                                          QStringLiteral("Its name, e.g. Add tests in our style"));
  const std::optional<QString> answer = co_await std::move(asking);
  // Both the page and the app state may have gone while the question was open; a cancelled
  // question yields no answer.
  if (!self || !app || !answer) co_return;
  const QString name = answer->trimmed();
  if (name.isEmpty()) co_return;
  try {
    // Saved without an agent, so its row reads "any agent". From here on just the app state
    // matters: the file still opens if the page is closed during the save.
    QCoro::Task<QString> saving = app->prompts().save(name, kNewBody, std::nullopt);
    const QString path = co_await std::move(saving);
    if (!app) co_return;
    QCoro::Task<void> opening = app->openFile(app->absPath(path));
    co_await std::move(opening);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// Asks for a workspace but not for one that keeps files. Errors are turned into toasts inside
// openSaved, and the page is not touched after the wait, so it may be gone by then.
QCoro::Task<void> PromptsPage::edit(PromptTemplate prompt) {
  if (!app_.fs) co_return;
  QCoro::Task<void> opening = openSaved(QPointer<AppState>(&app_), std::move(prompt));
  co_await std::move(opening);
}
