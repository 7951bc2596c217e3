// The editor view beside a QPlainTextEdit holding the same 8 MiB, 159,000-line TypeScript-like
// text: open to the first frame, a keystroke to the repainted frame (median and 99th
// percentile), and a page of scrolling; a keystroke and a resize under word wrap. Each frame is
// painted for real, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "editor/code_controller.h"
#include "editor/editor_assist.h"
#include "ui/editor/assist_popups.h"
#include "ui/editor/assist_text.h"
#include "ui/editor/code_editor.h"
#include "grammar/textmate.h"
#include "look/colors.h"
#include "look/theme.h"
#include "../support/scrolling.h"
#include "../support/typescript_lines.h"
#include "../support/widgets_main.h"

namespace {

const QString& bigText() {
  static const QString text = [] {
    const auto& kLines = kTypeScriptLines;
    QString out;
    out.reserve(8 * 1024 * 1024 / 2 + 4096);
    int line = 0;
    while (line < 159000) {
      for (const char* l : kLines) {
        if (line == 159000) break;
        out += QString::fromLatin1(l).replace(QLatin1String("%1"), QString::number(line));
        // Pads every line so that the file weighs 8 MiB.
        out += QString(std::max(0, 52 - static_cast<int>(strlen(l))), u' ');
        out += u'\n';
        ++line;
      }
    }
    return out;
  }();
  return text;
}

// The head of the same text that is still coloured: the model tokenizes texts of at most
// 2,000,000 characters.
const QString& colouredText() {
  static const QString text = [] {
    const QString& all = bigText();
    // Room for what the keystroke benchmark types: past the bound the whole text goes plain.
    qsizetype end = all.lastIndexOf(u'\n', CodeController::kMaxTokenizedLength - 1 - 4096);
    return all.left(end + 1);
  }();
  return text;
}

enum class Text { big, coloured };
const QString& textOf(Text t) { return t == Text::big ? bigText() : colouredText(); }

std::shared_ptr<Grammar> typescript() {
  QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars/typescript.json"));
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  static std::shared_ptr<GrammarRegistry> registry = GrammarRegistry::create();
  return registry->add(QStringLiteral("source.ts"), QJsonDocument::fromJson(f.readAll()).object());
}

// One of the two views, shown in its own window.
struct View {
  virtual ~View() = default;
  virtual QWidget* widget() = 0;
  virtual QWidget* surface() = 0;  // what a frame paints
  virtual QScrollBar* scroll() = 0;
  virtual void placeCaretAtLine(int line) = 0;
};

template <Text T = Text::big>
struct Ours : View {
  CodeController controller;
  QWidget window;
  CodeEditor* editor;
  int frames = 0;
  explicit Ours(EditorAssist* assist = nullptr) : controller(textOf(T), nightScheme().syntax(), 2) {
    controller.setGrammar(typescript());
    window.resize(1200, 800);
    editor = new CodeEditor(&controller, assist, CodeEditorParams{.colors = nightScheme()}, &window);
    editor->resize(1200, 800);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    editor->focus();
    QObject::connect(editor, &CodeEditor::painted, [this] { ++frames; });
  }
  QWidget* widget() override { return editor; }
  QWidget* surface() override { return reinterpret_cast<QWidget*>(editor->textArea()); }
  // Until a paint draws every row in its colours: a page far down is drawn plain until the
  // tokenizer's thread has got there.
  void waitForColours() {
    QElapsedTimer t;
    t.start();
    for (;;) {
      const qint64 before = editor->rowsDrawnPlain();
      surface()->repaint();
      if (editor->rowsDrawnPlain() == before || t.elapsed() > 60000) return;
      QTest::qWait(10);
    }
  }
  QScrollBar* scroll() override { return editor->verticalScroll(); }
  void placeCaretAtLine(int line) override {
    controller.setSelection(TextSelection::caret(controller.lineStart(line) + 10));
    controller.notifyNow();
    editor->revealLine(line + 1);
    // The view eases there over a few frames (the first, which tokenizes the text above the
    // line, takes long); the keystrokes come once it stands still.
    QElapsedTimer t;
    t.start();
    int last = -1;
    while (t.elapsed() < 20000 && (scroll()->value() == 0 || scroll()->value() != last)) {
      last = scroll()->value();
      QTest::qWait(50);
    }
    waitForColours();
    // What the view does between frames once the colours are in (pictures of the rows in
    // view) is done before the first key, as it is before a person's.
    QTest::qWait(200);
    frames = 0;
  }
};

template <Text T = Text::big>
struct Plain : View {
  QWidget window;
  QPlainTextEdit* edit;
  Plain() {
    window.resize(1200, 800);
    edit = new QPlainTextEdit(&window);
    edit->resize(1200, 800);
    edit->setFont(codeFont(14));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setPlainText(textOf(T));
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    edit->setFocus();
  }
  QWidget* widget() override { return edit; }
  QWidget* surface() override { return edit->viewport(); }
  QScrollBar* scroll() override { return edit->verticalScrollBar(); }
  void placeCaretAtLine(int line) override {
    QTextCursor c(edit->document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    edit->setTextCursor(c);
    edit->centerCursor();
  }
};

template <typename V>
void BM_OpenToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto view = std::make_unique<V>();
    view->surface()->repaint();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    state.PauseTiming();
    view.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}

using bench::percentiles;

template <typename V>
constexpr bool isOurs = std::is_base_of_v<Ours<Text::big>, V> || std::is_base_of_v<Ours<Text::coloured>, V>;

// Frames our view painted, so that a figure never stands for frames that were not drawn, and
// the rows among them drawn without colours (their tokens not yet at hand).
template <typename V>
void frames(benchmark::State& state, V& view, qint64 plainBefore = 0) {
  if constexpr (isOurs<V>) {
    state.counters["frames"] = view.frames;
    state.counters["plain_rows"] = double(view.editor->rowsDrawnPlain() - plainBefore);
    state.counters["rows_shaped_ahead"] = double(view.editor->rowsDrawnShapedAhead());
    state.counters["rows_from_pictures"] = double(view.editor->rowsDrawnFromPictures());
  }
}

// The document model alone, which opening a file builds before any view.
void BM_OpenModelOnly(benchmark::State& state) {
  for (auto _ : state) {
    CodeController controller(bigText(), nightScheme().syntax(), 2);
    benchmark::DoNotOptimize(controller.lineCount());
  }
}

template <typename V>
void BM_KeystrokeToFrame(benchmark::State& state) {
  V view;
  view.placeCaretAtLine(
      std::is_base_of_v<Ours<Text::coloured>, V> || std::is_base_of_v<Plain<Text::coloured>, V> ? 18000
                                                                                                : 80000);
  view.surface()->repaint();
  std::vector<double> ms;
  std::vector<double> cpu;
  const qint64 plain = [&] {
    if constexpr (isOurs<V>) return view.editor->rowsDrawnPlain();
    return qint64(0);
  }();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    const double cpu0 = bench::threadCpuSeconds() * 1e3;
    QTest::keyClick(view.surface(), Qt::Key_A);
    // The frame as the window system gets it: each view repaints what it marked as damaged.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    cpu.push_back(bench::threadCpuSeconds() * 1e3 - cpu0);
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  std::sort(cpu.begin(), cpu.end());
  state.counters["cpu_p99_ms"] = cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)];
  percentiles(state, std::move(ms));
  frames(state, view, plain);
}

