// Loading a store of installed packages, which start-up awaits before the
// first frame: each record carries a 2 MiB font as base64 and seven real
// grammars, about 4.7 MB of JSON. Beside it, QJsonDocument reading the same
// records one after another, the reader the host would otherwise use.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "core/blob_store_io.h"
#include "core/json_writer.h"
#include "extensions/binary_files.h"
#include "extensions/extension_host.h"
#include "support/event_loop.h"

namespace {

// Each name serves three times in a record: as the fixture's file name, in the packaged grammar's
// path and as its language id. A new entry therefore needs a fixture of the same name.
const char* const kGrammars[] = {"c", "cpp", "javascript", "python", "go", "rust", "css"};

QString readText(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

// The stored record of package `id`.
QString record(const QString& id) {
  JsonNode files = JsonNode::object();
  // Left uninitialized because the generator overwrites it in whole 32-bit words: 2 MiB / 4 =
  // 524,288 of them. The fixed seed gives every package and every run the same bytes.
  QByteArray font(kMaxBinaryFileSize, Qt::Uninitialized);
  QRandomGenerator generator(7);
  generator.fillRange(reinterpret_cast<quint32*>(font.data()), font.size() / 4);
  files.set(QStringLiteral("fonts/icons.woff"), encodeBinaryFile(font));
  QList<JsonNode> grammars;
  for (const char* name : kGrammars) {
    const QString path = QStringLiteral("syntaxes/%1.tmLanguage.json").arg(QLatin1String(name));
    files.set(path, readText(QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars/%1.json").arg(QLatin1String(name))));
    // The path here must equal the key set in `files`, since it is what ties the manifest's
    // grammar to its text.
    grammars.append(JsonNode::object({{"language", QString::fromLatin1(name)}, {"path", path}}));
  }
  const JsonNode manifest = JsonNode::object(
      {{"id", id}, {"version", "1.0.0"}, {"contributes", JsonNode::object({{"grammars", JsonNode::array(grammars)}})}});
  return writeJson(JsonNode::object({{"manifest", manifest}, {"files", files}, {"source", JsonNode()}}));
}

// Writes the records straight into the folder that `store` reads, named through blobFileName.
// `dir` is declared before `store` because its path is needed to construct it.
struct Store {
  QTemporaryDir dir;
  std::shared_ptr<FolderBlobStore> store;
  qint64 bytes = 0;
  explicit Store(int packages) : store(std::make_shared<FolderBlobStore>(dir.path())) {
    for (int i = 0; i < packages; ++i) {
      const QString text = record(QStringLiteral("bench.package%1").arg(i));
      // Counts UTF-8 bytes as they lie on disk, not QString's 16-bit units, so both benchmarks
      // report throughput over the same figure.
      bytes += text.toUtf8().size();
      QFile file(dir.filePath(blobFileName(QStringLiteral("bench.package%1").arg(i))));
      file.open(QIODevice::WriteOnly);
      file.write(text.toUtf8());
    }
  }
};

void BM_HostLoad(benchmark::State& state) {
  Store s(int(state.range(0)));
  for (auto _ : state) {
    // A new host each time, so no iteration finds packages installed by the one before.
    ExtensionHost host{QString()};
    testing_support::run(host.load(s.store));
    if (host.installed().size() != state.range(0)) state.SkipWithError("packages missing");
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
// Wall-clock time also covers waiting and work on other threads, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_HostLoad)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QJsonDocumentOneByOne(benchmark::State& state) {
  Store s(int(state.range(0)));
  const QDir dir(s.dir.path());
  for (auto _ : state) {
    int objects = 0;
    for (const QString& name : dir.entryList(QDir::Files)) {
      QFile file(dir.filePath(name));
      file.open(QIODevice::ReadOnly);
      // Adds 1 for a record that parses to an object and 0 for one that fails, so 20 good records
      // give 20.
      objects += QJsonDocument::fromJson(file.readAll()).isObject();
    }
    if (objects != state.range(0)) state.SkipWithError("records missing");
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_QJsonDocumentOneByOne)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
