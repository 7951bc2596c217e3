#pragma once
// The Source Control side view: the workspace's repository as its backend
// reports it, and every operation run through AppState::gitRun.
#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "git/git.h"
#include "look/colors.h"

class AppState;
class EmptyState;
class QPlainTextEdit;
class QVBoxLayout;
class SidebarHeader;
class TarnButton;
class KitPressable;

// Clone and sign-in dialogs belong to the shell: the view only asks for them.
struct SourceControlHooks {
  std::function<void()> cloneFromGitHub;
  std::function<void()> signInToGitHub;
  // After a change row opened a diff page or a file.
  std::function<void()> onOpened;
};

// The letter and colour a change kind shows.
QString changeLetter(ChangeKind kind);
QRgb changeColor(ChangeKind kind);

// The staged and unstaged changes under their group headers. Rows are
// painted, and only those in view.
class ChangeList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Row {
    enum class Kind { header, change } kind = Kind::change;
    bool stagedGroup = false;  // a header: of the staged group
    int count = 0;             // a header: its changes
    GitChange change{};
  };
  struct Hooks {
    std::function<void(const GitChange&)> open;
    std::function<void(const GitChange&)> toggleStage;
    std::function<void(bool stagedGroup)> groupAction;
    std::function<void(const GitChange&, QPoint globalPos)> menu;
  };
  ChangeList(const TarnColors& colors, Hooks hooks, QWidget* parent = nullptr);
  void setStatus(const QList<GitChange>& staged, const QList<GitChange>& unstaged, bool speaksOfStaging,
                 bool busy);
  void setColors(const TarnColors& colors);
  const std::vector<Row>& rows() const { return rows_; }
  int rowHeight() const;
  QRect rowRect(int index) const;
  // The stage button of a change row, or the action of a header; empty when it has none.
  QRect buttonRect(int index) const;
  int rowAt(QPoint viewportPos) const;
  int paintedRows() const { return paintedRows_; }
  int contentHeight() const;
  static constexpr int kHeaderHeight = 26;
  static constexpr int kEndSpace = 24;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  void layoutRows();
  int top(int index) const { return tops_[index]; }
  TarnColors colors_;
  Hooks hooks_;
  std::vector<Row> rows_;
  std::vector<int> tops_;  // one more than rows: the end
  bool speaksOfStaging_ = true;
  bool busy_ = false;
  int hovered_ = -1;
  int pressed_ = -1;
  int paintedRows_ = 0;
};

class SourceControlView : public QWidget {
  Q_OBJECT
 public:
  SourceControlView(AppState& app, SourceControlHooks hooks = {}, QWidget* parent = nullptr);

  // What a rebuild made, for tests and the gallery.
  SidebarHeader* header() const { return header_; }
  EmptyState* emptyState() const { return empty_; }
  QPlainTextEdit* message() const { return message_; }
  TarnButton* commitButton() const { return commit_; }
  TarnButton* pushCommitsButton() const { return pushCommits_; }
  TarnButton* signInToCommitButton() const { return signInToCommit_; }
  ChangeList* changeList() const { return list_; }
  QWidget* busyBar() const { return busy_; }
  QString chipText() const;
  bool showsNothingToCommit() const;

  void commitNow();
  // The branch menu: asks the backend for its branches first.
  void openBranchMenu(QPoint windowPos);
  void openChange(const GitChange& change);
  std::vector<struct MenuEntry> rowMenu(const GitChange& change);

 private:
  void rebuild();
  void rebuildHeader(bool backend, bool publishes, bool busy);
  void run(std::function<void()> start);
  QWidget* buildCommitBox();

  AppState& app_;
  SourceControlHooks hooks_;
  QVBoxLayout* layout_ = nullptr;
  SidebarHeader* header_ = nullptr;
  QString headerKey_;
  EmptyState* empty_ = nullptr;
  QString emptyKey_;
  QWidget* body_ = nullptr;  // commit box and list
  QWidget* busy_ = nullptr;
  KitPressable* chip_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  TarnButton* commit_ = nullptr;
  TarnButton* pushCommits_ = nullptr;
  TarnButton* signInToCommit_ = nullptr;
  ChangeList* list_ = nullptr;
  EmptyState* clean_ = nullptr;
  QString cleanKey_;
};
