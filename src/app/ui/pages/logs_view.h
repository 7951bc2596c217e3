#pragma once
// The logs view: the process log inside the workbench, one row per record, oldest at the top,
// following the newest while the user has not scrolled up; narrowed by a lowest level and a
// search text that every logs view of the process shares.
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/notify.h"
#include "look/colors.h"

class EmptyState;
class QStackedLayout;

enum class LogFilter { all, info, warnings, errors };
inline constexpr LogFilter kLogFilters[] = {LogFilter::all, LogFilter::info, LogFilter::warnings,
                                            LogFilter::errors};

// The lowest level a filter admits.
LogLevel minLevel(LogFilter filter);
QString filterLabel(LogFilter filter);
// A count as its badge shows it: "999+" from 1000 on.
QString logCountBadge(int count);
// The folder part of a path: the text before its last separator when that is not the first
// character, else the path itself.
QString logParentOf(const QString& path);

// The level and search text shared by every logs view of the process.
class LogsFilterState : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  LogFilter level() const { return level_; }
  const QString& query() const { return query_; }
  // Both notify on every call, also with the value unchanged.
  void setLevel(LogFilter level);
  void setQuery(const QString& query);
  QList<LogEntry> apply(const QList<LogEntry>& entries) const;

 private:
  LogFilter level_ = LogFilter::info;
  QString query_;
};

// The identity of a record while the log holds it (records are values; their texts are shared).
struct LogEntryKey {
  qint64 time = 0;
  const void* message = nullptr;
  bool operator==(const LogEntryKey&) const = default;
};
inline size_t qHash(const LogEntryKey& k, size_t seed = 0) { return qHashMulti(seed, k.time, k.message); }
LogEntryKey logEntryKey(const LogEntry& entry);

// The painted list of records: rows are measured once per width and only the rows on screen
// are laid out and drawn.
class LogList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  LogList(const TarnColors& colors, QWidget* parent = nullptr);

  void setEntries(QList<LogEntry> entries);
  void setNarrow(bool narrow);
  const QList<LogEntry>& entries() const { return entries_; }
  bool isExpanded(const LogEntry& entry) const { return expanded_.contains(logEntryKey(entry)); }
  void toggle(int row);
  int rowAt(int y) const;        // viewport y, -1 outside the rows
  QRect rowRect(int row) const;  // in viewport coordinates
  int rowHeight(int row) const;
  int contentHeight() const;
  int distanceFromEnd() const;
  void scrollToEnd();
  int current() const { return current_; }
  // Rows laid out by the last paint (the visible ones).
  int rowsLaidOutByLastPaint() const { return lastPaintRows_; }
  // The selected rows as the log file writes them.
  QString selectedText() const;
  std::pair<int, int> selection() const { return {std::min(anchor_, focus_), std::max(anchor_, focus_)}; }

 signals:
  void layoutDone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Cells;
  struct RowText;
  const RowText& rowText(int row, int width) const;
  Cells cells(int row, int width) const;
  int measure(const LogEntry& entry, int width) const;
  void relayout();
  void updateScrollBar();
  void setCurrent(int row, bool extend);
  void ensureVisible(int row);
  void paintRow(QPainter& p, int row, const QRect& box) const;
  int rowWidth() const;

  TarnColors colors_;
  QList<LogEntry> entries_;
  bool narrow_ = false;
  QSet<LogEntryKey> expanded_;
  mutable QHash<LogEntryKey, int> heights_;  // for heightsWidth_ and the row's narrow/expanded form
  int heightsWidth_ = -1;
  bool heightsNarrow_ = false;
  std::vector<int> tops_;  // top of each row, then the total
  int hover_ = -1;
  int current_ = -1;
  int anchor_ = -1, focus_ = -1;
  bool selecting_ = false;
  int pressRow_ = -1;
  mutable int lastPaintRows_ = 0;
  // The shaped texts of rows painted lately, so that a repaint draws without shaping again.
  mutable QHash<LogEntryKey, std::shared_ptr<RowText>> texts_;
};

class LogsToolbar;

class LogsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNarrowBelow = 520;
  static constexpr int kFollowWithin = 120;

  explicit LogsView(const TarnColors& colors, AppLog& log = AppLog::instance(), QWidget* parent = nullptr);
  ~LogsView() override;

  // Shared by every view of the process; outlives them.
  static LogsFilterState& filter();

  bool narrow() const { return narrow_; }
  LogList* list() const { return list_; }
  EmptyState* emptyState() const;  // the placeholder shown now, or none
  QWidget* toolbar() const;
  int shownCount() const { return int(list_->entries().size()); }
  int rebuilds() const { return rebuilds_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void follow(int count, int distanceBefore);

  TarnColors colors_;
  AppLog& log_;
  bool narrow_ = false;
  LogsToolbar* toolbar_ = nullptr;
  LogList* list_ = nullptr;
  EmptyState* noLogs_ = nullptr;
  EmptyState* nothingMatches_ = nullptr;
  QStackedLayout* body_ = nullptr;
  int lastCount_ = -1;
  int rebuilds_ = 0;
};

// The buttons of the logs item's header: copy the shown lines, open the log's folder (only
// when the log file is known now) and clear the log. `toast` tells the user.
QList<QWidget*> logsActions(const TarnColors& colors, std::function<void(const QString&)> toast,
                            AppLog& log = AppLog::instance());
