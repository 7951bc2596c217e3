// Renders TypeScript, Python and C++ files in both schemes, wrapped and not, with problems,
// search matches and agents' presence marks, and writes the pictures for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include "editor_test_support.h"
#include "ui/editor/minimap.h"
#include "grammar/textmate.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/kit/panels.h"

using namespace editor_test;

namespace {

// Gives an empty object when the file cannot be opened, so a missing fixture is not reported here
// but only shows in what the grammar does later.
QJsonObject grammarFile(const QString& name) {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/grammars/") + name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Makes a new registry on each call and keeps the latest one in a static, so the loader can still
// reach it after the function has returned. The loader serves scopes that a grammar refers to,
// such as the macro scope beside C++, and answers null for one not in the table. Being static, the
// three locals need no capture in the lambda.
std::shared_ptr<Grammar> grammarFor(const QString& scope) {
  static const std::map<QString, QString> files = {{"source.ts", "typescript.json"},
                                                   {"source.python", "python.json"},
                                                   {"source.cpp", "cpp.json"},
                                                   {"source.cpp.embedded.macro", "cpp-macro.json"},
                                                   {"source.c", "c.json"}};
  static std::shared_ptr<GrammarRegistry> registry;
  static std::weak_ptr<GrammarRegistry> weak;
  registry = GrammarRegistry::create([](const QString& s) -> std::shared_ptr<Grammar> {
    auto r = weak.lock();
    const auto it = files.find(s);
    if (!r || it == files.end()) return nullptr;
    return r->add(s, grammarFile(it->second));
  });
  // Has to come before add: if the loader is called from there, it must find this registry and not
  // the one from an earlier call.
  weak = registry;
  // Unlike the loader, this throws for a scope that is not in the table, so a new sample needs its
  // scope listed above.
  return registry->add(scope, grammarFile(files.at(scope)));
}

struct Sample {
  const char* name;
  const char* scope;
  const char* text;
  const char* problem;  // a word the problem underlines
  const char* match;    // a word the search finds
};

const Sample kSamples[] = {
    {"typescript", "source.ts",
     "// Keeps the open tabs in the order the user left them.\n"
     "import { readFile } from \"node:fs/promises\";\n"
     "\n"
     "export interface Tab {\n"
     "  path: string;\n"
     "  pinned: boolean;\n"
     "}\n"
     "\n"
     "export async function loadTabs(file: string): Promise<Tab[]> {\n"
     "  const text = await readFile(file, \"utf8\");\n"
     "  const tabs = JSON.parse(text) as Tab[];\n"
     "  return tabs.filter((tab) => tab.path.length > 0 && !tab.path.startsWith(\"/tmp/\") && tab.pinned !== "
     "undefined);\n"
     "}\n"
     "\n"
     "const width = 42; // 幅 — wide characters and ünïcödé\n"
     "\tconst tabbed = `template ${width}`;\n",
     "pinned", "tab"},
    {"python", "source.python",
     "\"\"\"Counts the words of a file.\"\"\"\n"
     "import collections\n"
     "import sys\n"
     "\n"
     "\n"
     "class Counter:\n"
     "    def __init__(self, path: str) -> None:\n"
     "        self.path = path\n"
     "        self.counts = collections.Counter()\n"
     "\n"
     "    def run(self) -> int:\n"
     "        with open(self.path, encoding=\"utf-8\") as f:\n"
     "            for line in f:\n"
     "                self.counts.update(word.lower() for word in line.split() if word.isalpha() and "
     "len(word) > 2)\n"
     "        return len(self.counts)\n"
     "\n"
     "\n"
     "if __name__ == \"__main__\":\n"
     "    print(Counter(sys.argv[1]).run())  # שלום עולם\n",
     "counts", "self"},
    {"cpp", "source.cpp",
     "#include <string>\n"
     "#include <vector>\n"
     "\n"
     "// A ring of the last lines a terminal printed.\n"
     "template <typename T>\n"
     "class Ring {\n"
     " public:\n"
     "  explicit Ring(size_t capacity) : items_(capacity) {}\n"
     "\n"
     "  void push(T value) {\n"
     "    items_[next_ % items_.size()] = std::move(value);\n"
     "    ++next_;\n"
     "  }\n"
     "  const T& at(size_t i) const { return items_[(next_ - 1 - i) % items_.size()]; } // newest first, "
     "wraps around the end\n"
     "\n"
     " private:\n"
     "  std::vector<T> items_;\n"
     "  size_t next_ = 0;\n"
     "};\n",
     "capacity", "items_"},
};

// Finds matches by exact case, also inside longer words, and goes on after the end of each, so
// they never overlap: "aa" in "aaaa" gives 0 to 2 and 2 to 4. The word must not be empty, because
// the search would then stay at the same position for ever.
QList<TextRange> findAll(const QString& text, const QString& word) {
  QList<TextRange> out;
  for (qsizetype i = text.indexOf(word); i >= 0; i = text.indexOf(word, i + word.size())) {
    out.append({i, i + word.size()});
  }
  return out;
}

// Writes twelve pictures, three samples in two schemes with wrapping on and off, under names like
// typescript-night-wrapped.png. The one check on their content reads a single pixel 14 above the
// bottom edge, in the middle, so text or marks that reach that spot make it fail.
TEST(EditorScreenshots, ThreeLanguagesInBothSchemesWrappedAndNot) {
  loadFontsOnce();
  // Beside the test program, wherever it is run from.
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  // Makes missing parent folders and accepts one that exists; a failure shows when the first
  // picture is saved.
  QDir().mkpath(folder);
  for (const Sample& sample : kSamples) {
    for (const TarnColors* colors : {&nightScheme(), &dayScheme()}) {
      for (const bool wrap : {false, true}) {
        const QString text = QString::fromUtf8(sample.text);
        CodeController controller(text, colors->syntax(), 2);
        controller.setGrammar(grammarFor(QString::fromLatin1(sample.scope)));
        const qsizetype problem = text.indexOf(QString::fromLatin1(sample.problem));
        // Offsets count QString characters, while strlen counts bytes. The two agree only because
        // the problem words are plain ASCII.
        controller.setDiagnostics(
            {EditorDiagnostic{problem, problem + qsizetype(strlen(sample.problem)), "unused",
                              QColor::fromRgba(colors->error()), std::nullopt}});
        const QList<TextRange> matches = findAll(text, QString::fromLatin1(sample.match));
        controller.setMatches(matches, 0);
        CodeEditorParams p;
        p.colors = *colors;
        p.wordWrap = wrap;
        // Ada's edited lines lie within her claimed ones, so both marks have to show on the same
        // rows; Bo has only a read range and no activity, for the plainer look.
        EditorPresence ada;
        ada.name = "Ada";
        ada.color = QColor(0x7C, 0xC4, 0xFF);
        ada.line = 5;
        ada.column = 3;
        ada.activity = "editing";
        ada.editedRange = EditorPresence::Lines{4, 6};
        ada.claimedRange = EditorPresence::Lines{4, 7};
        EditorPresence bo;
        bo.name = "Bo";
        bo.color = QColor(0x9B, 0x3D, 0xD6);
        bo.line = 10;
        bo.column = 8;
        bo.readRange = EditorPresence::Lines{9, 11};
        p.presences = {ada, bo};
        QWidget window;
        window.resize(860, 460);
        // The editor is a child of the window but lives on the stack. Declared last, it is
        // destroyed first and leaves its parent, so the window does not delete it a second time,
        // and the controller outlives both.
        CodeEditor editor(&controller, nullptr, p, &window);
        editor.resize(860, 460);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
        editor.focus();
        // The caret on line 3, a selection over part of line 2.
        controller.setSelection({controller.lineStart(1) + 2, controller.lineStart(1) + 14});
        controller.notifyNow();
        const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                 .arg(folder, QString::fromLatin1(sample.name),
                                      colors->dark() ? "night" : "day", wrap ? "wrapped" : "unwrapped");
        const QImage image = editor.grab().toImage();
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        // The editor's background fills the frame and text is drawn on it.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 14).rgb(),
                  QColor::fromRgba(tarn_fallback::editor(colors->dark())).rgb());
      }
    }
  }
}

}  // namespace

