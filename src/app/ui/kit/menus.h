#pragma once
// Menus: the entry record, the Ctrl shortcuts they show, the floating panel of rows opened at a
// point or under a control, and the button that opens one. Menus live in the window's overlay
// and take no native popup.
#include <QKeySequence>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"
#include "look/press.h"
#include "ui/kit/motion.h"

class TarnSurface;
class QScrollArea;

// One logical key and the four modifier flags (Meta is the Windows/Super key).
struct KeyCombo {
  Qt::Key key = Qt::Key_unknown;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool operator==(const KeyCombo&) const = default;
};

// The Ctrl shortcut of `key`, Alt and Shift as given, Meta clear.
KeyCombo menuKey(Qt::Key key, bool alt = false, bool shift = false);
// "Ctrl+Shift+B": the modifiers in the order Ctrl, Meta, Alt, Shift, then the key.
QString keyLabel(const KeyCombo& combo);

struct MenuSideButton {
  MaterialGlyph icon = {};
  std::function<void()> onTap = nullptr;
  QString tooltip = {};
};

// Makes the view of an entry's `mark` or `trailing` slot each time a row is built.
using MenuViewBuilder = std::function<QWidget*(QWidget* parent)>;

// One row of a menu. An entry without an action is a divider, whatever else it holds.
struct MenuEntry {
  QString label = {};
  std::function<void()> action = nullptr;
  std::optional<KeyCombo> shortcut = std::nullopt;
  bool enabled = true;
  std::optional<MaterialGlyph> icon = std::nullopt;
  MenuViewBuilder mark = nullptr;              // drawn in the icon column in place of `icon`
  std::optional<bool> checked = std::nullopt;  // none: not a check entry
  std::optional<QString> shortcutText = std::nullopt;
  bool danger = false;
  MenuViewBuilder trailing = nullptr;
  std::optional<MenuSideButton> sideButton = std::nullopt;

  bool isDivider() const { return !action; }
  // The key text the row shows: shortcutText, else the shortcut's label.
  QString keyText() const;
  static MenuEntry divider() { return MenuEntry{}; }
};

// Leading and repeated dividers go, then trailing ones until the last kept entry acts.
std::vector<MenuEntry> trimDividers(const std::vector<MenuEntry>& entries);

// Where a panel of size `panel` stands in a window of size `window` for an anchor rectangle.
QPoint placeMenu(const QRect& anchor, bool alignEnd, int gap, QSize panel, QSize window);

// The drop shadow of a floating panel, drawn by a sibling under it that lets the pointer
// through: a press or a hover beside the panel reaches what lies there. It follows the panel's
// geometry and visibility and goes with it.
class MenuShadow : public QWidget {
 public:
  MenuShadow(QWidget* panel, const TarnColors& colors, double radius);
  // While the panel fades in.
  void setOpacity(double opacity);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  QPointer<QWidget> panel_;
  TarnColors colors_;
  double radius_;
  double opacity_ = 1;
};

class MenuRow;

// The panel of rows: the entries after trimDividers, a check column when any entry is a check
// entry, an icon column when any has an icon or mark, on the elevated menu surface.
class ContextMenuPanel : public QWidget {
  Q_OBJECT
 public:
  ContextMenuPanel(std::vector<MenuEntry> entries, const TarnColors& colors, std::function<void()> onClose,
                   std::optional<int> minWidth = std::nullopt, QWidget* parent = nullptr);
  ~ContextMenuPanel() override;

  struct Placement {
    QPoint position;
    bool alignEnd = false;
    std::optional<QRect> anchorRect = std::nullopt;
    bool forTextField = false;
    int gap = 0;
    std::optional<int> minWidth = std::nullopt;
    std::function<void()> onTapOutside = nullptr;
  };
  // The panel for `entries` in the window of `context`, placed, animated and wired to the keys
  // and to presses outside (which close it and still reach what lies under them).
  static ContextMenuPanel* positioned(QWidget* context, const TarnColors& colors,
                                      std::vector<MenuEntry> entries, std::function<void()> onClose,
                                      Placement placement);

  const std::vector<MenuEntry>& rows() const { return entries_; }
  bool hasCheckColumn() const { return checkColumn_; }
  bool hasIconColumn() const { return iconColumn_; }
  // The row widgets in order (dividers are nullptr).
  const std::vector<MenuRow*>& rowWidgets() const { return rowWidgets_; }
  int focusedRow() const { return focused_; }
  QRect panelRect() const;  // the surface's shape in the window
  void close();
  // Places the panel again (the window was resized).
  void place();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void focusOutEvent(QFocusEvent*) override {}

