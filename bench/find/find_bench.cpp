// The find bar's work on a 10 MB document beside node's RegExp on the same text: the count
// it keeps on every keystroke (stopping past 5,000 matches, or a whole scan when there are
// fewer) and Replace all. Run with node on the PATH to get the peer's rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "../support/widgets_main.h"
#include "editor/code_controller.h"
#include "grammar/text_find.h"
#include "ui/docks/find_bar.h"
#include "workbench/editor_tab.h"

namespace {

struct Case {
  const char* name;
  const char* query;
  bool regex;
  bool matchCase;
  std::optional<qsizetype> cap;      // a count; none: Replace all
  const char* replace = nullptr;
};

const Case kCases[] = {
    {"count: a rare word, whole scan", "needle", false, false, 5000},
    {"count: a common word, stops at the cap", "return", false, true, 5000},
    {"count: a pattern, whole scan", "\\bvalue_9\\d{3}\\b", true, true, 5000},
    {"replace all: a common word", "return", false, true, std::nullopt, "yield"},
    {"replace all: a pattern", "value_(\\d+)", true, false, std::nullopt, "v"},
};

// About 10 MB of code-like lines, the same for both sides.
const QString& document() {
  static const QString text = [] {
    QString out;
    out.reserve(10'500'000);
    for (int i = 0; out.size() < 10'000'000; ++i) {
      out += QStringLiteral("    if (value_%1 > limit) return compute(value_%1, \"item %2\"); // step\n")
                 .arg(i % 10007)
                 .arg(i);
      if (i % 5000 == 0) out += QStringLiteral("    // a needle in the hay\n");
    }
    return out;
  }();
  return text;
}

qsizetype ours(const Case& c) {
  const auto find = TextFind::compile(QString::fromUtf8(c.query), c.regex, c.matchCase);
  const QString& text = document();
  const auto found = find->matches(text, c.cap);
  if (c.cap) return found->size();
  // Replace all builds the new text in one pass, as the bar does.
  const QString with = QString::fromUtf8(c.replace);
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  for (const FindSpan& s : *found) {
    out.append(QStringView(text).mid(at, s.start - at));
    out.append(with);
    at = s.end;
  }
  out.append(QStringView(text).mid(at));
  return out.size();
}

void BM_Ours(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  document();
  for (auto _ : state) benchmark::DoNotOptimize(ours(c));
  state.SetBytesProcessed(state.iterations() * document().size() * 2);
}
BENCHMARK(BM_Ours)->DenseRange(0, std::size(kCases) - 1)->Unit(benchmark::kMillisecond);

// node's medians, measured once for every case.
const QJsonObject& nodeTimes() {
  static const QJsonObject times = []() -> QJsonObject {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) return {};
    static QTemporaryDir dir;
    const QString textFile = dir.filePath(QStringLiteral("document.txt"));
    QFile text(textFile);
    if (!text.open(QIODevice::WriteOnly)) return {};
    text.write(document().toUtf8());
    text.close();
    QJsonArray cases;
    for (const Case& c : kCases) {
      QJsonObject o{{"name", c.name}, {"query", c.query}, {"regex", c.regex}, {"matchCase", c.matchCase}};
      if (c.cap) o.insert("cap", qint64(*c.cap));
      if (c.replace) o.insert("replace", c.replace);
      cases.append(o);
    }
    QFile list(textFile + QStringLiteral(".cases.json"));
    if (!list.open(QIODevice::WriteOnly)) return {};
    list.write(QJsonDocument(cases).toJson());
    list.close();
    QProcess peer;
    peer.start(node, {QStringLiteral(VELMORA_SOURCE_DIR "/bench/find/node_peer.mjs"), textFile, QStringLiteral("9")});
    peer.waitForFinished(-1);
    return QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
  }();
  return times;
}

void BM_Node(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  const QJsonObject& times = nodeTimes();
  if (!times.contains(QString::fromUtf8(c.name))) {
    state.SkipWithError("node is not on the PATH, or the peer failed");
    return;
  }
  const double ms = times.value(QString::fromUtf8(c.name)).toDouble();
  for (auto _ : state) state.SetIterationTime(ms / 1000);
  state.SetBytesProcessed(state.iterations() * document().size() * 2);
}
BENCHMARK(BM_Node)->DenseRange(0, std::size(kCases) - 1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The bar's own Replace all, with the document taking the new text as one undo step.
void BM_FindBarReplaceAll(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FileTab tab(QStringLiteral("/w/big.txt"), std::make_unique<CodeController>(document(), SyntaxTheme(), 2));
    FindBar bar(tab, TarnColors(), nullptr, nullptr);
    bar.queryField()->setText(QStringLiteral("return"));
    bar.replaceField()->setText(QStringLiteral("yield"));
    state.ResumeTiming();
    bar.replaceAll();
    benchmark::DoNotOptimize(tab.controller->length());
  }
}
BENCHMARK(BM_FindBarReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
