#pragma once
// The search pill in the middle of the top bar. Closed, it shows a hint; a click opens it in
// place as a query field over a drop-down of the palette's entries (or, with the setting
// "search in top bar" off, opens the floating palette instead).
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "look/colors.h"
#include "ui/docks/command_palette.h"
#include "ui/kit/motion.h"

class AppState;
class FrostedPanel;
class QLabel;
class QLineEdit;
class WorkspaceFs;

// The drop-down under the open bar; it lives in the window's overlay and never takes the focus.
class CommandBarDropdown : public QWidget {
 public:
  static constexpr int kGap = 6;
  static constexpr int kMaxWidth = 560;
  static constexpr int kMaxHeight = 420;
  static constexpr int kOpenMs = 150;

  // `field` keeps the focus through clicks on the drop-down.
  CommandBarDropdown(const TarnColors& colors, QWidget* field, QWidget* window);
  PaletteList* list() const { return list_; }
  QString modeLabel() const;
  void setMode(const QString& label);
  void setColors(const TarnColors& colors);
  // Label and rows, before the window limits them.
  int wantedHeight() const;
  FrostedPanel* panel() const { return panel_; }

 private:
  class DropdownFace* face_;
  QLabel* mode_;
  PaletteList* list_;
  FrostedPanel* panel_;
};

class CommandBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 34;
  static constexpr int kScaleMs = 110;
  static constexpr int kLookMs = 140;
  static constexpr int kPaletteFadeMs = 160;

  // `commands` gives the current commands at each opening; `openPalette` opens the floating
  // palette with an empty query.
  CommandBar(AppState& app, CommandsProvider commands, std::function<void()> openPalette,
             QWidget* parent = nullptr);
  ~CommandBar() override;

  // Told of each file an entry opened (see paletteSource).
  void setOnOpened(PaletteOpened opened) { opened_ = std::move(opened); }

  // The text shown while closed; "Search files and commands" until set.
  void setHint(const QString& hint);
  QString hint() const { return hint_; }

  // Opens with the query `prefix`: the commands are taken anew, the selection goes to the first
  // entry, the field takes the focus and the workspace's files are collected.
  void open(const QString& prefix = QString());
  // Closes the drop-down and gives up the focus; the query stays until the next opening.
  void close();
  bool isOpen() const { return open_; }

  QLineEdit* field() const { return field_; }
  CommandBarDropdown* dropdown() const { return dropdown_; }
  const std::vector<Command>& items() const;
  int selected() const;
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // The scale the pill is drawn at now, and its opacity (0 while a palette shows).
  double scale() const;
  double opacity() const;
  // Where the drop-down stands once it has slid into place (window coordinates).
  QRect dropdownRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tap();
  void refresh();
  void move(int step);
  void pick(const Command& command);
  void placeDropdown();
  void lookChanged();
  void watchWindow();
  QRectF pillRect() const;
  static QCoro::Task<void> collectFiles(QPointer<CommandBar> bar, std::shared_ptr<WorkspaceFs> fs,
                                        int opening);

  QPointer<AppState> app_;
  CommandsProvider commands_;
  std::function<void()> openPalette_;
  PaletteOpened opened_;
  QString hint_;
  TarnColors colors_;
  QLineEdit* field_;
  // Lives in the window, which may take it away first.
  QPointer<CommandBarDropdown> dropdown_;
  QPointer<QWidget> window_;
  PaletteState state_{{}, {}, {}};
  bool hovered_ = false;
  bool pressed_ = false;
  bool open_ = false;
  int opening_ = 0;  // counts openings, so that a late file list of an earlier one is dropped
  // Scale: eases from `scaleFrom_` to `scaleTo_` as scaleMotion_ runs from 0 to 1.
  Motion scaleMotion_;
  double scaleFrom_ = 1;
  double scaleTo_ = 1;
  Motion highlight_;
  Motion openLook_;
  Motion pressLook_;
  Motion tilt_;
  Motion hidden_;  // 1 while a palette shows
  Motion dropIn_;  // the drop-down's fade and slide
};
