// The extension page over installed, built-in and listed extensions, and the registry page with
// its preview, over the loopback registry and Open VSX.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QLabel>
#include <QTextDocument>

#include "extensions_fixture.h"
#include "ui/extensions/extension_page.h"
#include "ui/extensions/readme_text.h"
#include "ui/extensions/registry_page.h"
#include "workbench/editor_tab.h"

using testing_support::run;

namespace {

// Holds the less usual forms: a grammar with no language, a runner that calls an address, a
// built-in formatter and one that rewrites files in place. It adds no languages, so that section
// is empty.
const QString kTool = QStringLiteral(
    R"({"id":"acme.tool","name":"Tool","version":"1.0.0","publisher":"Acme","description":"Builds things",)"
    R"("homepage":"https://example.com/tool","contributes":{)"
    R"("grammars":[{"scopeName":"text.injected","path":"g.json"},{"language":"toy","scopeName":"source.toy","path":"t.json"}],)"
    R"("runners":[{"id":"post","label":"Post it","http":{"url":"https://run.example.com/go"},"languages":["toy"]},)"
    R"({"id":"run","label":"Run toy","command":"toy","args":["run","${file}"],"languages":["toy"]}],)"
    R"("formatters":[{"id":"pretty","label":"Pretty","builtin":"json","languages":["toy"]},)"
    R"({"id":"fmt","label":"Toy format","command":"toyfmt","args":["-w"],"mode":"inPlace","languages":["toy"]}]}})");

// The counterpart of kTool: a language with extensions and a file name, and a language server
// without a label, but no grammars, runners or formatters.
const QString kServed = QStringLiteral(
    R"({"id":"acme.served","name":"Served","version":"1.0.0","publisher":"Acme","contributes":{)"
    R"("languages":[{"id":"toy","aliases":["Toy"],"extensions":[".toy",".ty"],"filenames":["Toyfile"]}],)"
    R"("languageServers":[{"id":"ls","command":"toyls","args":["--stdio"],"languages":["toy"]}]}})");

// Builds a kit manifest with an optional uninstall script. The comma before "uninstall" belongs to
// the optional part, so the JSON stays valid when that part is empty. Both places are filled by
// one call to arg().
QString withSetup(const QString& version, bool uninstall) {
  return QStringLiteral(R"({"id":"acme.kit","name":"Kit","version":"%1","publisher":"Acme",)"
                        R"("contributes":{"setup":{"summary":"Puts the kit on PATH.","install":{"sh":"install.sh"}%2}}})")
      .arg(version, uninstall ? QStringLiteral(R"(,"uninstall":{"sh":"uninstall.sh"})") : QString());
}

// Adds one extension page to the fixture's window, and readers that turn its widgets into plain
// strings by object name. The readers use the page without a check, so open() comes first.
struct PageWindow : ExtensionsWindow {
  using ExtensionsWindow::ExtensionsWindow;
  ExtensionPage* page = nullptr;
  // Runs before the base's destructor and members, so the page goes while the model and the window
  // still exist.
  ~PageWindow() { delete page; }
  // Replaces the page, so pointers to the old page or its widgets are dead after this call. Page
  // and window are both sized because no layout joins them, and the events are run so that
  // positions can be measured.
  ExtensionPage& open(const QString& id, int width = 900) {
    delete page;
    page = new ExtensionPage(*app, id, &window);
    window.resize(width, 800);
    page->resize(width, 800);
    window.show();
    page->show();
    settle();
    return *page;
  }
  QStringList labels(const QString& name) const {
    QStringList out;
    for (QLabel* l : page->findChildren<QLabel*>(name)) out << l->text();
    return out;
  }
  // Gives an empty string when there is no such label, which looks the same as a label without
  // text.
  QString label(const QString& name) const {
    const QStringList all = labels(name);
    return all.isEmpty() ? QString() : all.first();
  }
  // A missing container gives an empty list. Buttons are found at any depth below it, so their
  // labels can be compared with one list.
  QStringList buttons(const QString& container = QStringLiteral("buttons")) const {
    QStringList out;
    if (QWidget* row = page->findChild<QWidget*>(container))
      for (TarnButton* b : row->findChildren<TarnButton*>()) out << b->params().label;
    return out;
  }
  // Each section's title and its lines, "left = right".
  QStringList sections() const {
    QStringList out;
    for (QWidget* s : page->findChildren<QWidget*>("section")) {
      // Just the direct children are searched, because the labels inside the rows are also
      // descendants and the title has to be the first one found.
      const QList<QLabel*> all = s->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
      out << "# " + all.first()->text();
      for (QWidget* row : s->findChildren<QWidget*>("sectionRow"))
        out << row->findChild<QLabel*>("left")->text() + " = " + row->findChild<QLabel*>("right")->text();
      // An empty section has this label in place of rows.
      if (QLabel* none = s->findChild<QLabel*>("none")) out << none->text();
    }
    return out;
  }
};

TEST(ExtensionPage, HeaderAndButtonsByKind) {
  // The expected status joins publisher, version and origin; the origin is "Built in", the source
  // address, or plain "Installed" when no source is known.
  const struct {
    const char* what;
    QString id;
    QString status;
    QStringList buttons;
  } cases[] = {
      {"built in", "core", "velmora · 1.0.0 · Built in", {"Disable"}},
      {"from a link", "acme.tool", "Acme · 1.0.0 · Installed from https://example.com/v/velmora-extension.json",
       {"Disable", "Uninstall", "Homepage"}},
      {"disabled, with no source", "acme.off", "Acme · 0.1.0 · Installed", {"Enable", "Uninstall"}},
  };
  // Just acme.tool is given a source. The extension "core" is not in this list; it comes with the
  // built-ins.
  PageWindow w({{kTool}, {R"({"id":"acme.off","name":"Off","version":"0.1.0","publisher":"Acme"})"}}, true,
               {{"acme.tool", "https://example.com/v/velmora-extension.json"}});
  // Done before the page opens, so its first button has to read "Enable".
  run(w.host.setEnabled("acme.off", false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.open(c.id);
    EXPECT_EQ(w.page->shows(), ExtensionPage::Shows::package);
    EXPECT_EQ(w.label("statusLine"), c.status);
    EXPECT_EQ(w.buttons(), c.buttons);
  }
}

TEST(ExtensionPage, TheContributionSections) {
  PageWindow w({{kTool}, {kServed}});
  w.open("acme.tool");
  // Languages, grammars, runners and formatters keep their headings and say "None" when empty. A
  // language server section appears just for the package that adds a server. An injected grammar
  // has no language, so its left side reads "injection".
  EXPECT_EQ(w.sections(), (QStringList{
                              "# Languages", "None",
                              "# Grammars", "injection = text.injected", "toy = source.toy",
                              "# Runners", "Post it = https://run.example.com/go ", "Run toy = toy run ${file}",
                              "# Formatters", "Pretty = built in: json", "Toy format = toyfmt -w (inPlace)",
                          }));
  w.open("acme.served");
  // Extensions and file names share one line, two blanks apart. The server has no label, so its
  // command stands on the left: "toyls = toyls --stdio".
  EXPECT_EQ(w.sections(), (QStringList{
                              "# Languages", "Toy = .toy  .ty  Toyfile",
                              "# Grammars", "None",
                              "# Runners", "None",
                              "# Formatters", "None",
                              "# Language servers", "toyls = toyls --stdio",
                          }));
  // The manifest as written, two blanks deep, coloured by the JSON grammar.
  const QString json = w.label("manifestText");
  // The label holds HTML. Passing it through a document gives back the plain text to compare,
  // while the colours are counted in the HTML itself.
  QTextDocument shown;
  shown.setHtml(json);
  EXPECT_TRUE(shown.toPlainText().startsWith("{\n  \"id\": \"acme.served\",\n  \"name\"")) << shown.toPlainText().toStdString();
  EXPECT_GT(json.count("color:"), 3);
}

TEST(ExtensionPage, TheUpdateButtonOffersTheRegistrysVersion) {
  // The fixture replaces "@" with the loopback registry's address, so the package counts as
  // installed from its Open VSX side.
  PageWindow w({{kTool}}, true, {{"acme.tool", "@/api/acme/tool/1.0.0/file/acme.tool-1.0.0.vsix"}});
  w.registry.put("/api/acme/tool", QJsonDocument(w.registry.openVsxExtension("acme", "tool", "3.0.0")).toJson());
  w.registry.putRegistry(QJsonArray{registryEntry("acme.tool", "2.0.0")});
  run(w.host.checkOpenVsxUpdates());
  run(w.host.fetchRegistry(w.registry.registryUrl()));
  // Both sources offer an update to the installed 1.0.0: Open VSX has 3.0.0 and the registry
  // 2.0.0. The button has to name 2.0.0, so the registry wins over the higher number.
  ASSERT_EQ(w.host.updates().size(), 2);
  w.open("acme.tool");
  EXPECT_EQ(w.buttons().first(), "Update to 2.0.0");
}

TEST(ExtensionPage, TheManifestTakesAColumnOfItsOwnAbove1100Pixels) {
  PageWindow w({{kTool}});
  // 1100 is the last width with one column and 1101 the first with two.
  EXPECT_FALSE(w.open("acme.tool", 1100).twoColumns());
  QWidget* manifest = w.page->findChild<QWidget*>("manifest");
  QWidget* sections = w.page->findChild<QWidget*>("sections");
  // Both positions are mapped to the page, since y() alone is relative to each widget's own
  // parent. In one column the manifest stands below the sections.
  EXPECT_GT(manifest->mapTo(w.page, QPoint()).y(), sections->mapTo(w.page, QPoint()).y());
  EXPECT_TRUE(w.open("acme.tool", 1101).twoColumns());
  // The second open() deleted the earlier page, so the widget has to be looked up again.
  manifest = w.page->findChild<QWidget*>("manifest");
  // The manifest starts at 661 or further right, which leaves it at most 440 pixels.
  EXPECT_GE(manifest->mapTo(w.page, QPoint()).x(), 1101 - 440);
  // Crossing the width builds the page again; a notice that changes nothing it shows does not.
  const int builds = w.page->builds();
  // A notice changes the model but nothing this page shows, so the number of builds has to stay
  // the same.
  w.app->toast("Something else happened.");
  w.settle();
  EXPECT_EQ(w.page->builds(), builds);
  w.page->resize(1000, 800);
  w.settle();
  EXPECT_FALSE(w.page->twoColumns());
}

TEST(ExtensionPage, TheSetupCardByWhatWasRecorded) {
  // The status depends on the recorded version against the installed one: none, equal, or
  // different, as with 1.0.0 recorded and 1.1.0 installed. Whichever version was recorded, the
  // line is green and the install button offers another run.
  const struct {
    const char* what;
    QString version;
    std::optional<QString> recorded;
    bool uninstall;
    QString status;
    QStringList buttons;
    bool green;
  } cases[] = {
      {"nothing recorded", "1.0.0", std::nullopt, true, "Not set up on this computer yet.",
       {"Set up on this computer", "Remove tools"}, false},
      {"this version", "1.0.0", "1.0.0", false, "Set up on this computer.", {"Run install script again"}, true},
      {"an older version", "1.1.0", "1.0.0", true, "Set up on this computer for version 1.0.0. Run it again for 1.1.0.",
       {"Run install script again", "Remove tools"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageWindow w({{withSetup(c.version, c.uninstall), {{"install.sh", "echo hi"}, {"uninstall.sh", "echo bye"}}}});
    // "local" is the key for this computer. The record is made before the page opens, and without
    // one the card says it is not set up yet.
    if (c.recorded) run(w.host.recordSetup("acme.kit", "local", *c.recorded));
    w.open("acme.kit");
    auto* card = w.page->findChild<SetupCard*>("setupCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->statusLine()->text(), c.status);
    // Compares two truth values, so a green line where none is expected fails as well.
    EXPECT_EQ(card->statusLine()->palette().color(QPalette::WindowText).rgba() == w.app->colors().success(), c.green);
    QStringList labels;
    for (TarnButton* b : card->findChildren<TarnButton*>()) {
      labels << b->params().label;
      EXPECT_TRUE(b->acts());
    }
    EXPECT_EQ(labels, c.buttons);
    // The removal script is named, and its button shown, just when the manifest has one.
    EXPECT_EQ(w.label("scripts"), c.uninstall ? "install.sh  uninstall.sh" : "install.sh");
  }
}

TEST(ExtensionPage, ARunnerThatCannotRunScriptsSaysWhyAndOffersNothing) {
  PageWindow w({{withSetup("1.0.0", true), {{"install.sh", "echo hi"}, {"uninstall.sh", "echo bye"}}}});
  // The last field is the reason that this target cannot run scripts. It takes the place of the
  // usual status, in the muted colour.
  const SetupTarget offline{"r1", "Build box", "linux", nullptr, QStringLiteral("Build box is offline.")};
  // The card has no parent. Declared after the window, it is destroyed first, while the model it
  // refers to is still there.
  SetupCard card(*w.app, w.host.byId("acme.kit"), offline);
  EXPECT_EQ(card.statusLine()->text(), "Build box is offline.");
  EXPECT_EQ(card.statusLine()->palette().color(QPalette::WindowText).rgba(), w.app->colors().muted());
  QStringList labels;
  for (TarnButton* b : card.findChildren<TarnButton*>()) {
    labels << b->params().label;
    // The buttons stay visible with their labels but do not act. The install label takes the
    // target's name, "Build box".
    EXPECT_FALSE(b->acts());
  }
  EXPECT_EQ(labels, (QStringList{"Set up on Build box", "Remove tools"}));
}

TEST(ExtensionPage, AListedIdShowsTheRegistryPageAndAnUnlistedOneSaysItIsGone) {
  PageWindow w({{kTool}});
  // acme.tool is both installed and listed, demo is just listed. Being installed comes first, so
  // acme.tool shows the registry page after it is uninstalled.
  w.registry.putRegistry(QJsonArray{registryEntry("acme.tool", "1.0.0"), registryEntry("demo", "0.2.0")});
  run(w.host.fetchRegistry(w.registry.registryUrl()));
  w.open("demo");
  ASSERT_EQ(w.page->shows(), ExtensionPage::Shows::listed);
  EXPECT_EQ(w.page->registryPage()->entry().id, "demo");
  w.open("nobody.lists.this");
  EXPECT_EQ(w.page->shows(), ExtensionPage::Shows::gone);
  EXPECT_EQ(w.label("noLongerInstalled"), "This extension is no longer installed.");
  // Uninstalled, the same page turns into the registry's.
  w.open("acme.tool");
  run(w.host.uninstall("acme.tool"));
  // The open page has to change by itself: there is no second open() between uninstalling and the
  // check.
  w.settle();
  EXPECT_EQ(w.page->shows(), ExtensionPage::Shows::listed);
}

// ---- the registry page ----

struct RegistryWindow : PageWindow {
  using PageWindow::PageWindow;
  // Makes the entry the registry's whole list, fetches it, opens its page and waits until the
  // preview is ready or has failed. Files for the preview have to be served before this call. The
  // pointer holds until the next open() or until the page changes kind.
  RegistryExtensionPage* listed(const QJsonObject& entry) {
    registry.putRegistry(QJsonArray{entry});
    run(host.fetchRegistry(registry.registryUrl()));
    open(entry["id"].toString());
    EXPECT_EQ(page->shows(), ExtensionPage::Shows::listed);
    RegistryExtensionPage* shown = page->registryPage();
    waitFor([&] { return shown->previewState() != RegistryExtensionPage::Preview::loading; });
    return shown;
  }
  // Joins the text of the blocks with bars, so "# Hello" and "World" read "Hello|World". Without a
  // readme widget the result is empty.
  QString readme() const {
    auto* text = page->findChild<MarkdownText*>("readme");
    if (!text) return {};
    QStringList blocks;
    for (const ReadmeBlock& b : text->blocks()) blocks << b.text;
    return blocks.join('|');
  }
};

// The entry has no homepage, so a Homepage button on the page has to come from the downloaded
// manifest.
QJsonObject manifestEntry(const QString& id, const QString& path) {
  return QJsonObject{{"id", id}, {"name", "Listed"}, {"url", path}, {"version", "0.2.0"}, {"publisher", "Acme"}};
}

TEST(RegistryPage, PreviewsByWhatTheDownloadIs) {
  const QByteArray manifest = R"({"id":"acme.listed","name":"Listed","version":"0.2.0","homepage":"https://example.com/l",
    "contributes":{"languages":[{"id":"toy","aliases":["Toy"]}],"formatters":[{"id":"f","label":"Toy format"}],
                   "setup":{"install":{"sh":"install.sh"}}}})";
  // A setup alone gives neither the panel of additions nor the note about the install script.
  const QByteArray setupOnly = R"({"id":"acme.bare","version":"0.2.0","contributes":{"setup":{"install":{"sh":"i.sh"}}}})";
  const struct {
    const char* what;
    QString id, path;
    QList<std::tuple<QByteArray, QByteArray, QByteArray, int>> files;  // path, body, type, status
    bool panel, note, homepage;
    QString readme;
  } cases[] = {
      {"a manifest with what it adds", "acme.listed", "/ext/a/velmora-extension.json",
       {{"/ext/a/velmora-extension.json", manifest, "application/json", 200}, {"/ext/a/README.md", "# Hello\nWorld", "text/markdown", 200}},
       true, true, true, "Hello|World"},
      {"a setup and nothing else", "acme.bare", "/ext/b/velmora-extension.json",
       {{"/ext/b/velmora-extension.json", setupOnly, "application/json", 200}}, false, false, false, ""},
      {"an archive without a manifest", "acme.zip", "/ext/c/acme.zip",
       {{"/ext/c/README.md", "<html>a page</html>", "text/html", 200}, {"/ext/c/readme.md", "Plain words", "text/plain", 200}},
       false, false, false, "Plain words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryWindow w;
    // The preview starts when the page opens, so its files are put in place first.
    for (const auto& [path, body, type, status] : c.files) w.registry.put(path, body, type, status);
    RegistryExtensionPage* page = w.listed(manifestEntry(c.id, c.path));
    ASSERT_EQ(page->previewState(), RegistryExtensionPage::Preview::ready);
    EXPECT_EQ(page->findChild<QWidget*>("whatItAdds") != nullptr, c.panel);
    EXPECT_EQ(page->findChild<QLabel*>("installScriptNote") != nullptr, c.note);
    EXPECT_EQ(w.buttons("registryPage").contains("Homepage"), c.homepage);
    EXPECT_EQ(w.readme(), c.readme);
    // The page has either a readme or the label that says there is none.
    EXPECT_EQ(page->findChild<QLabel*>("noReadme") != nullptr, c.readme.isEmpty());
    if (c.panel) {
      QStringList chips;
      for (QWidget* chip : page->findChildren<QWidget*>("chip")) chips << chip->accessibleName();
      // Chips name the language by its alias and the formatter by its label; the setup script gets
      // no chip.
      EXPECT_EQ(chips, (QStringList{"Toy", "Toy format"}));
    }
  }
}

TEST(RegistryPage, AFailedPreviewSaysWhyAndANewPageFetchesAgain) {
  RegistryWindow w;
  w.registry.put("/ext/x/velmora-extension.json", "gone", "text/plain", 404);
  RegistryExtensionPage* page = w.listed(manifestEntry("acme.x", "/ext/x/velmora-extension.json"));
  ASSERT_EQ(page->previewState(), RegistryExtensionPage::Preview::failed);
  EXPECT_EQ(w.label("previewFailed"), "Couldn't load the details: The server answered 404 for " +
                                          w.registry.url("/ext/x/velmora-extension.json") + ".");
  // A failed preview does not block installing.
  EXPECT_TRUE(page->installButton()->acts());
  // Opening the same id deletes the first page, so the wait below goes through w.page and not the
  // old pointer. The count of 2 shows that a failure is not kept from one page to the next.
  w.open("acme.x");
  w.waitFor([&] { return w.page->registryPage()->previewState() == RegistryExtensionPage::Preview::failed; });
  EXPECT_EQ(w.registry.count("/ext/x/velmora-extension.json"), 2);
}

TEST(RegistryPage, StatusLineCopyLinkAndInstall) {
  RegistryWindow w;
  const QByteArray manifest = R"({"id":"acme.new","name":"New","version":"1.0.0"})";
  // The delay of 300 applies to each request. It holds back the install's own download long enough
  // to check the button while it reads "Installing…".
  w.registry.put("/ext/n/velmora-extension.json", manifest, "application/json", 200, 300);
  RegistryExtensionPage* page = w.listed(QJsonObject{{"id", "acme.new"}, {"name", "New"}, {"url", "/ext/n/velmora-extension.json"}});
  // The entry has no publisher and no version, so the line is left with its last part.
  EXPECT_EQ(w.label("statusLine"), "Not installed");
  click(buttonIn(page, "Copy Link"));
  // The entry lists a path; the copied link is the full address on the registry.
  EXPECT_EQ(QApplication::clipboard()->text(), w.registry.url("/ext/n/velmora-extension.json"));
  click(page->installButton());
  EXPECT_TRUE(page->installing());
  EXPECT_EQ(page->installButton()->params().label, "Installing…");
  EXPECT_FALSE(page->installButton()->acts());
  // Installed, the tab's page shows the package.
  w.waitFor([&] { return w.page->shows() == ExtensionPage::Shows::package; });
  // By now the registry page may have been replaced, so the check uses the window's notices and
  // not the earlier pointer.
  EXPECT_TRUE(w.texts().contains("Installed New 1.0.0."));
}

}  // namespace
