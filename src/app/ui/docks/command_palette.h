#pragma once
// The quick-open palette of a window: one query field over a list of entries, commands after
// ">", a jump to a line after ":", otherwise the workspace's files. It opens as a modal overlay
// with a dimmed backdrop near the top of the window. Its rows, its list and the notice that a
// palette is showing serve the top bar's command bar as well.
#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "asynckit/async.h"
#include "look/colors.h"
#include "ui/docks/command.h"
#include "ui/docks/palette_items.h"
#include "ui/docks/palette_state.h"
#include "ui/kit/motion.h"

class AppState;
class FrostedPanel;
class QLabel;
class QLineEdit;

using CommandsProvider = std::function<std::vector<Command>()>;

// True exactly while a palette is open in some window of the process.
class PaletteShowing : public QObject {
  Q_OBJECT
 public:
  bool value() const { return open_ > 0; }
  // Each open palette holds it once.
  void hold();
  void release();

 signals:
  void changed(bool showing);

 private:
  int open_ = 0;
};
PaletteShowing& paletteShowing();

// Told of each file an entry opened, once it is open; the window gives that file's editor the
// keyboard, since the view that had it before the palette may be gone with the old tab.
using PaletteOpened = std::function<void(const QString& path)>;

// What the palette's entries read of the window, taken anew for every redraw.
PaletteSource paletteSource(AppState& app, PaletteOpened opened = nullptr);

// The query field's look: bare text on the panel, in the scheme's colours.
void stylePaletteField(QLineEdit* field, const TarnColors& colors);

// One row: leading icon, title cut with an ellipsis, shortcut at the right end; the selected
// row is filled with the accent colour.
struct PaletteRow {
  static int height();  // 34, or 48 on touch-first devices
  static void paint(QPainter& p, const QRectF& row, const Command& command, bool selected,
                    const TarnColors& colors);
};

// The painted list of rows under the query field. It never takes the keyboard focus, so a
// click on a row leaves the focus in the field; only the rows in view are painted.
class PaletteList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit PaletteList(const TarnColors& colors, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  void setItems(std::vector<Command> items, int selected);
  void setSelected(int selected);
  const std::vector<Command>& items() const { return items_; }
  int selected() const { return selected_; }
  QSize minimumSizeHint() const override;
  // Every row's height added up, with the list's padding.
  int contentHeight() const;
  // Rows that fit in view, at least 1.
  int rowsPerPage() const;
  // The row's rectangle in the list's viewport.
  QRect rowRect(int index) const;
  // The rows the last paint drew, first and one past the last.
  std::pair<int, int> paintedRows() const { return painted_; }

 signals:
  void rowTapped(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int rowAt(QPoint viewportPos) const;
  void updateRange();
  void scrollToSelected();

  TarnColors colors_;
  std::vector<Command> items_;
  int selected_ = 0;
  int pressedRow_ = -1;
  std::pair<int, int> painted_{0, 0};
};

// The palette's face: the query field, the mode label and the list.
class CommandPalette : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTop = 56;
  static constexpr int kMaxWidth = 640;
  static constexpr int kMaxHeight = 460;

  // `onPick` runs with the entry chosen by Enter or a tap; the owner closes the palette.
  CommandPalette(AppState& app, std::vector<Command> commands, QStringList files, const QString& prefix,
                 std::function<void(const Command&)> onPick, QWidget* parent = nullptr,
                 PaletteOpened opened = nullptr);

  QLineEdit* field() const { return field_; }
  PaletteList* list() const { return list_; }
  QString modeLabel() const;
  const std::vector<Command>& items() const { return list_->items(); }
  int selected() const { return list_->selected(); }
  void setQuery(const QString& query);
  // Field, label and every row, before the overlay limits it.
  QSize sizeHint() const override;

 signals:
  // The wanted height changed (the list grew or shrank).
  void contentChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void restyle();
  void move(int step);
  void pick(std::optional<Command> command);

  QPointer<AppState> app_;
  PaletteState state_;
  std::function<void(const Command&)> onPick_;
  PaletteOpened opened_;
  TarnColors colors_;
  QLineEdit* field_;
  QLabel* mode_;
  PaletteList* list_;
};

// The modal layer over a window that holds one palette: the dimmed barrier that closes it on a
// click, Escape, and the panel standing 56 px below the window's top edge.
class PaletteOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 150;
  static constexpr int kSideMargin = 16;

  PaletteOverlay(QWidget* window, AppState& app, std::vector<Command> commands, QStringList files,
                 const QString& prefix, PaletteOpened opened = nullptr);
  ~PaletteOverlay() override;
  // The open palette of `window`, none when there is none.
  static PaletteOverlay* of(QWidget* window);

  CommandPalette* palette() const { return palette_; }
  FrostedPanel* panel() const { return panel_; }
  bool closing() const { return closing_; }
  // Starts closing; the chosen entry, if any, is what completion() answers.
  void close(std::optional<Command> picked = std::nullopt);
  // Completes once the overlay is gone, with the picked entry.
  asynckit::SharedCompletion<std::optional<Command>> completion() const { return done_; }
  // Where the panel stands once it is open.
  QRect panelRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void layoutPanel();
  void finish();

  QPointer<QWidget> window_;
  QPointer<QWidget> focusBefore_;
  TarnColors colors_;
  CommandPalette* palette_;
  FrostedPanel* panel_;
  Motion fade_;
  bool closing_ = false;
  bool finished_ = false;
  std::optional<Command> picked_;
  asynckit::SharedCompletion<std::optional<Command>> done_;
};

// Opens the palette over the window of `context` with the query `prefix` (">" commands, ":" a
// line, "" files) and completes when it has closed; a picked entry's action runs after that.
// The workspace's files are collected first; when `context` is gone by then nothing shows.
// A window that already shows a palette gets the new query instead.
QCoro::Task<void> showCommandPalette(QWidget* context, AppState& app, CommandsProvider commands,
                                     QString prefix, PaletteOpened opened = nullptr);