namespace {

// Runs several rounds because handling one event may post another, as when an answer resumes a
// task that then updates a popup. It does not wait for time to pass, so a timer that is not yet
// due stays pending.
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The label doubles as the inserted text. An empty detail leaves the field at its default instead
// of storing an empty string.
CompletionSuggestion item(const QString& label, int kind, const QString& detail = {},
                          std::optional<QString> doc = std::nullopt) {
  CompletionSuggestion s;
  s.label = label;
  s.insertText = label;
  s.kind = kind;
  if (!detail.isEmpty()) s.detail = detail;
  s.documentation = std::move(doc);
  return s;
}

// A TypeScript file open in a window of the size given, the caret at `caret`.
struct AssistScene {
  AssistScene(const TarnColors& colors, const QString& text, qsizetype caret, QSize size = QSize(900, 460))
      : controller(text, colors.syntax(), 2) {
    loadFontsOnce();
    // A static setting, not one of this editor, made before the editor exists. The scenes ask for
    // each popup themselves and do not rely on a delay running out.
    AssistTimer::setManual(true);
    controller.setGrammar(grammarFor("source.ts"));
    CodeEditorParams p;
    p.colors = colors;
    window.resize(size);
    editor = new CodeEditor(&controller, &assist, p, &window);
    editor->resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs);
    editor->focus();
    controller.setSelection(TextSelection::caret(caret));
    controller.notifyNow();
  }
  // A grab paints the window and its child widgets but no other top-level window, so a popup
  // appears in the picture only as a child of this window.
  QImage shot() {
    settle();
    return window.grab().toImage();
  }
  // The order of these members matters: the window is destroyed before the controller and the
  // assist, and it deletes the editor, its child, while both still exist. The editor pointer
  // therefore owns nothing.
  FakeAssist assist;
  CodeController controller;
  QWidget window;
  CodeEditor* editor = nullptr;
};

