#pragma once
// How much of their plans the coding agents used and warnings before one runs out mid-task: the
// usage page, the status-bar item with the limit closest to running out, and the banner under a
// task whose agent is near a limit. Every number comes from the usage book and the board; the
// expiry of limits, the week and the reset labels are read when a view is built.
#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "agents/usage.h"
#include "look/colors.h"

class AppState;
class Pill;
class QScrollArea;
class QVBoxLayout;
struct AgentInfo;

// "resets in 12 min", "resets in 1 h 30 min", "resets Monday 09:05", "reset" for a past moment,
// "" without one; against the program's clock, in local time, with English weekdays.
QString resets(const std::optional<QDateTime>& at);
// The used fraction as a whole percentage, halves away from zero.
int percentOf(double used);
// What a task row says at its right, and in which colour.
struct UsageOutcome {
  QString text;
  enum class Tone { good, bad, muted } tone = Tone::muted;
};
UsageOutcome usageOutcome(const TaskUsage& usage);

// One agent of the usage page: its account, its week's tokens, then its plan limits or cost.
class AgentUsageRow : public QWidget {
  Q_OBJECT
 public:
  AgentUsageRow(AppState& app, const AgentInfo& agent, qint64 tokens, double cost, QWidget* parent = nullptr);
  const QString& agentId() const { return agentId_; }
  const QString& account() const { return account_; }
  // "about 12k tokens this week", empty at 0.
  const QString& tokens() const { return tokens_; }
  // The line of an agent without limits, else empty.
  const QString& plain() const { return plain_; }
  struct Bar {
    QString key;
    QString label;
    double fill = 0;  // clamped to 0..1
    QString text;     // "87%  resets in 2 h 3 min"
    bool near = false;
  };
  const QList<Bar>& bars() const { return bars_; }

 private:
  QString agentId_;
  QString account_;
  QString tokens_;
  QString plain_;
  QList<Bar> bars_;
};

// The tab body of the usage page.
class UsagePage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTaskRows = 30;
  explicit UsagePage(AppState& app, QWidget* parent = nullptr);
  const QList<AgentUsageRow*>& agentRows() const { return agentRows_; }
  // The task rows, top to bottom: (task id, the row).
  const QList<std::pair<QString, QWidget*>>& taskRows() const { return taskRows_; }
  // The empty state of a page without agents, else null.
  QWidget* emptyState() const { return empty_; }
  bool noWorkLine() const { return noWork_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // Builds the content again from the models now.
  void rebuild();

 private:
  void schedule();

  AppState& app_;
  QScrollArea* scroll_;
  QPointer<QWidget> content_;
  QList<AgentUsageRow*> agentRows_;
  QList<std::pair<QString, QWidget*>> taskRows_;
  QWidget* empty_ = nullptr;
  bool noWork_ = false;
  bool pending_ = false;
  QString schemeId_;
  double roundness_ = 1;
};

// The status-bar entry with the tightest plan limit of any agent; takes no room without one. It
// reads the usage book once the window made its agent components.
class UsageStatusItem : public QWidget {
  Q_OBJECT
 public:
  UsageStatusItem(AppState& app, QFont font, QWidget* parent = nullptr);
  // The kept agent, none when nothing shows.
  const std::optional<QString>& agentId() const { return agentId_; }
  const QString& text() const { return text_; }
  bool near() const { return near_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void follow();

  AppState& app_;
  QFont font_;
  QMetaObject::Connection waiting_;
  std::optional<QString> agentId_;
  QString text_;
  bool near_ = false;
};

// Under the selected task's header: its agent is near a limit and another could finish it.
// Zero height otherwise.
class LimitBanner : public QWidget {
  Q_OBJECT
 public:
  LimitBanner(AppState& app, QString taskId, QWidget* parent = nullptr);
  bool shown() const { return shown_; }
  const QString& text() const { return text_; }
  Pill* keepPill() const { return keep_; }
  Pill* switchPill() const { return switch_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  bool shown_ = false;
  QString text_;
  Pill* keep_ = nullptr;
  Pill* switch_ = nullptr;
};
