// Source control's hot paths beside git on the same input: the line diff of
// the diff page and the change cards, the status reader of large working
// trees, and the GitHub sync status that follows every save.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "git/diff.h"
#include "git/git.h"
#include "git/github_sync.h"
#include "workspace/fs_io.h"

namespace {

// The same pair of texts held twice: as strings for diffLines and as files for git. The paths
// point into dir, which deletes its folder when destroyed, so the struct has to live as long as
// anything reads them.
struct DiffInput {
  QTemporaryDir dir;
  QString oldText;
  QString newText;
  QString oldPath;
  QString newPath;
};

// Writes the text as UTF-8 and aborts the run if the file can't be opened, since git would
// otherwise be timed on a missing input.
void save(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  f.write(text.toUtf8());
}

// Joins the lines with newlines and ends each text with one, so the last line is terminated like
// the others.
std::unique_ptr<DiffInput> makeInput(const QStringList& oldLines, const QStringList& newLines) {
  auto in = std::make_unique<DiffInput>();
  in->oldText = oldLines.join('\n') + '\n';
  in->newText = newLines.join('\n') + '\n';
  in->oldPath = in->dir.filePath("old.txt");
  in->newPath = in->dir.filePath("new.txt");
  save(in->oldPath, in->oldText);
  save(in->newPath, in->newText);
  return in;
}

// 2,000 lines against 2,000, every third one changed and the first and last
// different, so nothing is trimmed and the whole table is filled.
const DiffInput& changedBlock() {
  // Built on the first call and kept for the run. The benchmarks fetch it before their timed loop
  // starts, so generating it costs them nothing.
  static const auto input = [] {
    QStringList a, b;
    for (int i = 0; i < 2000; ++i) {
      a << QStringLiteral("    value_%1 = compute(%1, other);").arg(i);
      // Multiples of 3 run from 0 to 1998, which changes the first line but not the last (1999 % 3
      // is 1), so 1999 is named too: 668 changed lines in all. Otherwise b repeats the line just
      // added to a.
      b << (i % 3 == 0 || i == 1999 ? QStringLiteral("    changed_%1 = compute(%1);").arg(i) : a.last());
    }
    return makeInput(a, b);
  }();
  return *input;
}

// 100,000 lines with one in a hundred changed, spread through the file.
const DiffInput& longFile() {
  static const auto input = [] {
    QStringList a, b;
    for (int i = 0; i < 100000; ++i) {
      a << QStringLiteral("line %1 of a long generated source file;").arg(i);
      b << (i % 100 == 50 ? QStringLiteral("edited line %1").arg(i) : a.last());
    }
    return makeInput(a, b);
  }();
  return *input;
}

// The encoding and decoding of both texts is inside the timed loop, so the result covers more than
// diffLines itself.
void runDiffLines(benchmark::State& state, const DiffInput& in) {
  for (auto _ : state) {
    // From the files' bytes, as git starts from them.
    const QString a = QString::fromUtf8(QByteArray(in.oldText.toUtf8()));
    const QString b = QString::fromUtf8(QByteArray(in.newText.toUtf8()));
    auto lines = diffLines(a, b);
    benchmark::DoNotOptimize(lines);
  }
}

// Each turn starts a new git process, so its start-up and its reading of both files are part of
// the time.
void runGitDiff(benchmark::State& state, const DiffInput& in) {
  for (auto _ : state) {
    QProcess git;
    git.start("git",
              {"-c", "core.quotepath=off", "diff", "--no-index", "--no-color", "--", in.oldPath, in.newPath});
    git.waitForFinished(-1);
    // With --no-index, git diff exits with 1 when the files differ and 0 when they are equal, so 1
    // is the success expected here.
    if (git.exitCode() != 1) state.SkipWithError("git diff did not report a difference");
    benchmark::DoNotOptimize(git.readAllStandardOutput());
  }
}

void BM_DiffLines_2000x2000(benchmark::State& s) { runDiffLines(s, changedBlock()); }
void BM_GitDiffNoIndex_2000x2000(benchmark::State& s) { runGitDiff(s, changedBlock()); }
void BM_DiffLines_100kLines1Percent(benchmark::State& s) { runDiffLines(s, longFile()); }
void BM_GitDiffNoIndex_100kLines1Percent(benchmark::State& s) { runGitDiff(s, longFile()); }
// Wall time for both sides, because git's work happens in a child process whose CPU time isn't
// counted in this one's.
BENCHMARK(BM_DiffLines_2000x2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitDiffNoIndex_2000x2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffLines_100kLines1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitDiffNoIndex_100kLines1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();

// What "status --porcelain=v1 -b -uall -z" prints for 100,000 entries.
const QByteArray& largeStatus() {
  static const QByteArray out = [] {
    QByteArray o = QByteArray("## main...origin/main [ahead 3, behind 1]") + '\0';
    const char* codes[] = {" M", "M ", "MM", "A ", "??", " D", "R "};
    for (int i = 0; i < 100000; ++i) {
      const char* code = codes[i % 7];
      o += code;
      o += " src/module_" + QByteArray::number(i / 100) + "/file name " + QByteArray::number(i) + ".cpp";
      o += '\0';
      // With -z a rename takes two fields, the new path and then the old one. Entry 6, for
      // example, is followed by a separate field src/old_6.cpp, which the parser has to take as
      // part of the same entry.
      if (code[0] == 'R') o += "src/old_" + QByteArray::number(i) + ".cpp" + '\0';
    }
    return o;
  }();
  return out;
}

void BM_ParsePorcelainZ_100k(benchmark::State& state) {
  for (auto _ : state) {
    GitStatus s = parsePorcelainZ(largeStatus());
    if (s.changes.size() < 100000) state.SkipWithError("entries lost");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ParsePorcelainZ_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParsePorcelainText_100k(benchmark::State& state) {
  QByteArray text = largeStatus();
  // Done before the loop, as is the decoding, so only the parsing is timed.
  text.replace('\0', '\n');
  const QString t = QString::fromUtf8(text);
  for (auto _ : state) {
    GitStatus s = parsePorcelain(t);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ParsePorcelainText_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// 5,000 files of 40 KB (200 MB) in 50 folders, synced and untouched.
struct SyncedTree {
  // Declared before sync so that it is destroyed after it: the folder outlasts this reference to
  // the sync that works on it.
  QTemporaryDir dir;
  std::shared_ptr<GitHubSync> sync;
};

SyncedTree& syncedTree() {
  static SyncedTree tree = [] {
    SyncedTree t;
    SyncState state;
    state.repo = RepoRef{"o", "r", std::nullopt};
    state.branch = "main";
    state.commit = "c";
    state.tree = "t";
    QByteArray bytes(40 * 1024, 'x');
    for (int i = 0; i < 5000; ++i) {
      const QString rel = QStringLiteral("folder_%1/file_%2.bin").arg(i % 50).arg(i);
      const QString path = QDir(t.dir.path()).filePath(rel);
      QDir().mkpath(QFileInfo(path).path());
      // Puts the file's number over the first bytes, so each file has its own contents and
      // therefore its own blob id.
      memcpy(bytes.data(), &i, sizeof i);
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly)) std::abort();
      f.write(bytes);
      f.close();
      // Saved a while ago, as an untouched tree is.
      struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
      // Must follow close(), because flushing the buffered write would set the modification time
      // to now again.
      utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
      // The id is computed from the very bytes written, so a status has no change to report.
      // 100644 is git's mode for a regular, non-executable file.
      state.files.set(rel, SyncFile{blobId(bytes), "100644"});
    }
    t.sync = std::make_shared<GitHubSync>(std::make_shared<IoFs>(t.dir.path()), GitContext{}, state);
    return t;
  }();
  return tree;
}

void BM_SyncStatusFirstTime(benchmark::State& state) {
  SyncedTree& t = syncedTree();
  for (auto _ : state) {
    // A new object every turn, given the same recorded state but none of what t.sync has learned
    // about the files, so all 5,000 must be hashed; the check below holds it to that.
    GitHubSync fresh(std::make_shared<IoFs>(t.dir.path()), GitContext{}, t.sync->state());
    GitStatus s = QCoro::waitFor(fresh.status());
    if (!s.changes.isEmpty() || fresh.hashedLastTime() != 5000)
      state.SkipWithError("unexpected first status");
  }
}
BENCHMARK(BM_SyncStatusFirstTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SyncStatusSecondTime(benchmark::State& state) {
  SyncedTree& t = syncedTree();
  // An untimed first status on the shared object. Without it the first timed turn could have to
  // hash the files, and the check for zero hashed files would fail.
  QCoro::waitFor(t.sync->status());
  for (auto _ : state) {
    GitStatus s = QCoro::waitFor(t.sync->status());
    if (!s.changes.isEmpty() || t.sync->hashedLastTime() != 0) state.SkipWithError("files were hashed again");
  }
}
BENCHMARK(BM_SyncStatusSecondTime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
