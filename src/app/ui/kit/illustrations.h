#pragma once
// Spot illustrations: small decorative pictures beside the message of an empty view, the header
// of a settings section and the agent setup card. Each is drawn by code of its own in an ink
// worked out from the current scheme, so every spot follows dark and light and the accent.
#include <QImage>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include "look/colors.h"

class QPainter;

enum class Spot {
  folder,
  search,
  git,
  extensions,
  terminal,
  output,
  problems,
  editor,
  run,
  emptyFolder,
  board,
  plans,
  usage,
  clean,
  agentSetup,
  settingsAccounts,
  settingsAppearance,
  settingsEditor,
  settingsRunners,
  settingsTerminal,
  settingsExtensions,
  settingsPermissions,
  settingsUpdates,
};
inline constexpr int kSpotCount = 23;

// The box a spot is drawn in, in design units: 120 by 84, the settings spots 200 by 88.
QSizeF spotDesignSize(Spot spot);

// The palette of one illustration.
struct SpotInk {
  QRgb well, paper, raised, faint, edge, strong, soft, accent, coral;
  static SpotInk of(const TarnColors& colors);
  bool operator==(const SpotInk&) const = default;
};

// Paints `spot` scaled to `width` (the height follows the design's proportions). `cursorOn`
// says whether the terminal's blinking cursor is drawn.
void paintSpot(QPainter& p, Spot spot, const SpotInk& ink, double width, bool cursorOn = true);

// The view of one spot at a displayed width. Only the terminal spot animates: its cursor
// blinks, shown for the first 550 ms of every 1,100, unless animations are turned off.
class SpotIllustration : public QWidget {
 public:
  static constexpr int kBlinkMs = 1100;

  SpotIllustration(Spot spot, const TarnColors& colors, double size, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  Spot spot() const { return spot_; }
  double pictureWidth() const { return size_; }
  double pictureHeight() const;
  bool animating() const { return animating_; }
  bool cursorShown() const;
  QSize sizeHint() const override;

  // The desktop's wish for less motion; views built or re-polished afterwards follow it.
  static void setAnimationsDisabled(bool disabled);
  static bool animationsDisabled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateAnimation();
  void scheduleBlink();

  Spot spot_;
  TarnColors colors_;
  double size_;
  bool animating_ = false;
  qint64 startMs_ = 0;
  QTimer blink_;
  QImage picture_;  // the spot as last drawn, with these inks and cursor
  SpotInk pictureInk_{};
  bool pictureCursor_ = false;
};
