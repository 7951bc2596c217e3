// The shared draft of the engine and the decisions on it.
#include <QPointer>

#include "agents/engine.h"
#include "agents/merge.h"
#include "git/diff.h"

namespace {
// Counts what a split at newlines would give, so "a\nb\n" counts as 3 lines; empty text counts as
// 0, which gives a new file no author slots.
int lineCount(const QString& text) { return text.isEmpty() ? 0 : int(text.count('\n')) + 1; }
}  // namespace

QCoro::Task<ProposedFilePtr> AgentEngine::draft(QString path) {
  if (const ProposedFilePtr* f = drafts_.find(path)) co_return *f;
  // The engine may be destroyed while this coroutine is suspended, so no member may be touched
  // after a co_await until the guard has been checked.
  QPointer<AgentEngine> guard(this);
  const std::optional<QString> disk = co_await functions_.read(path);
  if (!guard) co_return ProposedFilePtr();
  // Another write may have made it meanwhile.
  if (const ProposedFilePtr* f = drafts_.find(path)) co_return *f;
  auto file = std::make_shared<ProposedFile>();
  file->path = path;
  // A read without a value marks the file as new. A file that exists but is empty still has a
  // value, so it isn't new although its base is the same empty text.
  file->isNew = !disk;
  file->base = file->draft = disk.value_or(QString());
  for (int i = 0; i < lineCount(file->draft); ++i) file->lineAuthors.append(std::nullopt);
  drafts_.set(path, file);
  co_return file;
}

QCoro::Task<void> AgentEngine::reloadFromDisk(QStringList paths) {
  if (reloadTabs_) co_await reloadTabs_(paths);
}

QCoro::Task<ProposedFilePtr> AgentEngine::propose(QString path, QString text) {
  QPointer<AgentEngine> guard(this);
  ProposedFilePtr file = co_await draft(rel(path));
  if (!guard) co_return ProposedFilePtr();
  // The order matters: credit compares the new text with file->draft, so the old draft must still
  // be in place here.
  file->lineAuthors = credit(*file, text, velmoraAgent()->id).authors;
  file->draft = text;
  notify();
  co_return file;
}

// Walks the diff with two counters: old indexes the authors of the current draft, line counts
// lines of the new text. Going from "a\nb" to "a\nx\nb" keeps the authors of a and b, credits x to
// author and sets first and last to 2.
AgentEngine::Credit AgentEngine::credit(const ProposedFile& file, const QString& text,
                                        const QString& author) {
  Credit out;
  int old = 0;
  int line = 0;
  for (const DiffLine& d : diffLines(file.draft, text)) {
    if (d.op == DiffOp::same) {
      out.authors.append(old < file.lineAuthors.size() ? file.lineAuthors[old] : std::nullopt);
      ++old;
      ++line;
    } else if (d.op == DiffOp::added) {
      out.authors.append(author);
      ++line;
      // Positions count from 1. A change that only removes lines leaves first and last unset.
      if (!out.first) out.first = line;
      out.last = line;
    } else {
      ++old;
    }
  }
  return out;
}

void AgentEngine::finishDecision(const ProposedFilePtr& file) {
  // Compares the object and not just the path, so a newer draft of the same path stays in the map.
  if (const ProposedFilePtr* f = drafts_.find(file->path); f && *f == file) drafts_.remove(file->path);
  if (auto it = claims_.find(file->path); it != claims_.end())
    it->removeIf([](const LineClaim& c) { return c.session != QLatin1String("person"); });
  claimsChanged();
  // A session is done once no file in any change set of its transcript is pending, so an undecided
  // file of an earlier turn still holds it back.
  for (const auto& s : sessions_) {
    if (s->busy || s->status != QLatin1String("Waiting for review")) continue;
    bool pending = false;
    for (const AgentItemPtr& i : s->items)
      if (auto* c = dynamic_cast<AgentChangeSet*>(i.get()))
        for (const ProposedFilePtr& f : c->files)
          if (f->state == ChangeState::pending) pending = true;
    if (!pending) s->status = QStringLiteral("Done");
  }
  notify();
}

// Rejecting touches no file and goes straight to the state change. Accepting changes the state
// only after the write, so a conflict or a write that throws leaves the old state.
QCoro::Task<void> AgentEngine::decide(ProposedFilePtr file, ChangeState state, bool force) {
  QPointer<AgentEngine> guard(this);
  if (state == ChangeState::accepted) {
    const std::optional<QString> disk = co_await functions_.read(file->path);
    if (!guard) co_return;
    QString text = file->draft;
    // A file changed on disk since drafting merges; one made there since
    // (a new file) merges against nothing, so a different text conflicts.
    if (!force && disk && *disk != file->base) {
      const std::optional<QString> merged = merge3(file->base, *disk, file->draft);
      if (!merged) {
        file->conflict = true;
        notify();
        co_return;
      }
      text = *merged;
    }
    file->conflict = false;
    // Keeps the earliest text from before the first accepted part. If one hunk turned A into B and
    // this write makes it C, undo holds before A and after C.
    file->undo = ProposedUndo{file->undo ? file->undo->before : disk, text};
    co_await functions_.write(file->path, text);
    if (!guard) co_return;
  }
  file->state = state;
  finishDecision(file);
}

