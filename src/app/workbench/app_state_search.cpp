// The workspace search of the window model: the files are walked, read and
// matched on the event loop in slices of a few milliseconds, so the window
// keeps drawing and typing while it runs; hits show as they are found.
#include <QElapsedTimer>
#include <QPointer>
#include <optional>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
// Every file is searched, however many and however large: the walk is sliced, so the window keeps
// answering and the hits show as they come. Only the hits are bounded, and the view says so.
constexpr int kMaxHits = AppState::kSearchHitLimit;
constexpr int kSliceMs = 4;
// What one read of a large file takes in: a few milliseconds of matching.
constexpr qint64 kPieceBytes = 1024 * 1024;

// Hidden folders hold tools' state and copies (".git", ".cache", ...), not the project's text.
bool searchedFolder(const QString& name) { return !name.startsWith(u'.') && !WorkspaceFs::skipsFolder(name); }
}  // namespace

QCoro::Task<void> AppState::searchWorkspace(QString query, bool caseSensitive, bool regex) {
  const quint64 generation = ++searchGeneration_;
  searchHits.clear();
  searchStopped = false;
  if (!fs || query.isEmpty()) {
    searching = false;
    notify();
    co_return;
  }
  const std::optional<LineMatcher> matcher = LineMatcher::compile(query, caseSensitive, regex);
  if (!matcher) {
    searching = false;
    toast(AppLocalizations::current().thatIsntAValidRegularExpression());
    notify();
    co_return;
  }
  searching = true;
  notify();

  const std::shared_ptr<WorkspaceFs> from = fs;
  QPointer<AppState> self(this);
  // Only the newest search of this workspace writes the results.
  // A search whose workspace went ends there, without its hits.
  const auto stale = [&] {
    if (self && searchGeneration_ == generation && fs == from) return false;
    if (self && searchGeneration_ == generation) {
      searchHits.clear();
      searching = false;
      notify();
    }
    return true;
  };
  QElapsedTimer slice;
  slice.start();
  qsizetype shown = 0;

  struct Level {
    QList<FsEntry> entries;
    qsizetype next = 0;
    int depth = 0;
  };
  std::vector<Level> stack;
  try {
    QList<FsEntry> top = co_await from->list(from->root());
    if (stale()) co_return;
    stack.push_back({std::move(top), 0, 0});
  } catch (const std::exception&) {
    // An unreadable root lists as nothing.
  }
  // The file being read a piece at a time, if any: where its next piece starts and that piece's first line.
  struct Reading {
    QString path;
    qint64 offset = 0;
    int line = 1;
  };
  std::optional<Reading> reading;
  // One more than shown, to tell that the hits stopped there.
  const qsizetype limit = kMaxHits + 1;
  while ((reading || !stack.empty()) && searchHits.size() < limit) {
    if (reading) {
      TextPiece piece;
      try {
        piece = co_await from->readTextPiece(reading->path, reading->offset, kPieceBytes);
      } catch (const std::exception&) {
        piece = TextPiece{};  // binary, gone or unreadable
      }
      if (stale()) co_return;
      // A piece ends after a line feed; the empty line after it is the next piece's first.
      const bool wholeLines = !piece.end && piece.text.endsWith(u'\n');
      if (wholeLines) piece.text.chop(1);
      matcher->collect(reading->path, piece.text, searchHits, reading->line, limit, piece.decoded);
      if (piece.end) {
        reading.reset();
      } else {
        reading->line += int(piece.text.count(u'\n')) + (wholeLines ? 1 : 0);
        reading->offset = piece.next;
      }
    } else {
      Level& level = stack.back();
      if (level.next >= level.entries.size()) {
        stack.pop_back();
        continue;
      }
      const FsEntry entry = level.entries[level.next++];
      if (entry.isDir) {
        const int depth = level.depth + 1;
        if (depth >= WorkspaceFs::kWalkDepth || !searchedFolder(entry.name)) continue;
        QList<FsEntry> entries;
        try {
          entries = co_await from->list(entry.path);
        } catch (const std::exception&) {
        }
        if (stale()) co_return;
        stack.push_back({std::move(entries), 0, depth});
      } else if (!WorkspaceFs::skipsFile(entry.name)) {
        // An open tab is searched in its text as edited; a file on disk a piece
        // at a time, so that one of any size is searched and no read holds the window.
        if (const FileTab* tab = fileTabAt(entry.path))
          matcher->collect(entry.path, tab->controller->text(), searchHits, 1, limit);
        else
          reading = Reading{entry.path};
      }
    }
    if (slice.elapsed() >= kSliceMs) {
      if (searchHits.size() != shown) {
        shown = searchHits.size();
        notify();
      }
      co_await asynckit::nextLoopTurn();
      if (stale()) co_return;
      slice.restart();
    }
  }
  searchStopped = searchHits.size() > kMaxHits;
  if (searchStopped) searchHits.resize(kMaxHits);
  searching = false;
  notify();
}