// The unfinished "tabs.fil" is where completion is asked for. The scenes find their places by the
// first occurrence of a piece of this text, so an edit that puts "strict" or "readFile(file, "
// earlier moves their carets.
const char* kScript =
    "import { readFile } from \"node:fs/promises\";\n"
    "\n"
    "export async function loadTabs(file: string, strict: boolean): Promise<Tab[]> {\n"
    "  const text = await readFile(file, \"utf8\");\n"
    "  const tabs = JSON.parse(text) as Tab[];\n"
    "  return tabs.fil\n"
    "}\n";

}  // namespace

// Draws one sheet per scheme with four scenes, each with an editor of its own. A scene asks for
// help, answers the request recorded in FakeAssist by hand, lets the events run and checks that
// the popup is there before taking the picture. A failed ASSERT leaves the test before the sheet
// is saved.
TEST(EditorScreenshots, AssistPopupsInBothSchemes) {
  for (const TarnColors* colors : {&nightScheme(), &dayScheme()}) {
    gallery::Sheet sheet(colors->dark() ? "editor-assists-night" : "editor-assists-day",
                         tarn_fallback::editor(colors->dark()));
    const QString text = QString::fromUtf8(kScript);
    // The searched text is 8 characters long, which puts the caret right after its last letter.
    const qsizetype tabsFil = text.indexOf("tabs.fil") + 8;
    {
      AssistScene s(*colors, text, tabsFil);
      s.editor->triggerCompletion();
      // The answer mixes labels that begin with "fil", some in other case, with ones that hold it
      // further in, such as "profile", and ones without an "l" at all, such as "find".
      s.assist.completions[0]->answer.complete(CompletionAnswer{
          {item("filter", 2, "(predicate: (value: Tab) => boolean): Tab[]",
                QStringLiteral("Returns the elements of an array that meet the condition specified in a "
                               "callback function.\n\n**predicate**: `(value: Tab) => boolean`")),
           item("fill", 2, "(value: Tab): this"), item("find", 2, "(predicate): Tab | undefined"),
           item("findIndex", 2, "(predicate): number"), item("FILE_MODE", 21, "const"),
           item("fileName", 10, "string"), item("TabFilter", 7, "class"), item("profile", 6, "let")},
          false});
      settle();
      ASSERT_TRUE(s.editor->completionOpen());
      // Down to "filter", whose documentation shows under the rows.
      QTest::keyClick(s.editor->textArea(), Qt::Key_Down);
      QTest::keyClick(s.editor->textArea(), Qt::Key_Down);
      // Only "filter" was given documentation, so this also proves that the two key presses
      // reached it, although it comes first in the answer.
      ASSERT_TRUE(s.editor->completionPopup()->documentationShown());
      sheet.add("list with documentation", s.shot());
    }
    {
      const qsizetype at = text.indexOf("strict");
      AssistScene s(*colors, text, at + 2);
      s.assist.quickFixes = true;
      // Both ranges start at the same offset and the caret stands 2 characters in, inside each of
      // them, so the hover has two problems to list. Only the first names a source.
      s.controller.setDiagnostics(
          {EditorDiagnostic{at, at + 6, "'strict' is declared but its value is never read.",
                            QColor::fromRgba(colors->error()), QStringLiteral("ts")},
           EditorDiagnostic{at, at + 14, "Parameter 'strict' implicitly has an 'any' type, but a better type may "
                                         "be inferred from usage.",
                            QColor(0xFF, 0xB0, 0x40), std::nullopt}});
      s.controller.notifyNow();
      asynckit::detach(s.editor->showHoverAtCaret(), "hover");
      // The hover runs as a detached task, so the events are handled before its request is taken
      // from the list.
      settle();
      s.assist.hovers[0]->answer.complete(QStringLiteral(
          "```typescript\n(parameter) strict: boolean\n```\n\n"
          "## Strict mode\n\nWhen *set*, tabs whose path is **empty** are refused:\n\n"
          "- pinned tabs stay\n- others go\n  in order\n\nSee [the guide](https://example.invalid/x)."));
      settle();
      ASSERT_NE(s.editor->hoverCard(), nullptr);
      ASSERT_TRUE(s.editor->hoverCard()->offersQuickFix());
      ASSERT_TRUE(s.editor->lightBulbRect().has_value());
      sheet.add("hover with two problems and a fix", s.shot());
    }
    {
      // The searched text is 15 characters long, so the caret stands at the start of the second
      // argument. The bracket in it passes over the import, where the name comes first.
      const qsizetype at = text.indexOf("readFile(file, ") + 15;
      AssistScene s(*colors, text, at);
      QTest::keyClick(s.editor->textArea(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
      SignatureHint h;
      h.label = "readFile(path: PathLike, options: { encoding: BufferEncoding }): Promise<string>";
      // The pairs are offsets into the label with the end left out: 9 to 23 covers "path:
      // PathLike". The active parameter and signature below count from 0, so 1 of 3 signatures is
      // shown as 2 of 3.
      h.parameters = {{9, 23}, {25, 61}};
      h.activeParameter = 1;
      h.activeSignature = 1;
      h.signatureCount = 3;
      h.parameterDocumentation = QStringLiteral("The encoding, such as `\"utf8\"`.");
      h.documentation = QStringLiteral("Reads the **entire** contents of a file.\n\nIf no encoding is given, the "
                                       "raw buffer is returned.\n\nA third paragraph.\n\nA fourth, not shown.");
      s.assist.signatures[0]->answer.complete(h);
      settle();
      ASSERT_TRUE(s.editor->signature().has_value());
      sheet.add("signature 2 of 3", s.shot());
    }
    {
      // The caret at the bottom right of a small window: the list stands above, moved left.
      QString longLine = text + QString(48, u' ') + QStringLiteral("tabs.fil");
      AssistScene s(*colors, longLine, 0, QSize(640, 200));
      // The script ends in a newline, so the added text is a line of its own and the caret lands
      // at column 48 + 8 = 56.
      QTest::keyClick(s.editor->textArea(), Qt::Key_End, Qt::ControlModifier);
      s.editor->triggerCompletion();
      s.assist.completions[0]->answer.complete(
          CompletionAnswer{{item("filter", 2, "Tab[]"), item("fill", 2), item("find", 2)}, false});
      settle();
      GlassPanel* panel = s.editor->completionPanel();
      ASSERT_NE(panel, nullptr);
      ASSERT_TRUE(panel->isVisible());
      const QRect box = panel->geometry();
      EXPECT_LE(box.right(), s.window.width() - 8);
      // The caret's position is in the coordinates of the whole text, so the scroll offset is
      // taken off before it is mapped to the window, where the panel's box is measured. A box that
      // ends above this point stands over the caret's line.
      const double caretTop = 4 - s.editor->verticalScroll()->value() + s.editor->caretTopLeft().y();
      EXPECT_LT(box.bottom(), s.editor->textArea()->mapTo(&s.window, QPointF(0, caretTop)).y());
      sheet.add("flipped at the right and bottom", s.shot());
    }
    sheet.save();
  }
}
