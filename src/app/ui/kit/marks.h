#pragma once
// The kit's drawn pictures that carry no behaviour: file icons and dots, the empty-folder mark,
// the brand mark and word mark, and the window background with its soft glows.
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "look/colors.h"

class QPainter;

// The icon of a file or folder name in the active file-icon theme; follows theme changes.
class FileIcon : public QWidget {
 public:
  FileIcon(const QString& name, bool folder, bool expanded, int size, QWidget* parent = nullptr);
  void setExpanded(bool expanded);
  QSize sizeHint() const override { return {size_, size_}; }
  // Draws the icon of `name` in `box` with the active theme, for lists that paint their rows.
  static void paint(QPainter& p, const QRectF& box, const QString& name, bool folder, bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  bool folder_;
  bool expanded_;
  int size_;
};

// The small coloured square that stands in for an icon: 9 by 9 in a 16-wide slot.
class FileDot : public QWidget {
 public:
  explicit FileDot(const QString& name, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }
  // The colour of a name, by its ending (any letter case).
  static QRgb colorFor(const QString& name);
  static void paint(QPainter& p, const QRectF& slot, const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
};

// The tiny dashed box with a plus shown for an empty folder; 14 by 14, decorative.
class EmptyFolderMark : public QWidget {
 public:
  explicit EmptyFolderMark(const TarnColors& colors, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {14, 14}; }
  static void paint(QPainter& p, const QSizeF& size, QRgb accent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb accent_;
};

// The product's brand mark: a chevron, a wave and a dot on an 88-unit grid.
class TarnMark : public QWidget {
 public:
  TarnMark(double size, QRgb color, QWidget* parent = nullptr);
  void setColor(QRgb color);
  QRgb color() const { return color_; }
  double side() const { return size_; }
  QSize sizeHint() const override;
  static void paint(QPainter& p, double size, QRgb color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
  QRgb color_;
};

// The mark followed by the product name.
class TarnWordmark : public QWidget {
 public:
  TarnWordmark(double size, QRgb color, QWidget* parent = nullptr);
  double markSide() const { return 1.3 * size_; }
  double gap() const { return 0.45 * size_; }
  QFont wordFont() const;
  QString word() const { return QStringLiteral("Velmora"); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
  QRgb color_;
};

// The soft discs over the window background; the picture is kept until `dark`, `glow` or the
// size changes.
class SkyPools {
 public:
  void paint(QPainter& p, const QSize& size, bool dark, double glow);
  int paintCount() const { return paints_; }

 private:
  QImage cache_;  // an image, so that a worker thread can paint the pools too
  bool dark_ = false;
  double glow_ = -1;
  int paints_ = 0;
};

// The window background: a base colour with three glows and two pools when the scheme's glass
// look is on, the sidebar colour when it is off. The child fills it.
class Sky : public QWidget {
 public:
  Sky(const TarnColors& colors, QWidget* child, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  const TarnColors& colors() const { return colors_; }
  QWidget* child() const { return child_; }
  // Paints the background of an area of `size` (no child).
  static void paintBackground(QPainter& p, const QSize& size, const TarnColors& colors, SkyPools* pools);
  // The background of `size` at `dpr`, drawn once per size and scheme and shared by the windows
  // that show it: a new window of a size seen before draws no glow. The last few are kept.
  static QImage picture(const QSize& size, double dpr, const TarnColors& colors);
  // How often `picture` has drawn one.
  static int picturesDrawn();
  int backgroundPaints() const { return backgroundPaints_; }
  // Starts drawing the background of `size` in the current scheme on a worker thread, for a first
  // paint at that size that should not wait for the glows (the main window's first frame). A paint
  // at another size or scheme draws its own, and one before the worker began takes it over.
  void prepare(const QSize& size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TarnColors colors_;
  QPointer<QWidget> child_;
  SkyPools pools_;
  QImage cache_;  // the whole background at the current size and scheme
  int backgroundPaints_ = 0;
  struct Prepared;
  std::shared_ptr<Prepared> prepared_;
};