 private:
  friend class MenuRow;
  void moveFocus(int step);
  void choose(int index);
  void setFocusedRow(int index);

  std::vector<MenuEntry> entries_;
  TarnColors colors_ = TarnColors();
  std::function<void()> onClose_ = nullptr;
  std::function<void()> onTapOutside_ = nullptr;
  bool checkColumn_ = false;
  bool iconColumn_ = false;
  std::vector<MenuRow*> rowWidgets_;
  int focused_ = -1;
  TarnSurface* surface_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QRect anchor_;
  bool alignEnd_ = false;
  int gap_ = 0;
  bool forTextField_ = false;
  bool closed_ = false;
  Motion appear_;
  QPointer<QWidget> window_;
  QPointer<MenuShadow> shadow_;
};

// One row of a panel.
class MenuRow : public QWidget {
  Q_OBJECT
 public:
  MenuRow(ContextMenuPanel* panel, int index, QWidget* parent);
  const MenuEntry& entry() const;
  bool hovered() const { return hovered_; }
  bool acts() const;
  QString keyText() const { return entry().keyText(); }
  // The colours the row paints its label and key text with.
  QRgb labelColor() const;
  QRgb keyColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  ContextMenuPanel* panel_;
  int index_;
  bool hovered_ = false;
  bool pressed_ = false;
  QWidget* trailing_ = nullptr;
  QWidget* mark_ = nullptr;
  QWidget* side_ = nullptr;
};

// Opens `entries` as a menu at `position` (window coordinates). An empty list opens nothing.
ContextMenuPanel* showTarnContextMenu(QWidget* context, QPoint position, std::vector<MenuEntry> entries,
                                      const TarnColors& colors);
// Opens a menu under `context` (nothing when it has no size yet), `gap` px below it.
ContextMenuPanel* showTarnMenuBelow(QWidget* context, std::vector<MenuEntry> entries,
                                    const TarnColors& colors, int gap, bool alignEnd = false,
                                    std::optional<int> minWidth = std::nullopt);
// The menu shown now in any window, or none.
ContextMenuPanel* shownMenu();

// A free popup on the menu surface: the builder's content, placed at a point. It does not take
// the focus by itself; Escape while the focus is inside it, or a press outside, closes it.
class TarnPopup : public QWidget {
  Q_OBJECT
 public:
  // `builder` gets the close callback and the widget to parent the content to.
  using Builder = std::function<QWidget*(std::function<void()> close, QWidget* parent)>;
  TarnPopup(QWidget* window, QPoint position, const Builder& builder, const TarnColors& colors);
  ~TarnPopup() override;
  QWidget* content() const { return content_; }
  QRect panelRect() const;  // the surface's shape in the window
  void close();
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend TarnPopup* showTarnPopup(QWidget*, QPoint, const Builder&, const TarnColors&);
  TarnSurface* surface_ = nullptr;
  QWidget* content_ = nullptr;
  QPoint position_;
  bool closed_ = false;
  Motion appear_;
  QPointer<QWidget> window_;
  QPointer<MenuShadow> shadow_;
};

// Opens a popup at `position` (window coordinates), taking away any menu or popup shown before.
TarnPopup* showTarnPopup(QWidget* context, QPoint position, const TarnPopup::Builder& builder,
                         const TarnColors& colors);
// The popup shown now in any window, or none.
TarnPopup* shownPopup();
// Takes away the menu or popup shown now, if any.
void closeShownMenu();

// A face that opens a menu below itself; the entries are asked for at each click, so the menu
// shows the state of that moment. A click while its menu is open only closes it.
class TarnMenuButton : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    std::function<std::vector<MenuEntry>()> entries = nullptr;
    QString tooltip = {};
    bool alignEnd = false;
    int gap = 6;
    std::optional<int> minWidth = std::nullopt;
    std::optional<CornerRadii> borderRadius = std::nullopt;  // none: the scheme's control radius
  };
  // `face` becomes a child laid out over the whole button.
  TarnMenuButton(Params params, QWidget* face, QWidget* parent = nullptr);
  void setParams(Params params);
  QWidget* face() const { return face_; }
  void open();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  CornerRadii radii() const;
  Params params_;
  QWidget* face_;
  bool hovered_ = false;
  bool pressed_ = false;
};
