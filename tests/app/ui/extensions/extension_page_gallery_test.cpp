// Pictures of the extension page (one and two columns, each state of the setup card) and of
// the registry page, in both schemes, for the eye.
#include <gtest/gtest.h>


#include "extensions_fixture.h"
#include "support/gallery.h"
#include "ui/extensions/extension_page.h"
#include "ui/extensions/registry_page.h"

using testing_support::run;

namespace {

// Glass panels blur what stands behind them: the window is given the chrome's colour.
void paintWindow(QWidget& window, QRgb chrome) {
  // Changes one role in a copy of the palette, so the other colours stay. Filling the background
  // is switched on so that Qt paints that colour before anything else is drawn.
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(chrome));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
}

// One manifest with a language, grammar, runner, formatter, language server and setup, so a single
// page shows a line for each section and the setup card. The id "toy" ties the parts together, and
// the raw strings join into one JSON text.
const QString kKit = QStringLiteral(
    R"({"id":"acme.kit","name":"Toy Kit","version":"1.1.0","publisher":"Acme","description":"The toy language with its compiler.",)"
    R"("homepage":"https://example.com/kit","color":"#e0907e","contributes":{)"
    R"("languages":[{"id":"toy","aliases":["Toy"],"extensions":[".toy"],"filenames":["Toyfile"]}],)"
    R"("grammars":[{"language":"toy","scopeName":"source.toy","path":"toy.json"}],)"
    R"("runners":[{"id":"run","label":"Run toy","command":"toy","args":["run","${file}"],"languages":["toy"]}],)"
    R"("formatters":[{"id":"fmt","label":"Toy format","builtin":"json","languages":["toy"]}],)"
    R"("languageServers":[{"id":"ls","label":"Toy server","command":"toyls","args":["--stdio"],"languages":["toy"]}],)"
    R"("setup":{"summary":"Downloads the toy compiler into the tools folder.","install":{"sh":"setup/install.sh"},)"
    R"("uninstall":{"sh":"setup/uninstall.sh"}}}})");

