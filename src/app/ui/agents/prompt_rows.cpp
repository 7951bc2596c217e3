/*
 * Builds the row for one prompt template and carries out what its buttons and menu ask for. A
 * press starts a detached coroutine that holds a QPointer to the app state and its own copy of the
 * template, so it does not depend on the row still being there. The constructor cuts the body at
 * the spans that placeholderSpans finds and colours the blanks. The menu is put together at the
 * moment it opens, from the engine's agents and the state of the workspace. Failures inside the
 * coroutines end as toasts.
 */
#include "ui/agents/prompt_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/plan_cards.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

QLabel* styled(const QString& text, const QFont& font, QRgb color) {
  QLabel* label = plainLabel(text);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

// The actions below outlive the row: the page rebuilds its rows when the library notifies.
QCoro::Task<void> runWith(QPointer<AppState> app, PromptTemplate prompt, QString agentId) {
  try {
    QCoro::Task<std::pair<PromptVars, QList<ContextItem>>> gathering = app->promptVars();
    const std::pair<PromptVars, QList<ContextItem>> values = co_await std::move(gathering);
    // The app state can go away during the wait; the QPointer then reads null and there is nothing
    // left to run the prompt in.
    if (!app) co_return;
    app->prompts().run(prompt, values.first, values.second, agentId);
    app->revealView(QStringLiteral("view:agents"));
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// Names no agent, so that choice is left to the app state. The task pointer it yields is dropped,
// and nothing after the wait touches the app except the error path, which tests the pointer again.
QCoro::Task<void> runPrompt(QPointer<AppState> app, PromptTemplate prompt) {
  try {
    QCoro::Task<AgentTask*> running = app->runPrompt(prompt);
    co_await std::move(running);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// The export yields two paths, and both are named in the toast.
QCoro::Task<void> exportCommands(QPointer<AppState> app, PromptTemplate prompt) {
  try {
    QCoro::Task<std::pair<QString, QString>> writing = app->prompts().export_(prompt);
    const std::pair<QString, QString> paths = co_await std::move(writing);
    if (!app) co_return;
    // The command is shown by the slug of the template's name, not by the name itself.
    app->toast(QStringLiteral("Saved as ") + paths.first + QStringLiteral(" and ") + paths.second +
               QStringLiteral(", so /") + PromptLibrary::slug(prompt.name) +
               QStringLiteral(" works in their terminals too."));
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// Touches no widget: taking the row off the page is left to the page's own rebuild.
QCoro::Task<void> deleteTemplate(QPointer<AppState> app, PromptTemplate prompt) {
  try {
    QCoro::Task<void> deleting = app->prompts().delete_(prompt);
    co_await std::move(deleting);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(AppState::msg(e)));
  }
}

// The expression is compiled once, on first use. Its nine names must stay in step with
// promptBlanks, or the page would list a blank that the rows don't mark. Matching is exact:
// "{File}" or "{ file }" stays ordinary text.
const QRegularExpression& blankPattern() {
  static const QRegularExpression re(
      QStringLiteral("\\{(selection|file|symbol|line|language|test|build|lint|project)\\}"));
  return re;
}

}  // namespace

// The order here is the order of the tags on the page. The list is static, so the returned
// reference stays valid.
const QStringList& promptBlanks() {
  static const QStringList list{"{selection}", "{file}",  "{symbol}", "{line}",   "{language}",
                                "{test}",      "{build}", "{lint}",   "{project}"};
  return list;
}

// Spans come from left to right and don't overlap, which the row's constructor relies on when it
// cuts the body. For "Fix {file} now" the result is one pair, start 4 and length 6.
QList<std::pair<int, int>> placeholderSpans(const QString& body) {
  QList<std::pair<int, int>> out;
  for (auto it = blankPattern().globalMatch(body); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out.append({int(m.capturedStart()), int(m.capturedLength())});
  }
  return out;
}

PromptRow::PromptRow(AppState& app, PromptTemplate prompt, std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent), app_(app), prompt_(std::move(prompt)) {
  const TarnColors c = app_.colors();
  // Stays null both when the template names no agent and when the named id is not among the
  // engine's agents; either way the row leads with the bookmark.
  std::shared_ptr<AgentInfo> agent;
  if (prompt_.agent)
    for (const auto& a : app_.agents().agents())
      if (a->id == *prompt_.agent) agent = a;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 11, 12, 11);
  row->setSpacing(10);
  if (agent) {
    markAgent_ = agent->id;
    // In the bookmark's 16-pixel column.
    auto* column = new QWidget;
    column->setFixedSize(16, 16);
    new AgentMarkView(agent->id, c.dark(), 15, column);
    row->addWidget(column, 0, Qt::AlignTop);
  } else {
    row->addWidget(
        new TarnGlyph(MaterialGlyph{QStringLiteral("bookmark_border"), 0xE867, false}, 16, c.subtext()), 0,
        Qt::AlignTop);
  }

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  name_ = new ElidedLabel(prompt_.name);
  name_->setFont(kitdraw::uiFont(13.5, QFont::Bold));
  QPalette ink = name_->palette();
  ink.setColor(QPalette::WindowText, QColor::fromRgba(c.text()));
  name_->setPalette(ink);
  // "built in" wins over the agent's name, so a built-in template made for an agent shows that
  // agent by its mark alone.
  const QString sideText =
      prompt_.builtIn ? QStringLiteral("built in") : (agent ? agent->name : QStringLiteral("any agent"));
  side_ = styled(sideText, kitdraw::uiFont(11.5, QFont::DemiBold), c.muted());
  first->addWidget(name_, 0);
  first->addWidget(side_, 0);
  first->addStretch(1);
  column->addLayout(first);

  QList<RunText::Run> runs;
  const QFont text = kitdraw::uiFont(12.5);
  const QFont mono = kitdraw::codeFont(12);
  // Holds the end of the last blank handled. For "Fix {file} now" the runs are plain 0 to 4, code
  // 4 to 10, then the tail from 10. Two blanks side by side add no empty run between them, because
  // start equals this value.
  int at = 0;
  for (const auto& [start, length] : placeholderSpans(prompt_.body)) {
    if (start > at) runs.append({prompt_.body.mid(at, start - at), text, c.subtext()});
    runs.append({prompt_.body.mid(start, length), mono, c.accent()});
    at = start + length;
  }
  // The text after the last blank, or the whole body when it has none; an empty body adds no run.
  if (at < prompt_.body.size()) runs.append({prompt_.body.mid(at), text, c.subtext()});
  body_ = new RunText(std::move(runs), 2);
  column->addWidget(body_);
  row->addLayout(column, 1);

  // Editing saves into the project; a workspace in memory keeps no files.
  const bool canEdit = app_.fs && !(prompt_.builtIn && app_.fs->isScratch());
  // The path test also guards the tooltip below, which reads the path. A template without a file
  // gets the copy icon, in line with the page's edit, which saves such a template before opening
  // it.
  const bool project = !prompt_.builtIn && prompt_.path;
  edit_ = new TarnIconButton(
      {.icon = project ? MaterialGlyph{QStringLiteral("edit"), 0xE3C9, true}
                       : MaterialGlyph{QStringLiteral("content_copy"), 0xE14D, false},
       .tooltip = project ? QStringLiteral("Edit ") + *prompt_.path : QStringLiteral("Save a copy to the project and edit it"),
       .onPressed = canEdit ? std::move(onEdit) : std::function<void()>(),
       .color = c.subtext(),
       .size = 16,
       .colors = c});
  row->addWidget(edit_, 0, Qt::AlignVCenter);
  QPointer<PromptRow> self(this);
  more_ = new TarnIconButton({.icon = MaterialGlyph{QStringLiteral("more_horiz"), 0xE5D3, false},
                              .tooltip = QStringLiteral("More"),
                              .onPressed =
                                  [self] {
                                    if (self) self->openMenu();
                                  },
                              .color = c.subtext(),
                              .size = 16,
                              .colors = c});
  row->addWidget(more_, 0, Qt::AlignVCenter);
  QPointer<AppState> a(&app_);
  // The lambda owns a copy of the template, so a press runs what this row shows even if the
  // library has changed since.
  run_ = new Pill(
      c, QStringLiteral("Run"),
      [a, prompt = prompt_] {
        if (a) asynckit::detach(runPrompt(a, prompt), QStringLiteral("running a prompt"));
      },
      true);
  row->addWidget(run_, 0, Qt::AlignVCenter);
}

// Each action captures copies of the app pointer, the template and the agent's id, not the row, so
// a menu left open stays usable after the row has been replaced.
std::vector<MenuEntry> PromptRow::menuEntries() const {
  std::vector<MenuEntry> entries;
  QPointer<AppState> a(&app_);
  const PromptTemplate prompt = prompt_;
  for (const auto& agent : app_.agents().agents()) {
    const QString id = agent->id;
    entries.push_back(MenuEntry{.label = QStringLiteral("Run with ") + agent->name, .action = [a, prompt, id] {
                                  if (a) asynckit::detach(runWith(a, prompt, id), QStringLiteral("running a prompt"));
                                }});
  }
  entries.push_back(MenuEntry::divider());
  MenuEntry exporting{.label = QStringLiteral("Add to Claude Code and Gemini CLI commands"), .action = [a, prompt] {
                        if (a)
                          asynckit::detach(exportCommands(a, prompt), QStringLiteral("exporting a prompt"));
                      }};
  // Export writes files, so without a workspace that keeps them the entry is shown but disabled.
  // Delete, in contrast, is left out altogether when the template has no file of its own.
  exporting.enabled = app_.fs && !app_.fs->isScratch();
  entries.push_back(std::move(exporting));
  if (!prompt_.builtIn && prompt_.path)
    entries.push_back(MenuEntry{.label = QStringLiteral("Delete"), .action = [a, prompt] {
                                  if (a)
                                    asynckit::detach(deleteTemplate(a, prompt), QStringLiteral("deleting a prompt"));
                                }});
  return entries;
}

void PromptRow::openMenu() {
  // The lower left corner of the "More" button in window coordinates, so the menu opens right
  // below it.
  const QPoint at = more_->mapTo(window(), QPoint(0, more_->height()));
  showTarnContextMenu(this, at, menuEntries(), app_.colors());
}
