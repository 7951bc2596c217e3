#pragma once
// One reviewed file as a line diff of its base against its draft, with a bar over each
// change to accept it, reject it or ask its card's agent about it, and the file's own
// decision in the header. The diff is one painted view: only the rows near the viewport are
// laid out and coloured, and the diff itself is kept while base and draft stay.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "git/diff.h"
#include "grammar/highlight.h"
#include "look/colors.h"
#include "ui/agents/review_page.h"

class AppState;
class Grammar;
class QHBoxLayout;
struct AgentTask;

using Hunk = std::pair<int, int>;  // [start, end) into the diff lines

// The diff of one (base, draft) pair as drawn. Shared between the views that show the same
// texts, kept while they stay.
struct DiffModel {
  QString path;
  QString base;
  QString draft;
  bool deleted = false;
  QList<DiffLine> lines;
  QList<Hunk> hunks;
  int added = 0;    // as `git diff --numstat` counts them
  int removed = 0;
  int longest = 0;  // characters of the longest line
};
// The diff of the file now (of its base against nothing when deleted; of what its decision
// wrote when accepted), from the cache when its texts did not change.
std::shared_ptr<const DiffModel> diffModel(const ProposedFile& file, bool deleted = false);
// Maximal runs of lines that are not `same`.
QList<Hunk> diffHunks(const QList<DiffLine>& lines);
// The agent credited with the change's first added line; none for removals only.
std::optional<QString> hunkAuthor(const ProposedFile& file, const QList<DiffLine>& lines, Hunk hunk);
// What "Ask about this" sends the card's agent.
QString askMessage(const QString& answer, const QString& path, const QList<DiffLine>& lines, Hunk hunk);
// The last card, in board order, whose drafts hold the file.
AgentTask* ownerOf(AppState& state, const ProposedFile& file);
// The grammar of the file's own language; null for none.
std::shared_ptr<Grammar> reviewGrammar(AppState& state, const QString& path);

class DiffView;
class DiffBody;

class FileDiff : public QWidget {
  Q_OBJECT
 public:
  FileDiff(AppState& state, ReviewFile file, QString agentId, QWidget* parent = nullptr);
  ~FileDiff() override;

  // Points the view at a file (the same or another); the diff is recomputed only when its
  // texts changed.
  void setFile(ReviewFile file);
  void refresh();

  const ReviewFile& file() const { return file_; }
  const std::shared_ptr<const DiffModel>& model() const { return model_; }
  // The header's line ("2 changes to a.txt from Claude Code") as plain text.
  QString headline() const;
  QStringList authorIds() const { return authors_; }
  // The header's controls' labels, in order ("Reject file", "Accept file"; "Accepted", "Undo";
  // "Accept on the card").
  QStringList controls() const;
  DiffView* view() const { return view_; }
  DiffBody* body() const { return body_; }
  QWidget* header() const { return header_; }

 private:
  QString leadIn() const;
  void buildHeader();
  QString headerKey() const;

  AppState& state_;
  ReviewFile file_;
  QString agentId_;
  std::shared_ptr<const DiffModel> model_;
  QStringList authors_;
  QString builtKey_;
  QWidget* header_ = nullptr;
  QHBoxLayout* headerRow_ = nullptr;
  DiffView* view_ = nullptr;
  DiffBody* body_ = nullptr;
};

// The painted rows: a bar above each change, then its lines; line numbers in the gutter.
class DiffView : public QWidget {
  Q_OBJECT
 public:
  struct Lens {
    QString label;
    bool primary = false;
    QRectF box;
    std::function<void()> action;
  };
  struct Bar {
    int hunk = 0;
    std::optional<QString> author;
    QString title;  // "Change 1 of 2"
    QList<Lens> lenses;
  };

  DiffView(AppState& state, FileDiff& owner, QWidget* parent = nullptr);
  // `bars`: a bar above each change; without, the rows alone.
  void setModel(std::shared_ptr<const DiffModel> model, std::shared_ptr<Grammar> grammar, bool done, bool canAsk,
                bool bars = true);
  int barCount() const;

  static constexpr int kTextColumn = 72;
  static constexpr int kBarHeight = 30;
  int lineHeight() const { return lineHeight_; }
  // Where the line's row and a change's bar begin.
  int lineTop(int index) const;
  int barTop(int hunk) const;
  int contentHeight() const;
  // One tenth of ten "M"s times the longest line, plus the gutter and a margin.
  int contentWidth() const;
  // The bar over the change, its lenses placed.
  Bar bar(int hunk) const;
  // Clicks the lens of that label on the change's bar as the user would.
  bool press(int hunk, const QString& label);
  // The coloured runs of a line (computed on demand for its block of lines).
  QList<std::pair<QString, QColor>> runs(int line) const;
  // Lines coloured so far; tests check that scrolling colours only what shows.
  int colouredLines() const;
  // The selected line texts, joined by line feeds.
  QString selectedText() const;
  void selectLines(int from, int to);
  const std::shared_ptr<Grammar>& grammar() const { return grammar_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void decide(int hunk, ChangeState state);
  void ask(int hunk);
  bool stale() const;
  int lineAt(double y) const;
  const QList<StyledSpan>& block(int index) const;
  void precolour(int firstLine, int lastLine);

  AppState& state_;
  FileDiff& owner_;
  std::shared_ptr<const DiffModel> model_;
  std::shared_ptr<const DiffModel> painted_;
  std::shared_ptr<Grammar> grammar_;
  bool done_ = false;
  bool canAsk_ = false;
  bool bars_ = true;
  QFont font_;
  int lineHeight_ = 18;
  double charWidth_ = 7;
  QList<int> barsBefore_;  // per line: bars drawn above it
  mutable QHash<int, QList<StyledSpan>> blocks_;
  bool precolouring_ = false;
  QColor plain_;  // the scheme's plain code colour at the last paint
  std::optional<int> anchor_;
  std::optional<std::pair<int, int>> selection_;
};