// The range from..to is half open and indexes the diff lines between base and draft, not lines of
// the file. A range that is empty or out of bounds changes nothing.
QCoro::Task<void> AgentEngine::decideHunk(ProposedFilePtr file, int from, int to, ChangeState state) {
  QPointer<AgentEngine> guard(this);
  const QList<DiffLine> diff = diffLines(file->base, file->draft);
  if (!(0 <= from && from < to && to <= diff.size())) co_return;
  QStringList built;
  QList<std::optional<QString>> authors;
  const bool accepting = state == ChangeState::accepted;
  for (int i = 0; i < diff.size(); ++i) {
    const DiffLine& d = diff[i];
    const bool in = i >= from && i < to;
    if (d.op == DiffOp::same) {
      built.append(d.text);
    } else if (accepting) {
      // Starts from the base and applies only the chosen lines: an added line stays inside the
      // range, a removed one stays outside it.
      if ((d.op == DiffOp::added) == in) built.append(d.text);
    } else {
      // Starts from the draft and takes the chosen lines back: a removed line returns inside the
      // range, an added one stays outside it.
      if ((d.op == DiffOp::removed) == in) built.append(d.text);
    }
    if (!accepting) {
      const bool kept = d.op == DiffOp::same || (d.op == DiffOp::removed) == in;
      if (!kept) continue;
      if (d.op == DiffOp::removed) {
        authors.append(std::nullopt);
      } else {
        // newLine counts from 1 and the author list from 0. Lines restored from the base get no
        // author above.
        const int at = d.newLine ? *d.newLine - 1 : -1;
        authors.append(at >= 0 && at < file->lineAuthors.size() ? file->lineAuthors[at] : std::nullopt);
      }
    }
  }
  const QString text = built.join('\n');
  if (accepting) {
    // The chosen range covered all that was left, so the whole file is decided.
    if (text == file->draft) {
      co_await decide(file, ChangeState::accepted);
      co_return;
    }
    const std::optional<QString> disk = co_await functions_.read(file->path);
    if (!guard) co_return;
    QString toWrite = text;
    if (disk && *disk != file->base) {
      const std::optional<QString> merged = merge3(file->base, *disk, text);
      if (!merged) {
        file->conflict = true;
        notify();
        co_return;
      }
      toWrite = *merged;
    }
    file->conflict = false;
    file->undo = ProposedUndo{file->undo ? file->undo->before : disk, toWrite};
    co_await functions_.write(file->path, toWrite);
    if (!guard) co_return;
    const QStringList paths{file->path};
    co_await reloadFromDisk(paths);
    if (!guard) co_return;
    // Later checks of the disk compare with what was just written, so this write isn't taken for a
    // change from outside.
    file->base = toWrite;
  } else {
    file->draft = text;
    file->lineAuthors = authors;
    if (file->draft == file->base) {
      // With nothing left to propose, the file counts as accepted if an earlier hunk was written,
      // which keeps its undo, and as rejected otherwise.
      co_await decide(file, file->undo ? ChangeState::accepted : ChangeState::rejected);
      co_return;
    }
  }
  notify();
}

QCoro::Task<bool> AgentEngine::undoDecision(ProposedFilePtr file) {
  QPointer<AgentEngine> guard(this);
  if (file->state == ChangeState::pending) co_return true;
  // Putting this file back would replace a newer draft of the same path, so the undo is refused.
  if (const ProposedFilePtr* other = drafts_.find(file->path); other && *other != file) co_return false;
  if (file->state == ChangeState::accepted && file->undo) {
    const ProposedUndo undo = *file->undo;
    const std::optional<QString> disk = co_await functions_.read(file->path);
    if (!guard) co_return false;
    // The decision created the file and it hasn't changed since, so undoing it means deleting it.
    if (!undo.before && disk == undo.after) {
      co_await functions_.delete_(file->path);
    } else {
      QString restore = undo.before.value_or(QString());
      if (disk != undo.after) {
        // Merges with the accepted text as the common ancestor, which takes the decision back
        // while keeping edits made on disk since. If they overlap, nothing is written.
        const std::optional<QString> merged =
            merge3(undo.after, disk.value_or(QString()), undo.before.value_or(QString()));
        if (!merged) co_return false;
        restore = *merged;
      }
      co_await functions_.write(file->path, restore);
    }
    if (!guard) co_return false;
    const QStringList paths{file->path};
    co_await reloadFromDisk(paths);
    if (!guard) co_return false;
    file->base = undo.before.value_or(QString());
  }
  file->state = ChangeState::pending;
  file->undo.reset();
  drafts_.set(file->path, file);
  notify();
  co_return true;
}
