#pragma once
// The review tab's page: the files agents changed (the shared draft, one card's files, or
// what a worktree card changed in its own worktree) listed on the left with their counts,
// and the selected file's diff with its decisions on the right.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "agents/agent_model.h"
#include "look/colors.h"

class AppState;
class AgentReviewTab;
class EmptyState;
class FileDiff;
class QLabel;
class QStackedLayout;
struct AgentTask;

// One row of the review: the draft's own file, or one read from a worktree card (decided
// on the card, never here).
struct ReviewFile {
  ProposedFilePtr file;
  bool deleted = false;       // gone from the card's worktree
  bool fromWorktree = false;  // read-only here
  bool binary = false;        // a NUL early in the worktree text: listed, never diffed
};

// Lines added and removed in the file's diff (`diffModel`), as `git diff --numstat` counts them.
std::pair<int, int> counts(const ProposedFile& file);
// The same for a review row: a deleted file removes every line of its base.
std::pair<int, int> reviewCounts(const ReviewFile& file);
// Texts with a NUL in their first 8,000 characters are taken for binary.
bool looksBinary(const QString& text);

// The diff's scroll area: sideways as wide as the widest line needs (at least 620 pixels and
// the available width), and upright over the rows, both bars always shown.
class DiffBody : public QScrollArea {
  Q_OBJECT
 public:
  // `rows` is the painted diff; its height is its own, its width follows the body.
  DiffBody(QWidget* rows, int contentWidth, QWidget* parent = nullptr);
  void setContentWidth(int width);
  int contentWidth() const { return contentWidth_; }
  // Space above the first row and below the last.
  static constexpr int kTop = 6;
  static constexpr int kBottom = 40;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  int contentWidth_;
};

// One line of text runs, each in its colour, weight and family, cut with an ellipsis where the
// width runs out. Outside text in a run is painted as text, never read as markup.
class TextRuns : public QWidget {
  Q_OBJECT
 public:
  struct Run {
    QString text;
    QRgb color;
    QFont::Weight weight = QFont::Normal;
    bool mono = false;
  };
  TextRuns(QList<Run> runs, double points, QWidget* parent = nullptr);
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont fontOf(const Run& run) const;
  QList<Run> runs_;
};

class ReviewFileList;

class AgentReviewPage : public QWidget {
  Q_OBJECT
 public:
  AgentReviewPage(AppState& state, AgentReviewTab& tab, QWidget* parent = nullptr);
  ~AgentReviewPage() override;

  // The rows shown now; may start the read of a worktree card.
  QList<ReviewFile> files();
  // Draws the page from the models now (a refresh is otherwise coalesced to one per loop turn).
  void refresh();

  // For tests and galleries.
  FileDiff* diff() const { return diff_; }
  ReviewFileList* list() const { return list_; }
  QLabel* reading() const { return reading_; }
  EmptyState* empty() const { return empty_; }
  // The failure of the last worktree read, shown until a read succeeds.
  const std::optional<QString>& readError() const { return readError_; }
  bool readingWorktree() const { return loading_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void schedule();
  void loadWorktree(AgentTask& task);
  void place();

  AppState& state_;
  QPointer<AgentReviewTab> tab_;
  // The worktree card last read, and what was read for it.
  std::optional<QString> worktreeId_;
  std::optional<QList<ReviewFile>> worktreeFiles_;
  std::optional<QString> readError_;
  bool loading_ = false;
  int readGeneration_ = 0;
  bool scheduled_ = false;
  QStackedLayout* stack_ = nullptr;
  QWidget* split_ = nullptr;
  QWidget* divider_ = nullptr;
  QScrollArea* listScroll_ = nullptr;
  ReviewFileList* list_ = nullptr;
  FileDiff* diff_ = nullptr;
  QLabel* reading_ = nullptr;
  EmptyState* empty_ = nullptr;
  QWidget* emptyHolder_ = nullptr;
};

// The painted file list: the header with the totals, then one row per file.
class ReviewFileList : public QWidget {
  Q_OBJECT
 public:
  ReviewFileList(const TarnColors& colors, std::function<void(const QString& path)> pick,
                 QWidget* parent = nullptr);
  void setFiles(QString title, QList<ReviewFile> files, int selected);
  const QList<ReviewFile>& files() const { return files_; }
  int selected() const { return selected_; }
  // The header's second line ("2 files   +3 −1") as plain text.
  QString summary() const;
  const QString& title() const { return title_; }
  // The row's letter ("A", "D", "M") and its colour.
  static std::pair<QString, QRgb> badge(const TarnColors& colors, const ReviewFile& file);
  // The row's name and folder as painted, controls that reorder text shown as codes.
  std::pair<QString, QString> rowNames(int index) const;
  QRect rowRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int headerHeight() const;
  TarnColors colors_;
  std::function<void(const QString&)> pick_;
  QString title_;
  QList<ReviewFile> files_;
  QList<std::pair<int, int>> counts_;
  int added_ = 0, removed_ = 0;
  int selected_ = -1;
};
