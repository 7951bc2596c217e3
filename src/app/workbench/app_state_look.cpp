// The look of the window model: the colour scheme from the settings and the
// installed themes.
#include <QGuiApplication>
#include <QPalette>

#include "extensions/extension_host.h"
#include "state/settings.h"
#include "workbench/app_state.h"

bool AppState::platformIsDark() const {
  if (platformDark_) return platformDark_();
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

TarnColors AppState::baseColors() const {
  if (settings.followSystemTheme()) return platformIsDark() ? nightScheme() : dayScheme();
  const QString id = settings.themeId();
  for (const TarnColors& scheme : extensions.themes())
    if (scheme.id() == id) return scheme;
  return nightScheme();
}

TarnColors AppState::colors() const {
  const qint64 argb = settings.accentColor();
  // The setting holds ARGB in its low 32 bits, as QRgb does.
  const std::optional<QRgb> accent = argb == 0 ? std::nullopt : std::optional<QRgb>(QRgb(quint32(argb)));
  return baseColors().customised(accent, settings.glassEffect(), settings.panelOpacity(),
                                 settings.glowStrength(), settings.roundness());
}
