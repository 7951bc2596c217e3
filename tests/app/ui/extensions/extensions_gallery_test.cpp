// Pictures of the extensions side bar and badges in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "extensions/binary_files.h"
#include "extensions_fixture.h"
#include "support/gallery.h"
#include "workbench/editor_tab.h"

namespace {

// Shows the extensions side bar over a loopback registry once per colour scheme and gathers four
// of its states into one picture sheet per scheme. The registry's answers are set before the
// window is shown. Later states are reached by typing in the search field and, for a search,
// moving the timers on and waiting for the host to finish. The check made on the result is that
// saving the sheet returns something non-empty; the pictures themselves are judged by eye.
const QByteArray kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><circle cx='12' cy='12' r='10' fill='#e0907e'/></svg>";

TEST(ExtensionsGallery, SideBarInBothSchemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    // One package draws its own icon, one is disabled by the third value, and one has an SVG
    // without shapes.
    ExtensionsWindow w({{R"({"id":"acme.tool","name":"Tool","version":"1.0.0","publisher":"Acme",)"
                         R"("description":"Builds things with a description long enough to be cut","icon":"icon.svg"})",
                         {{"icon.svg", QString::fromUtf8(kSvg)}}},
                        {R"({"id":"acme.off","name":"Switched off","version":"0.3.0","publisher":"Acme","description":"Disabled here"})",
                         {},
                         true},
                        {R"({"id":"acme.blank","name":"Blank icon","version":"2.0.0","publisher":"Acme",)"
                         R"("description":"Its icon draws nothing: the tile stands in","icon":"blank.svg"})",
                         {{"blank.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'/>"}}}},
                       dark);
    w.registry.put("/icons/demo.svg", kSvg, "image/svg+xml");
    // With 1.0.0 installed, 1.1.0 makes an update of Tool, while demo is not installed and gets a
    // registry row.
    w.registry.putRegistry(QJsonArray{
        registryEntry("acme.tool", "1.1.0"),
        QJsonObject{{"id", "demo"}, {"name", "Demo"}, {"url", "demo.zip"}, {"version", "0.2.0"},
                    {"publisher", "Velmora"}, {"description", "A listed extension"}, {"icon", "../icons/demo.svg"},
                    {"color", "#6aa0ff"}},
    });
    w.registry.putSearch("to", QJsonArray{w.registry.openVsxExtension("acme", "toolkit", "2.1.0")});
    w.show();
    const QRgb back = gallery::windowColor(dark);  // the window under the glass
    gallery::Sheet sheet(gallery::sheetName("extensions-sidebar", dark), back);
    w.waitFor([&] { return BadgeIcons::instance().fetches() == 1 && !w.view->rows().empty(); });
    // A counted fetch doesn't yet mean a decoded picture, so this second wait keeps the sheet from
    // being taken too early.
    w.waitFor([&] { return badgePicture(w.registry.url("/icons/demo.svg"), std::nullopt, 36).has_value(); });
    w.app->openPage(std::make_unique<ExtensionTab>("demo"));
    w.settle();
    sheet.add("sections, selected row", gallery::onBack(&w.window, back));
    w.view->field()->setText("to");
    w.timers.advance(400);
    // Not searching is also true before a search begins, so the query is checked as well.
    w.waitFor([&] { return !w.host.searching() && w.host.openVsxQuery() == "to"; });
    sheet.add("search with Open VSX", gallery::onBack(&w.window, back));
    w.view->field()->setText("nothing at all");
    w.timers.advance(400);
    w.waitFor([&] { return !w.host.searching() && w.view->emptyState(); });
    sheet.add("empty state", gallery::onBack(&w.window, back));
    w.view->field()->setText("https://example.com/velmora-extension.json");
    // No timer is moved here: a link starts no Open VSX search.
    w.settle();
    sheet.add("a link", gallery::onBack(&w.window, back));
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
