// One key-down as the shell judges it while code extensions are active:
// every binding's text parsed (keybindingsFor), its first key matched, and
// the clause of each that matches evaluated. 1,000 bindings spread over 144
// keys (about 7 on the key pressed), and the worst case of 1,000 that all
// start with it, so every clause runs; beside them the same key-down with no
// code extension, which stops at once.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QKeyEvent>

#include "extensions/extension_host.h"
#include "extensions/vscode_bridge.h"
#include "support/stores/memory_store.h"
#include "ui/shell/extension_keys.h"

namespace {

const char* const kModifiers[] = {"ctrl+", "ctrl+shift+", "alt+", "ctrl+alt+"};
const QString kKeys = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");

QString manifest(int bindings, bool spread) {
  QStringList entries;
  for (int i = 0; i < bindings; ++i) {
    const QString key = spread ? QLatin1String(kModifiers[i % 4]) + kKeys[(i / 4) % 36] : QStringLiteral("ctrl+k");
    entries.append(QStringLiteral(R"({"command":"x.c%1","key":"%2 ctrl+%3","when":"editorTextFocus && resourceLangId == python && !x.busy%1 || config.x.on%1"})")
                       .arg(i)
                       .arg(key)
                       .arg(kKeys[i % 26]));
  }
  return QStringLiteral(R"({"manifest":{"id":"x","vscode":{"keybindings":[%1]}},"files":{},"source":null})")
      .arg(entries.join(u','));
}

struct Setup {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{QString()};
  VsCodeBridge bridge;
  JsonNode context = JsonNode::object({{"editorTextFocus", true}, {"resourceLangId", "python"}});

  explicit Setup(int code) {
    if (code) store->values.insert("x", manifest(1000, code == 1));
    QEventLoop loop;
    bool done = false;
    auto task = [](Setup* s, QEventLoop* l, bool* done) -> QCoro::Task<void> {
      co_await s->host.load(s->store);
      *done = true;
      l->quit();
    };
    auto running = task(this, &loop, &done);
    if (!done) loop.exec();
    bridge.attach(&host, nullptr);
  }

  int keyDown(const QKeyEvent& event) {
    if (!bridge.hasCode()) return 0;
    int hits = 0;
    for (const auto& [binding, chord] : bridge.keybindingsFor()) {
      if (!chordKeyMatches(ChordKey{chord.first().key, chord.first().modifiers()}, event)) continue;
      if (bridge.holds(binding.when, context)) ++hits;
    }
    return hits;
  }
};

// 0: no code extension; 1: bindings spread over many keys; 2: all on the key pressed.
void keyDown(benchmark::State& state, int code) {
  Setup setup(code);
  const QKeyEvent event(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
  for (auto _ : state) benchmark::DoNotOptimize(setup.keyDown(event));
}

void BM_KeyDownOver1000Bindings(benchmark::State& state) { keyDown(state, 1); }
void BM_KeyDownOver1000BindingsAllOnTheKey(benchmark::State& state) { keyDown(state, 2); }
void BM_KeyDownWithoutCodeExtensions(benchmark::State& state) { keyDown(state, 0); }
BENCHMARK(BM_KeyDownOver1000Bindings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyDownOver1000BindingsAllOnTheKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyDownWithoutCodeExtensions)->Unit(benchmark::kMicrosecond);

}  // namespace
