#pragma once
// The application's look as Qt sees it: bundled fonts, palette and widget style from a colour
// scheme.
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <QStyle>
#include <optional>

#include "look/colors.h"

class QApplication;
class QWidget;

// Registers the fonts shipped with the program (interface, code and icon glyph fonts) and maps
// the names the program uses ("NunitoSans", "JetBrainsMono") to the families Qt reports. Call
// once after the QApplication exists and before the first window is built. Returns false when
// a font failed to load (the log names it). Later calls only repeat the first answer.
bool loadApplicationFonts();

// The families the program refers to by its own names, and what Qt calls them once loaded.
QString reportedFontFamily(const QString& ourName);

// The theme extension of a toolkit theme: the scheme views read back with TarnColors::of.
struct TarnTheme {
  TarnColors colors;
  bool operator==(const TarnTheme&) const = default;
};

// A colour, or "no override" (the style's default applies).
using StateColor = std::optional<QRgb>;

// The toolkit theme of one scheme: what stock widgets are styled with, and the values and
// state rules that the kit's own controls paint with.
class TarnThemeData {
 public:
  explicit TarnThemeData(const TarnColors& colors);

  TarnTheme extension;
  const TarnColors& colors() const { return extension.colors; }
  bool dark() const { return extension.colors.dark(); }

  // General values.
  QRgb pageBackground = 0;
  QString fontFamily = QStringLiteral("NunitoSans");
  QRgb divider = 0;
  QRgb hoverColor = 0;
  QRgb focusColor = 0;
  QRgb pressColor = 0;
  QRgb highlightColor = 0;
  QRgb outline = 0;
  QRgb outlineVariant = 0;
  QRgb primaryContainer = 0;

  // Neutral tones that recur across controls.
  QRgb plainFill = 0;    // 0x14FFFFFF / 0x0F1E2227
  QRgb plainBorder = 0;  // 0x24FFFFFF / 0x261E2227

  // Controls.
  QRgb tooltipBox = 0;
  double tooltipRadius = 8;
  int tooltipDelayMs = 500;
  QRgb textFieldFill = 0;
  double textFieldRadius = 12;
  QRgb snackBarBackground = 0;
  QRgb snackBarAction = 0;
  double snackBarRadius = 14;
  int scrollBarThickness = 8;
  double scrollBarRadius = 4;
  QRgb scrollBarThumb = 0;
  double menuRadius = 14;
  double dialogRadius = 22;
  QRgb filledButton = 0xFFE0907E;
  QRgb onFilledButton = 0xFF2A120D;
  QRgb sliderActiveTrack = 0;
  QRgb sliderInactiveTrack = 0;
  QRgb sliderDisabledActiveTrack = 0;
  QRgb sliderDisabledInactiveTrack = 0;
  QRgb sliderThumb = 0;
  QRgb sliderOverlay = 0;
  double sliderTrackHeight = 4;
  QRgb progressTrack = 0;
  int progressThickness = 4;
  int scrollBarMinLength = 24;
  int itemPaddingX = 6;  // rows of item views keep their natural height
  int menuPadding = 6;
  int menuItemPaddingX = 16, menuItemPaddingY = 6;
  int tooltipPaddingX = 17, tooltipPaddingY = 13;
  int tooltipFontPx = 12;
  // Text fields (line edits, spin, combo and text boxes): a 1-px border, then the padding.
  int fieldPaddingX = 10, fieldPaddingY = 5;
  int comboArrowWidth = 22;  // the drop-down's room at the right end
  double fieldRadius() const { return radius(12); }
  QRgb fieldBorder(QStyle::State s) const;  // the accent while focused

  double radius(double base = 10) const { return colors().controlRadius(base); }

  // State rules, the first matching state wins.
  StateColor buttonOverlay(QStyle::State s) const;  // outlined/text/icon buttons, boxes
  QRgb switchThumb(QStyle::State s) const;
  QRgb switchTrack(QStyle::State s) const;
  QRgb switchTrackOutline(QStyle::State s) const;
  QRgb switchOverlay(QStyle::State s) const;
  QRgb segmentBackground(QStyle::State s) const;
  QRgb segmentForeground(QStyle::State s) const;
  QRgb chipColor(QStyle::State s) const;
  QRgb chipBorder(QStyle::State s) const;
  QRgb checkBoxFill(QStyle::State s) const;
  std::optional<QRgb> checkBoxSide(QStyle::State s) const;  // none: no side
  QRgb radioFill(QStyle::State s) const;

  QPalette palette() const;
  // The palette of one kind of widget where it differs from palette(): text fields fill with
  // textFieldFill, item views are transparent with the selected fill, dialogs the surface.
  QPalette palette(const char* className) const;
  QFont font() const;

  bool operator==(const TarnThemeData& o) const { return extension == o.extension; }
};

// Fusion with the scheme's shapes: stadium buttons, rounded check boxes and radio marks, the
// rimmed slider thumb, thin transparent scroll bars without arrows, rounded text fields,
// item-view rows, menus, tooltips and progress bars. The program sets no application style
// sheet: one puts every widget under Qt's style-sheet style, which matches rules again each
// time a built subtree is re-parented.
class TarnStyle : public QProxyStyle {
  Q_OBJECT
 public:
  explicit TarnStyle(const TarnThemeData& theme);

  const TarnThemeData& theme() const { return theme_; }
  void setTheme(const TarnThemeData& theme) { theme_ = theme; }

  void polish(QWidget* widget) override;
  void unpolish(QWidget* widget) override;
  using QProxyStyle::polish;
  using QProxyStyle::unpolish;

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                     const QWidget* w = nullptr) const override;
  void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p,
                   const QWidget* w = nullptr) const override;
  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w = nullptr) const override;
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w = nullptr) const override;
  int pixelMetric(PixelMetric pm, const QStyleOption* opt = nullptr,
                  const QWidget* w = nullptr) const override;
  int styleHint(StyleHint sh, const QStyleOption* opt = nullptr, const QWidget* w = nullptr,
                QStyleHintReturn* ret = nullptr) const override;
  QSize sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& size,
                         const QWidget* w = nullptr) const override;
  QRect subElementRect(SubElement se, const QStyleOption* opt, const QWidget* w = nullptr) const override;

 private:
  TarnThemeData theme_;
};

// The slider thumb: preferred 16 × 16; radius 8 at rest, 9 at full activation.
struct RimmedThumbShape {
  static QSize preferredSize() { return {16, 16}; }
  static double radius(double activation) { return 8.0 + activation; }
  // Shadow, body in `thumb` (white when none), rim, centred on `center`.
  static void paint(QPainter& p, QPointF center, double activation, std::optional<QRgb> thumb);
};

// Installs the theme on the application: style, palettes, fonts and the scheme that
// TarnColors::of finds. Does nothing when the same scheme is already installed.
// Returns whether anything changed.
bool applyTheme(QApplication& app, const TarnThemeData& theme);
// Gives `root` the scheme's window colour as its own: a window whose background colour was set
// once (its palette's Window role, set at start) hands that colour down to every view inside,
// which then kept the old scheme's background after a switch.
void followSchemeBackground(QWidget* root, const TarnColors& colors);

// Marks a stock push button as one of the theme's button kinds; unmarked buttons are
// elevated buttons, flat ones text buttons.
enum class TarnButtonKind { Elevated, Filled, Outlined, Text };
void setButtonKind(QWidget* button, TarnButtonKind kind);