// A page at a time. `paceMs` 0 leaves no time between frames (the worst case); otherwise the
// event loop runs until that long after each frame began, as between the repeats of a held
// Page Down, and only the frame itself is timed.
template <typename V, int paceMs = 0>
void BM_PageOfScrolling(benchmark::State& state) {
  V view;
  view.surface()->repaint();
  QScrollBar* bar = view.scroll();
  bar->setValue(bar->maximum() / 3);
  view.surface()->repaint();
  qint64 plain = 0;
  if constexpr (isOurs<V>) {
    view.waitForColours();
    plain = view.editor->rowsDrawnPlain();
  }
  percentiles(state, bench::pagesOfScrolling(state, bar, paceMs));
  frames(state, view, plain);
}

// A jump a third of the way down a freshly opened text (a search hit, a reveal) to its frame.
// Our view draws the rows there plain and colours them once the tokenizer's thread has got
// there, instead of running the grammar over every line above them first.
template <typename V>
void BM_JumpToFrame(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<V>();
    view->surface()->repaint();
    QScrollBar* bar = view->scroll();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    bar->setValue(bar->maximum() / 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    view.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  percentiles(state, std::move(ms));
}

// ---- word wrap

// Code with a long comment every fifth line, which wraps over several rows at the bench's
// width: 100,000 lines (about 13 MB), or as many as make 20 MB.
enum class WrapText { lines100k, mb20 };

const QString& wrapText(WrapText which) {
  const auto make = [](qsizetype lines, qsizetype chars) {
    QString out;
    out.reserve(chars > 0 ? chars + 4096 : lines * 140);
    QString comment = QStringLiteral("  // %1: ");
    while (comment.size() < 560) comment += QStringLiteral("the cache keeps a page of items per path ");
    qsizetype line = 0;
    while ((lines > 0 && line < lines) || (chars > 0 && out.size() < chars)) {
      for (const char* l : kTypeScriptLines) {
        if ((lines > 0 && line == lines) || (chars > 0 && out.size() >= chars)) break;
        // Each comment its own text, as in a real file, so that no measure of one stands for another.
        if (line % 5 == 4)
          out += comment.arg(line);
        else
          out += QString::fromLatin1(l).replace(QLatin1String("%1"), QString::number(line));
        out += u'\n';
        ++line;
      }
    }
    return out;
  };
  if (which == WrapText::lines100k) {
    static const QString lines100k = make(100000, 0);
    return lines100k;
  }
  static const QString mb20 = make(0, 20'000'000);
  return mb20;
}

// The caret in the long comment nearest the middle of the text.
int middleLongLine(const QStringList& lines) {
  int line = int(lines.size() / 2);
  while (line + 1 < lines.size() && lines[line].size() < 500) ++line;
  return line;
}

template <WrapText W, bool wrap>
struct WrapOurs {
  CodeController controller;
  QWidget window;
  CodeEditor* editor;
  WrapOurs() : controller(wrapText(W), nightScheme().syntax(), 2) {
    window.resize(1200, 800);
    editor = new CodeEditor(&controller, nullptr, CodeEditorParams{.colors = nightScheme(), .wordWrap = wrap},
                            &window);
    editor->resize(1200, 800);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    editor->focus();
  }
  QWidget* surface() { return editor->textArea(); }
  void placeCaret() {
    QStringList lines;
    for (qsizetype i = 0; i < controller.lineCount(); ++i) lines << controller.lineText(i);
    const int line = middleLongLine(lines);
    controller.setSelection(TextSelection::caret(controller.lineStart(line) + 300));
    controller.notifyNow();
    editor->revealLine(line + 1);
    QElapsedTimer t;
    t.start();
    int last = -1;
    while (t.elapsed() < 20000 &&
           (editor->verticalScroll()->value() == 0 || editor->verticalScroll()->value() != last)) {
      last = editor->verticalScroll()->value();
      QTest::qWait(50);
    }
  }
  void resize(int width) { editor->resize(width, 800); }
};

template <WrapText W>
struct WrapPlain {
  QWidget window;
  QPlainTextEdit* edit;
  WrapPlain() {
    window.resize(1200, 800);
    edit = new QPlainTextEdit(&window);
    edit->resize(1200, 800);
    edit->setFont(codeFont(14));
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setPlainText(wrapText(W));
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    edit->setFocus();
  }
  QWidget* surface() { return edit->viewport(); }
  void placeCaret() {
    QTextDocument* doc = edit->document();
    QStringList lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines << b.text();
    QTextCursor c(doc->findBlockByNumber(middleLongLine(lines)));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 300);
    edit->setTextCursor(c);
    edit->centerCursor();
  }
  void resize(int width) { edit->resize(width, 800); }
};

