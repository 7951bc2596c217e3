#pragma once
// The bar along the bottom of the wide and medium layouts: the newest run's
// state, the problem count, agent and extension items, then at the right the
// caret, indent and language of the active file, the run target, the version
// and the update chip. Every item opens the place where its state is seen or
// changed. The right part scrolls sideways and keeps its right end in view.
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/motion.h"

class AppState;
class CodeController;
class QHBoxLayout;
class QScrollArea;
class WorkbenchHost;

// How the newest run stands.
struct NewestRun {
  bool running = false;
  std::optional<int> exitCode;  // none after an end without a code
};

// What the chip beside the version shows: where programs run.
struct RunTargetSummary {
  MaterialGlyph icon;
  QString label;
  std::optional<bool> online;  // none: no dot
};
RunTargetSummary runTargetSummary(AppState& app);

// What the bar reads of services the window model does not hold, and the
// screen's operations. An empty hook reads as the service being absent.
struct StatusSources {
  // None when nothing has run.
  std::function<std::optional<NewestRun>()> newestRun = nullptr;
  std::function<int()> problemCount = nullptr;
  // Opens the run-target menu at a point in window coordinates.
  std::function<void(QPoint at)> runTargetMenu = nullptr;
  // Lets the update card show again.
  std::function<void()> onUpdate = nullptr;
};

// A line of bar text, with an optional dot and soft ring before it.
class StatusText : public QWidget {
 public:
  explicit StatusText(QWidget* parent = nullptr);
  void set(const QString& text, QRgb color, std::optional<QRgb> dot = std::nullopt);
  const QString& text() const { return text_; }
  QRgb color() const { return color_; }
  std::optional<QRgb> dot() const { return dot_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QRgb color_ = 0;
  std::optional<QRgb> dot_;
};

// One clickable item: its child under a hand pointer and a tooltip.
class StatusItem : public QWidget {
  Q_OBJECT
 public:
  StatusItem(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* child_;
  std::function<void()> onTap_;
};

// A small pill (20 high) whose fill grows stronger while hovered.
class StatusChip : public QWidget {
 public:
  explicit StatusChip(QWidget* parent = nullptr);
  void setColors(QRgb fill, QRgb text);
  bool hovered() const { return hovered_; }
  // Chips never squeeze: the right part scrolls instead.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintChip(QPainter& p);
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  QRgb fill_ = 0;
  QRgb text_ = 0;

 private:
  bool hovered_ = false;
  Motion hover_{this, 140};
};

// The "update available" chip.
class UpdateChip : public StatusChip {
 public:
  explicit UpdateChip(QWidget* parent = nullptr);
  void set(const QString& text, QRgb accent);
  const QString& text() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QRgb accent_ = 0;
};

class RunTargetChip : public StatusChip {
 public:
  explicit RunTargetChip(QWidget* parent = nullptr);
  void set(const RunTargetSummary& summary, QRgb green, QRgb muted);
  const RunTargetSummary& summary() const { return summary_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RunTargetSummary summary_;
  QRgb green_ = 0;
  QRgb muted_ = 0;
};

class StatusBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 26;
  static constexpr int kIndentFrom = 760;

  enum class Item { run, problems, caret, indent, language, runTarget, version, update };

  StatusBar(AppState& app, WorkbenchHost& host, QWidget* parent = nullptr);

  void setSources(StatusSources sources);
  // The font of the bar's texts, for items made elsewhere.
  static QFont textFont();
  // The agents' status items, after the problem count.
  void setAgentItems(const QList<QWidget*>& items);
  // Extensions' items: `left` after the agent items, `right` first in the right part.
  void setExtensionItems(QWidget* left, QWidget* right);
  // The run state or the problem count changed; the bar reads them again.
  void sourcesChanged() { refresh(); }

  // The item, when it is shown.
  StatusItem* item(Item which) const;
  // The text of a text item, empty when it is hidden.
  QString text(Item which) const;
  QScrollArea* rightArea() const { return right_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void refreshFile();
  void checkVersion();
  StatusItem* textItem(QHBoxLayout* row, int at, std::function<void()> onTap);
  StatusText* textOf(Item which) const;

  AppState& app_;
  WorkbenchHost& host_;
  StatusSources sources_;
  TarnColors colors_;
  QHBoxLayout* left_ = nullptr;
  QScrollArea* right_ = nullptr;
  QHBoxLayout* rightRow_ = nullptr;
  StatusItem* run_ = nullptr;
  StatusItem* problems_ = nullptr;
  StatusItem* caret_ = nullptr;
  StatusItem* indent_ = nullptr;
  StatusItem* language_ = nullptr;
  StatusItem* runTarget_ = nullptr;
  RunTargetChip* runTargetChip_ = nullptr;
  StatusItem* version_ = nullptr;
  StatusItem* update_ = nullptr;
  UpdateChip* updateChip_ = nullptr;
  QList<QPointer<QWidget>> agentItems_;
  QPointer<QWidget> extensionLeft_;
  QPointer<QWidget> extensionRight_;
  QPointer<CodeController> watched_;
  QMetaObject::Connection watch_;
  QPointer<QObject> runnersWatched_;
};
