// Listing and reading a real workspace, and saving a scratch workspace.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include "workspace/fs_io.h"

namespace {

template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

// 5,000 source-sized files in 100 folders two levels deep.
struct Tree {
  Tree() {
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        const QString dir = QString("%1/pkg%2/mod%3").arg(tmp.path()).arg(a).arg(b);
        QDir().mkpath(dir);
        for (int f = 0; f < 50; ++f) {
          QFile file(QString("%1/file%2.cpp").arg(dir).arg(f));
          file.open(QIODevice::WriteOnly);
          file.write(QByteArray(2000, 'x'));
        }
      }
    }
    fs = await(openFolder(tmp.path()));
  }
  QTemporaryDir tmp;
  std::shared_ptr<IoFs> fs;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_AllFiles5000(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    auto files = await(t.fs->allFiles());
    if (files.size() != 5000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_AllFiles5000)->Unit(benchmark::kMillisecond);

void BM_ListAndRead5000(benchmark::State& state) {
  auto& t = tree();
  for (auto _ : state) {
    qint64 chars = 0;
    for (const auto& path : await(t.fs->allFiles())) chars += await(t.fs->readText(path)).size();
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(BM_ListAndRead5000)->Unit(benchmark::kMillisecond);

// A file of exactly 8 MiB: plain ASCII, and one whose last byte is not UTF-8
// (a full strict decode, then the Latin-1 pass).
void BM_ReadTextAtTheLimit(benchmark::State& state) {
  QTemporaryDir tmp;
  QByteArray bytes(IoFs::kMaxTextBytes, 'a');
  if (state.range(0) == 1) bytes[bytes.size() - 1] = char(0xE9);
  const QString path = tmp.path() + "/big.txt";
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  auto fs = await(openFolder(tmp.path()));
  for (auto _ : state) benchmark::DoNotOptimize(await(fs->readText(path)));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadTextAtTheLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One change of a scratch workspace holding about 1 MiB, saved to its store.
void BM_ScratchWriteAt1MiB(benchmark::State& state) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  auto fs = await(MemoryFs::open("bench", false));
  QList<QPair<QString, QString>> files;
  for (int i = 0; i < 500; ++i) files.append({QString("/src/f%1.txt").arg(i), QString(2000, 'y')});
  await(fs->putAll(files));
  int n = 0;
  for (auto _ : state) await(fs->writeText("/src/f0.txt", QString::number(++n)));
}
BENCHMARK(BM_ScratchWriteAt1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