// A keystroke in the middle of a long comment to the repainted frame.
template <typename V>
void BM_WrapKeystroke(benchmark::State& state) {
  V view;
  view.placeCaret();
  view.surface()->repaint();
  QCoreApplication::processEvents();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QTest::keyClick(view.surface(), Qt::Key_A);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  percentiles(state, std::move(ms));
}

// A window 40 px narrower or wider (as a drag of its edge goes) to the repainted frame; what is
// left to measure afterwards runs between frames and is not timed.
template <typename V>
void BM_WrapResize(benchmark::State& state) {
  V view;
  view.placeCaret();
  view.surface()->repaint();
  QCoreApplication::processEvents();
  std::vector<double> ms;
  bool narrow = true;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    view.resize(narrow ? 1160 : 1200);
    narrow = !narrow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    view.surface()->repaint();
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    QTest::qWait(30);
    state.ResumeTiming();
  }
  percentiles(state, std::move(ms));
}

  static const char* stems[] = {"get", "generate", "geometry", "gesture",
                                "set", "select",   "format",   "filter"};
// ---- assists

// Suggestions as a language server sends them for a member list: many names, some sharing a
// stem, with details and kinds.
QList<CompletionSuggestion> manySuggestions(int n) {
  static const char* stems[] = {"get", "generate", "geometry", "gesture", "set", "select", "format", "filter"};
  QList<CompletionSuggestion> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    CompletionSuggestion s;
    s.label = QString::fromLatin1(stems[i % 8]) + QStringLiteral("Item%1Value").arg(i);
    s.insertText = s.label;
    s.kind = 2 + i % 20;
    s.detail = QStringLiteral("(index: number): Item%1").arg(i);
    out.append(s);
  }
  return out;
}

