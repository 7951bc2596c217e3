// Every section of the settings page, wide and narrow, in a dark and a light scheme, to PNG files
// for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>

#include "core/credentials.h"
#include "extensions/extension_host.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/kit/illustrations.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"

using testing_support::run;

namespace {

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(SettingsGallery, EverySectionWideAndNarrowInBothSchemes) {
  loadApplicationFonts();
  // With the illustrations still, a shot does not depend on the moment it was taken.
  SpotIllustration::setAnimationsDisabled(true);
  QTemporaryDir dir;
  PreferenceStore store(dir.filePath("preferences.json"));
  MemoryCredentialStore credentials;
  Settings settings(store, credentials);
  ExtensionHost host{QString()};
  AppState app(host, settings);
  // The first dark and the first light scheme in the host's order are used, so no scheme id is
  // fixed here.
  std::optional<QString> dark, light;
  for (const TarnColors& c : host.themes()) {
    if (c.dark() && !dark) dark = c.id();
    if (!c.dark() && !light) light = c.id();
  }
  ASSERT_TRUE(dark && light);
  run(settings.setRemoteRunnerToken("rt-secret"));
  run(settings.setAccentColor(0xFF9CC5A5));
  for (const auto& [name, scheme] : {std::pair{"dark", *dark}, std::pair{"light", *light}}) {
    run(settings.setThemeId(scheme));
    const TarnColors colors = app.colors();
    applyTheme(*qApp, TarnThemeData(colors));
    const QRgb back = gallery::windowColor(colors.dark());
    // One sheet per scheme: it collects the wide shots of every section, then the narrow ones, and
    // is written once both widths are done.
    gallery::Sheet sheet(QStringLiteral("settings-%1").arg(name), back);
    for (const auto& [form, width] : {std::pair{"wide", 980}, std::pair{"narrow", 460}}) {
      for (const QString& section : SettingsPage::sectionIds()) {
        // A page takes its section when it is constructed, so this has to come before the
        // SettingsPage below.
        settingsOpenOn(section);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, QColor::fromRgba(back));
        window.setPalette(pal);
        // The window owns the page and is itself local to the loop body, so each shot starts from
        // a new page.
        auto* page = new SettingsPage(app, {}, &window);
        window.resize(width, 820);
        // No layout ties the page to the window, so it is sized by hand to fill it.
        page->resize(width, 820);
        window.show();
        settle();
        // Without this check a wrong section would still give a picture, filed under the wrong
        // name.
        EXPECT_EQ(page->section(), section);
        sheet.add(QStringLiteral("%1 %2").arg(form, section), gallery::shot(&window));
      }
    }
    sheet.save();
  }
}

}  // namespace
