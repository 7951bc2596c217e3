#pragma once
// The colour schemes (TarnColors): parsing colour texts and theme files, and the two built-in
// schemes.
#include <QJsonObject>
#include <QMetaType>
#include <QRgb>
#include <QString>

#include <optional>
#include <stdexcept>

#include "core/syntax_theme.h"

class QWidget;
class TarnThemeData;

// A colour theme file had a value of the wrong kind; the caller drops that theme.
class ThemeTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A colour from a hexadecimal text ("#abc", "#RRGGBB", "#RRGGBBAA", "AARRGGBB"), or none.
std::optional<QRgb> parseColor(const QString& text);

// `rgb` with its alpha channel set to the fraction `a` (rounded to 8 bits).
QRgb withAlpha(QRgb rgb, double a);

// Every field of a scheme, in declaration order.
struct TarnColorValues {
  QString id;
  QString label;
  bool dark = true;
  QRgb chrome = 0;
  QRgb sidebar = 0;
  QRgb editor = 0;
  QRgb panel = 0;
  QRgb line = 0;
  QRgb text = 0;
  QRgb subtext = 0;
  QRgb muted = 0;
  QRgb accent = 0;
  QRgb button = 0;
  QRgb selection = 0;
  QRgb lineHighlight = 0;
  QRgb statusBar = 0;
  QRgb statusText = 0;
  QRgb error = 0;
  QRgb success = 0;
  SyntaxTheme syntax;
  QRgb surface = 0;
  bool glass = false;
  double glow = 1.0;
  double frost = 1.0;
  double roundness = 1.0;

  bool operator==(const TarnColorValues&) const = default;
};

// The fields copyWith may replace; unset ones are copied.
struct TarnColorChanges {
  std::optional<QRgb> accent = std::nullopt;
  std::optional<QRgb> chrome = std::nullopt;
  std::optional<QRgb> editor = std::nullopt;
  std::optional<double> frost = std::nullopt;
  std::optional<bool> glass = std::nullopt;
  std::optional<double> glow = std::nullopt;
  std::optional<QRgb> line = std::nullopt;
  std::optional<QRgb> panel = std::nullopt;
  std::optional<double> roundness = std::nullopt;
  std::optional<QRgb> selection = std::nullopt;
  std::optional<QRgb> sidebar = std::nullopt;
  std::optional<QRgb> statusBar = std::nullopt;
};

// The colour scheme every view paints with. Immutable: changes build a new scheme. Equal
// schemes compare equal, so re-applying an unchanged scheme can be skipped.
class TarnColors {
 public:
  // The night scheme; only the meta-type system needs a default.
  TarnColors();
  explicit TarnColors(TarnColorValues values) : v_(std::move(values)) {}

  const TarnColorValues& values() const { return v_; }
  const QString& id() const { return v_.id; }
  const QString& label() const { return v_.label; }
  bool dark() const { return v_.dark; }
  QRgb chrome() const { return v_.chrome; }
  QRgb sidebar() const { return v_.sidebar; }
  QRgb editor() const { return v_.editor; }
  QRgb panel() const { return v_.panel; }
  QRgb line() const { return v_.line; }
  QRgb text() const { return v_.text; }
  QRgb subtext() const { return v_.subtext; }
  QRgb muted() const { return v_.muted; }
  QRgb accent() const { return v_.accent; }
  QRgb button() const { return v_.button; }
  QRgb selection() const { return v_.selection; }
  QRgb lineHighlight() const { return v_.lineHighlight; }
  QRgb statusBar() const { return v_.statusBar; }
  QRgb statusText() const { return v_.statusText; }
  QRgb error() const { return v_.error; }
  QRgb success() const { return v_.success; }
  const SyntaxTheme& syntax() const { return v_.syntax; }
  QRgb surface() const { return v_.surface; }
  bool glass() const { return v_.glass; }
  double glow() const { return v_.glow; }
  double frost() const { return v_.frost; }
  double roundness() const { return v_.roundness; }

  // Names other parts of the program use for the same roles.
  QRgb textMuted() const { return v_.subtext; }
  QRgb textDim() const { return v_.muted; }
  QRgb popup() const { return v_.surface; }
  QRgb green() const { return v_.success; }

  // Fill of selected rows and items.
  QRgb selectedFill() const;
  // Text and marks drawn on the accent.
  QRgb onAccent() const;
  // base × roundness, the factor clamped to [0, 2].
  double controlRadius(double base = 10) const;

  TarnColors copyWith(const TarnColorChanges& changes) const;
  TarnColors customised(std::optional<QRgb> accent, bool glassEffect, double frost, double glow,
                        double roundness) const;

  // A scheme from a decoded VS Code colour theme over `base`; throws ThemeTypeError when a
  // value has the wrong kind.
  static TarnColors fromJson(const QJsonObject& json, const TarnColors& base);

  // The scheme in effect for `widget`: the one installed on it or an ancestor (or the
  // application), else the built-in scheme matching the palette's brightness.
  static TarnColors of(const QWidget* widget);

  // The toolkit theme of this scheme (look/theme.h).
  TarnThemeData toThemeData() const;

  bool operator==(const TarnColors&) const = default;

 private:
  TarnColorValues v_;
};

Q_DECLARE_METATYPE(TarnColors)

// The dynamic property under which a window root (or the application) holds its scheme.
inline constexpr const char* kTarnColorsProperty = "tarnColors";

const TarnColors& nightScheme();
const TarnColors& dayScheme();

// Fixed opaque colours used where a glass scheme's transparent areas must be filled.
namespace tarn_fallback {
inline QRgb chrome(bool dark) { return dark ? 0xFF0E1014 : 0xFFECEEF1; }
inline QRgb sidebar(bool dark) { return dark ? 0xFF14161A : 0xFFF6F7F9; }
inline QRgb line(bool dark) { return dark ? 0xFF262A30 : 0xFFD9DCE1; }
inline QRgb editor(bool dark) { return dark ? 0xFF17191E : 0xFFFFFFFF; }
inline QRgb statusText(bool dark) { return dark ? 0xFFBFC4CB : 0xFF3D434B; }
}  // namespace tarn_fallback
