#pragma once
// One prompt template on the prompts page: who it is for, its name and body with the blanks
// marked, and what can be done with it (run, run with an agent, edit, export, delete).
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "agents/prompts.h"
#include "ui/kit/menus.h"

class AppState;
class Pill;
class QLabel;
class RunText;
class TarnIconButton;

// The blanks a template body may hold, as the page lists them.
const QStringList& promptBlanks();
// Where the blanks stand in a body: start and length of each "{name}" of the nine names.
QList<std::pair<int, int>> placeholderSpans(const QString& body);

class PromptRow : public QWidget {
  Q_OBJECT
 public:
  PromptRow(AppState& app, PromptTemplate prompt, std::function<void()> onEdit, QWidget* parent = nullptr);
  const PromptTemplate& prompt() const { return prompt_; }
  // The agent's id when its mark leads the row; none for the bookmark.
  const std::optional<QString>& markAgent() const { return markAgent_; }
  QLabel* name() const { return name_; }
  QLabel* side() const { return side_; }
  RunText* body() const { return body_; }
  TarnIconButton* editButton() const { return edit_; }
  TarnIconButton* moreButton() const { return more_; }
  Pill* runPill() const { return run_; }
  // The "More" menu as it opens now.
  std::vector<MenuEntry> menuEntries() const;
  void openMenu();

 private:
  AppState& app_;
  PromptTemplate prompt_;
  std::optional<QString> markAgent_;
  QLabel* name_ = nullptr;
  QLabel* side_ = nullptr;
  RunText* body_ = nullptr;
  TarnIconButton* edit_ = nullptr;
  TarnIconButton* more_ = nullptr;
  Pill* run_ = nullptr;
};
