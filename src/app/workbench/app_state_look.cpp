// The look of the window model: the colour scheme from the settings and the
// installed themes.
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include "asynckit/async.h"
#include "extensions/extension_host.h"
#include "lsp/lsp_manager.h"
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

void AppState::applyLanguage(FileTab& tab) {
  CodeController& editor = *tab.controller;
  QString firstLine = editor.lineCount() > 0 ? editor.lineText(0) : QString();
  if (firstLine.endsWith(u'\r')) firstLine.chop(1);
  tab.language = extensions.languageForPath(tab.path, firstLine);
  const std::optional<QString> id = tab.language ? std::optional<QString>(tab.language->id) : std::nullopt;
  auto grammar = id ? extensions.grammarForLanguage(*id) : nullptr;
  // Setting a grammar restarts its tokenizer: only a different one is set.
  if (grammar != editor.grammar()) editor.setGrammar(std::move(grammar));
  editor.setLanguageConfig(extensions.configFor(id));
  editor.setTheme(colors().syntax());
}

namespace {

// The VS Code host hears of the brightness only when it flips.
void tellBrightness(std::optional<bool>& told, LspManager* lsp, bool dark) {
  if (told == dark) return;
  told = dark;
  if (lsp) lsp->vscodeThemeChanged(dark);
}

}  // namespace

void AppState::onSettings() {
  const TarnColors scheme = colors();
  tellBrightness(toldDark_, lsp, scheme.dark());
  const int tabSize = int(settings.tabSize());
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get())) {
      file->controller->setTheme(scheme.syntax());
      file->controller->setTabSize(tabSize);
    }
  notify();
}

void AppState::onExtensions() {
  // The chosen theme comes and goes with its package.
  tellBrightness(toldDark_, lsp, colors().dark());
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get())) applyLanguage(*file);
  // Only a change of what contributes servers restarts them, not a theme.
  if (const QString key = languageServerKey(); key != serverKey_) {
    serverKey_ = key;
    asynckit::detach(restartLanguageServers(), QStringLiteral("restarting the language servers"));
  }
  notify();
}

QList<std::shared_ptr<FileIconTheme>> AppState::iconThemes() {
  syncFileIcons();
  return iconThemes_;
}

void AppState::syncFileIcons() {
  const bool dark = colors().dark();
  QStringList packages;
  for (const PackagePtr& p : extensions.active()) packages << p->id() + u'@' + p->manifest.version;
  const QString themeId = settings.iconThemeId();
  const QString key =
      themeId + u'|' + (dark ? QStringLiteral("true") : QStringLiteral("false")) + u'|' + packages.join(u',');
  if (iconThemeKey_ == key) return;
  iconThemeKey_ = key;
  ExtensionHost* host = &extensions;
  iconThemes_ = extensions.iconThemes(dark, [host](const QString& path) -> std::optional<QString> {
    const auto language = host->languageForPath(path);
    return language ? std::optional<QString>(language->id) : std::nullopt;
  });
  if (iconThemes_.isEmpty()) return;
  std::shared_ptr<FileIconTheme> selected = iconThemes_.first();
  for (const auto& theme : iconThemes_)
    if (theme->id == themeId) {
      selected = theme;
      break;
    }
  asynckit::detach(publishIcons(key, selected), QStringLiteral("loading icon fonts"));
}

QCoro::Task<void> AppState::publishIcons(QString key, std::shared_ptr<FileIconTheme> theme) {
  QPointer<AppState> self(this);
  co_await loadIconFonts(theme);
  // A newer sync overtook this one while its fonts loaded.
  if (!self || self->iconThemeKey_ != key) co_return;
  currentFileIcons().setValue(theme);
}
