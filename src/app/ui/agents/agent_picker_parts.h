#pragma once
// Small painted pieces the picker, the usage page and the custom agent dialog share: one line of
// plain text cut with an ellipsis, an icon glyph, the plus tile of "add another agent" rows and
// the footer strip with a line above it.
#include <QFont>
#include <QWidget>

#include "look/colors.h"
#include "look/file_icons.h"

// One line of outside or fixed text, never read as markup, elided at the right when narrow.
class LineText : public QWidget {
 public:
  LineText(QString text, QFont font, QRgb color, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QRgb color() const { return color_; }
  const QFont& textFont() const { return font_; }
  // The text shown at the current width (with "…" when cut).
  QString shown() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  QRgb color_;
};

// A square tile with a thin border and a plus.
class PlusTile : public QWidget {
 public:
  PlusTile(const TarnColors& colors, int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
};

// A strip with a line along its top and a faint fill.
class FooterStrip : public QWidget {
 public:
  explicit FooterStrip(const TarnColors& colors, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
};