// Answers completion at once with a fixed list; asks nothing else of anyone.
class ListAssist : public EditorAssist {
 public:
  explicit ListAssist(bool complete) : complete_(complete), list_(manySuggestions(5000)) {}
  bool canComplete() const override { return complete_; }
  QCoro::Task<CompletionAnswer> complete(qsizetype, std::optional<QString>) override {
    CompletionAnswer answer{list_, false};
    co_return answer;
  }
  QSet<QString> triggerCharacters() const override { return {}; }
  QSet<QString> signatureTriggerCharacters() const override { return {}; }
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(qsizetype, bool, std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> hover(qsizetype) override { co_return std::nullopt; }
  bool canFindDefinition() const override { return false; }
  QCoro::Task<bool> hasDefinition(qsizetype) override { co_return false; }
  QCoro::Task<void> goToDefinition(qsizetype) override { co_return; }
  bool canQuickFix() const override { return false; }
  QCoro::Task<void> quickFix(qsizetype) override { co_return; }
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens() override { co_return std::nullopt; }

 private:
  bool complete_;
  QList<CompletionSuggestion> list_;
};

// A keystroke to its frame with the completion list open over 5,000 suggestions (each key
// narrows the kept answer), beside the same keys with no list. Keys alternate "t" and
// Backspace after "ge", so the typed word stays "get" or "ge" and the list stays open.
template <bool listOpen>
void BM_KeystrokeWithList(benchmark::State& state) {
  ListAssist assist(listOpen);
  Ours<> view(&assist);
  view.placeCaretAtLine(80000);
  QTest::keyClicks(view.surface(), " ge");
  if (listOpen) {
    view.editor->triggerCompletion();
    QElapsedTimer wait;
    wait.start();
    while (!view.editor->completionOpen() && wait.elapsed() < 5000) QCoreApplication::processEvents();
    if (!view.editor->completionOpen()) {
      state.SkipWithError("the list did not open");
      return;
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  std::vector<double> ms;
  bool typeT = true;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    if (typeT)
      QTest::keyClick(view.surface(), Qt::Key_T);
    else
      QTest::keyClick(view.surface(), Qt::Key_Backspace);
    typeT = !typeT;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  if (listOpen && !view.editor->completionOpen()) state.SkipWithError("the list closed");
  state.counters["shown"] = view.editor->filteredSuggestions().size();
  percentiles(state, std::move(ms));
}

// Narrowing and ranking 5,000 suggestions for one keystroke, alone.
void BM_RankCompletions(benchmark::State& state) {
  const QList<CompletionSuggestion> all = manySuggestions(5000);
  const QString text = QStringLiteral("x.get");
  const auto textIn = [&](qsizetype a, qsizetype b) { return text.mid(a, b - a); };
  qsizetype kept = 0;
  for (auto _ : state) {
    const QList<CompletionSuggestion> ranked = rankCompletions(all, 2, 5, textIn);
    kept = ranked.size();
    benchmark::DoNotOptimize(ranked.data());
  }
  state.counters["kept"] = double(kept);
}

// Hover texts built to make naive emphasis matching quadratic: openers that never close.
void BM_MarkdownBlocksHostile(benchmark::State& state) {
  const qsizetype size = state.range(0);
  const QString unit = QStringLiteral("*a _a **a [a `a ");
  QString text;
  text.reserve(size);
  while (text.size() < size) text += unit;
  text.truncate(size);
  const TarnColors colors = nightScheme();
  for (auto _ : state) {
    const std::vector<AssistBlock> blocks = markdownBlocks(text, colors, nullptr);
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

BENCHMARK_TEMPLATE(BM_KeystrokeWithList, false)
    ->Name("KeystrokeToFrame/CodeEditor/noList")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_TEMPLATE(BM_KeystrokeWithList, true)
    ->Name("KeystrokeToFrame/CodeEditor/list5000")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK(BM_RankCompletions)->Name("RankCompletions/5000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkdownBlocksHostile)
    ->Name("MarkdownBlocks/hostile")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OpenModelOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_OpenToFirstFrame, Ours<>)
    ->Name("OpenToFirstFrame/CodeEditor")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_OpenToFirstFrame, Plain<>)
    ->Name("OpenToFirstFrame/QPlainTextEdit")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_KeystrokeToFrame, Ours<>)
    ->Name("KeystrokeToFrame/CodeEditor")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_TEMPLATE(BM_KeystrokeToFrame, Plain<>)
    ->Name("KeystrokeToFrame/QPlainTextEdit")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Ours<>)
    ->Name("PageOfScrolling/CodeEditor")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Plain<>)
    ->Name("PageOfScrolling/QPlainTextEdit")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
// With colours: the longest text that is still coloured, beside the plain view of the same text.
BENCHMARK_TEMPLATE(BM_OpenToFirstFrame, Ours<Text::coloured>)
    ->Name("OpenToFirstFrame/CodeEditor/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_OpenToFirstFrame, Plain<Text::coloured>)
    ->Name("OpenToFirstFrame/QPlainTextEdit/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_TEMPLATE(BM_KeystrokeToFrame, Ours<Text::coloured>)
    ->Name("KeystrokeToFrame/CodeEditor/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_TEMPLATE(BM_KeystrokeToFrame, Plain<Text::coloured>)
    ->Name("KeystrokeToFrame/QPlainTextEdit/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(400);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Ours<Text::coloured>)
    ->Name("PageOfScrolling/CodeEditor/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Plain<Text::coloured>)
    ->Name("PageOfScrolling/QPlainTextEdit/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_TEMPLATE(BM_JumpToFrame, Ours<Text::coloured>)
    ->Name("JumpToFrame/CodeEditor/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_JumpToFrame, Plain<Text::coloured>)
    ->Name("JumpToFrame/QPlainTextEdit/coloured")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// A page every 40 ms, as a held Page Down repeats 25 times a second.
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Ours<Text::coloured>, 40)
    ->Name("PageOfScrolling/CodeEditor/coloured/paced")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, Plain<Text::coloured>, 40)
    ->Name("PageOfScrolling/QPlainTextEdit/coloured/paced")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// Word wrap: a keystroke and a resize in a wrapped 100,000-line and 20 MB text, beside the same
// text unwrapped and beside QPlainTextEdit wrapping it.
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapOurs<WrapText::lines100k, true>)
    ->Name("WrapKeystroke/100k_lines/CodeEditor/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapOurs<WrapText::lines100k, false>)
    ->Name("WrapKeystroke/100k_lines/CodeEditor/unwrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapPlain<WrapText::lines100k>)
    ->Name("WrapKeystroke/100k_lines/QPlainTextEdit/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapOurs<WrapText::mb20, true>)
    ->Name("WrapKeystroke/20MB/CodeEditor/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapOurs<WrapText::mb20, false>)
    ->Name("WrapKeystroke/20MB/CodeEditor/unwrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapKeystroke, WrapPlain<WrapText::mb20>)
    ->Name("WrapKeystroke/20MB/QPlainTextEdit/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK_TEMPLATE(BM_WrapResize, WrapOurs<WrapText::lines100k, true>)
    ->Name("WrapResize/100k_lines/CodeEditor/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_TEMPLATE(BM_WrapResize, WrapPlain<WrapText::lines100k>)
    ->Name("WrapResize/100k_lines/QPlainTextEdit/wrapped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);


}  // namespace

int main(int argc, char** argv) {
  // Both views wear the application's look (its scroll bars among it), as they would in a window.
  return bench::runWidgetBenchmarks(argc, argv, {.look = bench::WidgetsMain::Look::night});
}
