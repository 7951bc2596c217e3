#pragma once
// The kit's buttons: the bordered text button, the square icon button and the coral run button
// with its optional menu of choices. Each paints itself from its parameters; only hover, press
// and focus live inside.
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/menus.h"
#include "ui/kit/motion.h"

// Hover, press and focus of a control, and its press effect on the look's press layer.
class KitPressable : public QWidget {
  Q_OBJECT
 public:
  explicit KitPressable(QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // Whether a tap acts now.
  virtual bool acts() const = 0;

 protected:
  virtual void activate() = 0;
  // The ink's shape and colour.
  virtual QPainterPath inkShape() const;
  virtual QRgb inkColor() const = 0;
  void paintInk(QPainter& p) const;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  bool hovered_ = false;
  bool pressed_ = false;
};

class TarnButton : public KitPressable {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    QString label = {};
    std::function<void()> onPressed = nullptr;  // none: disabled
    std::optional<MaterialGlyph> icon = std::nullopt;
    std::optional<MaterialGlyph> trailing = std::nullopt;
    bool primary = false;
    bool danger = false;
    bool autofocus = false;
    bool busy = false;
  };
  explicit TarnButton(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }

  bool acts() const override { return params_.onPressed && !params_.busy; }
  // The colours at rest for the current parameters.
  QRgb labelColor() const;
  QRgb fillColor() const;
  QRgb borderColor() const;
  double radius() const { return params_.colors.controlRadius(10); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  Params params_;
  ColorMotion fill_;
  QSize hinted_;  // the size hint the layout was last told of
  bool shownOnce_ = false;
  bool spinning_ = false;
};

class TarnIconButton : public KitPressable {
  Q_OBJECT
 public:
  struct Params {
    MaterialGlyph icon = {};
    QString tooltip = {};
    std::function<void()> onPressed = nullptr;
    QRgb color = 0;
    double size = 18;
    bool compact = true;
    TarnColors colors = TarnColors();  // for the hover ink and the disabled glyph
  };
  explicit TarnIconButton(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }
  bool acts() const override { return bool(params_.onPressed); }
  int side() const;
  QSize sizeHint() const override { return {side(), side()}; }

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  Params params_;
};

// The coral run button: a stadium with a glyph and an optional label; more than one choice adds
// a menu part at the right end.
class CoralButton : public KitPressable {
  Q_OBJECT
 public:
  static constexpr QRgb kCoral = 0xFFE0907E;
  static constexpr QRgb kInk = 0xFF2A120D;
  struct Choice {
    QString label = {};
    std::function<void()> action = nullptr;
  };
  struct Params {
    QString label = {};
    std::function<void()> onPressed = nullptr;
    MaterialGlyph icon = {};
    QString tooltip = {};
    bool compact = false;
    std::optional<double> height = std::nullopt;
    std::vector<Choice> choices = {};
    QString menuTooltip = {};
    TarnColors colors = TarnColors();
  };
  explicit CoralButton(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  bool acts() const override { return bool(params_.onPressed); }
  bool hasMenu() const { return params_.choices.size() > 1; }
  double buttonHeight() const;
  double leftPadding() const;
  double rightPadding() const;
  // The main part (without divider and menu part), in widget coordinates.
  QRectF mainRect() const;
  TarnMenuButton* menuButton() const { return menu_; }
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  double menuWidth() const { return params_.compact ? 24 : 28; }
  void rebuildMenu();
  Params params_;
  TarnMenuButton* menu_ = nullptr;
  ColorMotion fill_;
};