TEST(ExtensionPageGallery, TheExtensionPageInBothSchemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    ExtensionsWindow w({{kKit, {{"setup/install.sh", "echo"}, {"setup/uninstall.sh", "echo"}}}}, dark);
    // The registry lists 1.2.0 over the installed 1.1.0, so there is an update for the page to
    // offer. The list is fetched before a page is built.
    w.registry.putRegistry(QJsonArray{registryEntry("acme.kit", "1.2.0")});
    run(w.host.fetchRegistry(w.registry.registryUrl()));
    const QRgb back = gallery::windowColor(dark);
    gallery::Sheet sheet(gallery::sheetName("extension-page", dark), back);
    paintWindow(w.window, back);
    // The three records give the card its three states: nothing, the installed version 1.1.0, and
    // the older 1.0.0. The widths 1100 and 1101 lie on either side of the step from one column to
    // two.
    const struct {
      const char* what;
      std::optional<QString> recorded;
      int width;
    } shots[] = {{"not set up, 1100 px", std::nullopt, 1100},
                 {"set up, 1101 px", "1.1.0", 1101},
                 {"another version set up, 1101 px", "1.0.0", 1101}};
    for (const auto& s : shots) {
      // Recorded before the page is built, so the card starts in the state to be pictured.
      run(w.host.recordSetup("acme.kit", "local", s.recorded));
      auto* page = new ExtensionPage(*w.app, "acme.kit", &w.window);
      // The fixture gives its window no layout, so the page does not follow the window's size and
      // both are resized.
      w.window.resize(s.width, 900);
      page->resize(s.width, 900);
      w.window.show();
      page->show();
      w.settle();
      sheet.add(s.what, gallery::onBack(page, back));
      // Pages are children of the same window; each one goes before the next is made, or they
      // would lie on top of each other.
      delete page;
    }
    // A runner that cannot run scripts now: its reason, both buttons off.
    run(w.host.recordSetup("acme.kit", "local", std::nullopt));
    // The card is built without a page, for a target that carries a reason. Its width is fixed
    // below and its height comes from its own size hint.
    auto* card = new SetupCard(*w.app, w.host.byId("acme.kit"),
                               SetupTarget{"r1", "Build box", "linux", nullptr, QStringLiteral("Build box is offline.")},
                               &w.window);
    card->resize(640, card->sizeHint().height());
    card->show();
    w.settle();
    sheet.add("a runner offline", gallery::onBack(card, back));
    delete card;
    // The pictures are not compared with stored ones; the check is that save() returns something
    // that is not empty.
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

// The three listed extensions stand for the three preview states: demo loads fully, slow is still
// loading when its picture is taken, and gone has failed.
TEST(ExtensionPageGallery, TheRegistryPageInBothSchemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    ExtensionsWindow w({}, dark);
    w.registry.put("/icons/demo.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><rect width='24' height='24' rx='5' "
                   "fill='#6aa0ff'/><path d='M6 12h12M12 6v12' stroke='white' stroke-width='3'/></svg>",
                   "image/svg+xml");
    w.registry.put("/ext/demo/velmora-extension.json",
                   R"({"id":"demo","name":"Demo","version":"0.2.0","homepage":"https://example.com/demo","contributes":{
                       "languages":[{"id":"toy","aliases":["Toy"]},{"id":"toml"}],"runners":[{"id":"r","label":"Run toy"}],
                       "formatters":[{"id":"f","label":"Toy format"}],"setup":{"install":{"sh":"i.sh"}}}})");
    // Served beside the manifest. The text runs through the Markdown forms to look at: headings,
    // bold, code, a link, numbered and nested lists, a quote and a fenced block.
    w.registry.put("/ext/demo/README.md",
                   "# Demo\nA listed extension with **bold** words, `code` and a [link](https://example.com).\n\n"
                   "## Install\n1. Press Install.\n2. Open a `.toy` file.\n\n- one\n  - nested\n\n> A quote line.\n\n"
                   "```\ntoy run main.toy\n  --fast\n```\nThe end.",
                   "text/markdown");
    // The delay of 60000 holds the reply back while the picture is taken, so the page is caught
    // loading.
    w.registry.put("/ext/slow/velmora-extension.json", R"({"id":"slow"})", "application/json", 200, 60000);
    w.registry.put("/ext/gone/velmora-extension.json", "no", "text/plain", 404);
    // The addresses are relative: "../ext/..." steps out of the registry file's folder to the
    // paths served above. The entry for slow also leaves out its version, publisher and
    // description.
    w.registry.putRegistry(QJsonArray{
        QJsonObject{{"id", "demo"}, {"name", "Demo"}, {"url", "../ext/demo/velmora-extension.json"}, {"version", "0.2.0"},
                    {"publisher", "Velmora"}, {"description", "A listed extension"}, {"icon", "../icons/demo.svg"}},
        QJsonObject{{"id", "slow"}, {"name", "Slow"}, {"url", "../ext/slow/velmora-extension.json"}},
        QJsonObject{{"id", "gone"}, {"name", "Gone"}, {"url", "../ext/gone/velmora-extension.json"}, {"version", "1.0.0"}},
    });
    run(w.host.fetchRegistry(w.registry.registryUrl()));
    const QRgb back = gallery::windowColor(dark);
    gallery::Sheet sheet(gallery::sheetName("registry-page", dark), back);
    paintWindow(w.window, back);
    for (const char* id : {"demo", "slow", "gone"}) {
      auto* page = new ExtensionPage(*w.app, id, &w.window);
      w.window.resize(900, 900);
      page->resize(900, 900);
      w.window.show();
      page->show();
      RegistryExtensionPage* listed = page->registryPage();
      // The assertion leaves the test at once on null, before the pointer is used below; the page
      // then goes with its parent window.
      ASSERT_NE(listed, nullptr);
      // Waiting for slow would run into the time limit, since its reply is held back.
      if (QString(id) != "slow")
        w.waitFor([&] { return listed->previewState() != RegistryExtensionPage::Preview::loading; });
      // Only demo lists an icon, so the condition holds at once for the other two. For demo the 64
      // pixel picture has to be there, or the sheet would show the lettered tile.
      w.waitFor([&] { return QString(id) != "demo" || badgePicture(w.registry.url("/icons/demo.svg"), std::nullopt, 64); });
      sheet.add(id, gallery::onBack(page, back));
      delete page;
    }
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
