// A package of repetitive snippets, 40 MB of them unpacked (the shape of a small package
// file that unpacks to hundreds of MB): what its install stores, and what the palette's
// question "the snippets of this language" costs at each opening, beside the same
// question with no such package and beside reading the whole file again (the palette's
// cost when every opening parsed it).
#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QEventLoop>
#include <QTemporaryDir>

#include "core/blob_store_io.h"
#include "extensions/extension_host.h"
#include "extensions/snippets.h"

namespace {

QString bigSnippetFile() {
  QString out = QStringLiteral("{");
  const QString body = QString(380, u'x');
  for (int i = 0; i < 100'000; ++i)
    out += QStringLiteral(R"(%1"snippet %2": {"prefix": "s%2", "body": ["%3"]})")
               .arg(i ? QStringLiteral(",") : QString())
               .arg(i)
               .arg(body);
  return out + u'}';
}

const QString& snippetFile() {
  static const QString file = bigSnippetFile();
  return file;
}

template <typename T>
T runOnLoop(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  auto driver = [](QCoro::Task<T> t, std::optional<T>* o, QEventLoop* l) -> QCoro::Task<void> {
    *o = co_await std::move(t);
    l->quit();
  }(std::move(task), &out, &loop);
  if (!out) loop.exec();
  return *out;
}

struct Installed {
  QTemporaryDir dir;
  ExtensionHost host{QString()};
  std::shared_ptr<FolderBlobStore> store = std::make_shared<FolderBlobStore>(dir.path());
  explicit Installed(bool withPackage) {
    runOnLoop([](ExtensionHost* h, std::shared_ptr<FolderBlobStore> s) -> QCoro::Task<bool> {
      co_await h->load(s);
      co_return true;
    }(&host, store));
    if (!withPackage) return;
    PackageFiles files{{"velmora-extension.json",
                        R"({"id":"snips","contributes":{"snippets":[{"language":"demo","path":"s.json"}]}})"},
                       {"s.json", snippetFile()}};
    runOnLoop(host.installFromFiles(files, std::nullopt));
  }
};

void BM_SnippetPackageInstall(benchmark::State& state) {
  qint64 stored = 0;
  for (auto _ : state) {
    Installed i(true);
    stored = 0;
    for (QDirIterator it(i.dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      it.next();
      stored += it.fileInfo().size();
    }
  }
  state.counters["unpacked_MB"] = double(snippetFile().size()) / 1e6;
  state.counters["stored_MB"] = double(stored) / 1e6;
}
BENCHMARK(BM_SnippetPackageInstall)->Unit(benchmark::kMillisecond)->Iterations(1);

// The palette's question at each opening, with the package installed.
void BM_PaletteSnippetsWithPackage(benchmark::State& state) {
  Installed i(true);
  qsizetype n = i.host.snippetsFor(QStringLiteral("demo")).size();
  for (auto _ : state) benchmark::DoNotOptimize(n = i.host.snippetsFor(QStringLiteral("demo")).size());
  state.counters["snippets"] = double(n);
}
BENCHMARK(BM_PaletteSnippetsWithPackage)->Unit(benchmark::kMicrosecond);

void BM_PaletteSnippetsNoPackage(benchmark::State& state) {
  Installed i(false);
  for (auto _ : state) benchmark::DoNotOptimize(i.host.snippetsFor(QStringLiteral("demo")).size());
}
BENCHMARK(BM_PaletteSnippetsNoPackage)->Unit(benchmark::kMicrosecond);

// Each opening reading the whole file again, as it did.
void BM_PaletteSnippetsReparsedEachOpening(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readSnippetFile(snippetFile()).size());
}
BENCHMARK(BM_PaletteSnippetsReparsedEachOpening)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
