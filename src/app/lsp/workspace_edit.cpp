/*
 * Applies the edits language servers ask for, to open tabs through EditableDocuments and to other
 * files through the workspace's file system. applyWorkspaceEdit() first turns the whole answer
 * into text edits per file and a list of file operations, refusing it before anything changes if a
 * part is unacceptable. It then runs the creations, hands the text edits to applyDocumentEdits(),
 * and runs the renames and deletions last. Within one text, place() sorts the edits from the back,
 * and overlapping() and applyPlaced() both rely on that order. Paths are held to the workspace
 * root twice: by their text in pathInside() and by where links lead in staysOnDisk().
 */
#include "lsp/workspace_edit.h"

#include <QDir>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "core/log.h"
#include "core/user_error.h"
#include "l10n/gen/app_localizations.h"
#include "lsp/lsp_protocol.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"

EditableDocuments::~EditableDocuments() = default;
void EditableDocuments::moved(const QString&, const QString&) {}
void EditableDocuments::removed(const QString&) {}
// None means that nothing unsaved is in the way, so without an override deletions and overwriting
// renames are not held back.
std::optional<QString> EditableDocuments::unsavedTextAt(const QString&) const { return std::nullopt; }
void EditableDocuments::refused(const QString&) {}

namespace {

const QString kLspSource = QStringLiteral("lsp");

// The text form of "newText": a text as it is, a number or truth value written out.
QString newTextOf(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toDouble());
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // A missing "newText", null, an array or an object counts as empty text, which makes the edit a
  // deletion of its range.
  return {};
}

// Moves an offset that falls between the two halves of a surrogate pair back to the pair's start,
// so no edit leaves half a character. In "a", high, low, "b" the offset 2 becomes 1; the offsets 0
// and text.size() stay.
qsizetype characterStart(const QString& text, qsizetype offset) {
  if (offset > 0 && offset < text.size() && text.at(offset).isLowSurrogate() && text.at(offset - 1).isHighSurrogate())
    return offset - 1;
  return offset;
}

// One edit as offsets into the text before any edit of its batch was applied.
struct Placed {
  qsizetype start = 0;
  qsizetype end = 0;  // never before start
  // The end as the server gave it, possibly before `start`; used only for sorting.
  qsizetype rawEnd = 0;
  QString text;
  // Position among the edits kept, to settle ties between edits at the same place.
  int order = 0;
};

// The edits with their offsets, in the order they are applied: from the back.
QList<Placed> place(const QString& text, const QJsonArray& edits) {
  QList<Placed> placed;
  int order = 0;
  for (const QJsonValue& value : edits) {
    const QJsonObject edit = value.toObject();
    const QJsonValue range = edit.value(QLatin1String("range"));
    // An entry without a range has no place in the text; it is dropped and takes no order number.
    if (!range.isObject()) continue;
    const QJsonObject r = range.toObject();
    Placed p;
    p.start = characterStart(text, offsetOf(text, LspPosition::fromJson(r.value(QLatin1String("start")))));
    p.rawEnd = characterStart(text, offsetOf(text, LspPosition::fromJson(r.value(QLatin1String("end")))));
    // A reversed range becomes an insertion at its start.
    p.end = std::max(p.start, p.rawEnd);
    p.text = newTextOf(edit.value(QLatin1String("newText")));
    p.order = order++;
    placed.append(std::move(p));
  }
  // A later insert at the same place goes in first, so the earlier one ends up before it.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.start != b.start) return a.start > b.start;
    // At the same start the longer range is applied first. With an insertion at 3 and a
    // replacement of 3..5, the replacement is made, then the insertion lands in front of it.
    if (a.rawEnd != b.rawEnd) return a.rawEnd > b.rawEnd;
    // For "A" and then "B" both inserted at 3, "B" goes in first and "A" before it, which gives
    // "AB".
    return a.order > b.order;
  });
  return placed;
}

// Two edits that replace some of the same characters: a server's mistake.
bool overlapping(const QList<Placed>& placed) {
  for (qsizetype i = 1; i < placed.size(); ++i) {
    const Placed& later = placed[i - 1];  // further back in the text
    const Placed& earlier = placed[i];
    // Ranges that only touch are fine: 2..5 and 5..7 pass. An insertion at 4 within 2..6 counts as
    // an overlap, one at 2 or 6 doesn't.
    if (earlier.end > later.start && (earlier.start < later.start || later.end > later.start)) return true;
  }
  return false;
}

// Working from the back keeps the offsets of the edits still to come valid, since only text behind
// them has changed.
QString applyPlaced(QString text, const QList<Placed>& placed) {
  // An end is kept before text an edit further back already wrote.
  qsizetype limit = text.size();
  for (const Placed& p : placed) {
    // For 2..6 and 4..8, the second is replaced first and sets the limit to 4, so the first
    // replaces only 2..4. Since `start` never grows along the list, the length can't become
    // negative.
    const qsizetype end = std::min(p.end, limit);
    text.replace(p.start, end - p.start, p.text);
    limit = p.start;
  }
  return text;
}

// Fully encoded, so that a "#", "%" or space in a file name survives the strict parsing in
// pathInside().
QString localUri(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

// A scratch workspace has no links; a folder's are followed to where they lead.
bool staysOnDisk(const WorkspaceFs& fs, const QString& path, Reach reach) {
  return fs.isScratch() || landsInside(path, fs.root(), reach);
}

// Renames `from` onto the existing `to`. The old `to` steps aside under a free
// name beside it first and comes back when the rename fails, so a failure loses
// nothing; it is deleted once `from` stands in its place.
QCoro::Task<void> replaceByRename(WorkspaceFs& fs, QString from, QString to, AppLog& log) {
  const QString folder = fs.paths().dirname(to);
  const QString base = u'.' + fs.paths().basename(to) + QStringLiteral(".replaced");
  QString aside = fs.paths().join(folder, base);
  // Tries ".a.txt.replaced" for "a.txt", then ".a.txt.replaced-2", "-3" and so on until a name is
  // free.
  for (int n = 2;; ++n) {
    QCoro::Task<bool> checking = fs.exists(aside);
    if (!co_await std::move(checking)) break;
    aside = fs.paths().join(folder, base + u'-' + QString::number(n));
  }
  // An exception here passes straight to the caller; neither file has moved yet.
  QCoro::Task<void> stepping = fs.rename(to, aside);
  co_await std::move(stepping);
  // Kept for later because a `co_await` is not allowed inside a catch block.
  std::exception_ptr failure;
  try {
    QCoro::Task<void> moving = fs.rename(from, to);
    co_await std::move(moving);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      QCoro::Task<void> back = fs.rename(aside, to);
      co_await std::move(back);
    } catch (const std::exception& error) {
      // Only logged, with the name the old file is kept under; the caller still gets the first
      // error.
      log.error(kLspSource, QStringLiteral("Couldn't put back ") + to + QStringLiteral(", kept as ") + aside,
                ErrorValue(error));
    }
    std::rethrow_exception(failure);
  }
  try {
    QCoro::Task<void> clearing = fs.delete_(aside);
    co_await std::move(clearing);
  } catch (const std::exception& error) {
    // The rename itself has succeeded, so a leftover file is worth a warning and not a failure.
    log.warn(kLspSource, QStringLiteral("Couldn't delete ") + aside, ErrorValue(error));
  }
}

// Both paths must be cleaned already. The added "/" keeps "/work/app2" out of "/work/app"; a root
// of "/" has it already.
bool isInside(const QString& path, const QString& root) {
  if (path == root) return true;
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  return path.startsWith(prefix);
}

}  // namespace

// Unlike applyDocumentEdits(), this accepts overlapping edits and trims them as applyPlaced()
// does.
QString applyLspEdits(const QString& text, const QJsonArray& edits) { return applyPlaced(text, place(text, edits)); }

// The cleaned local path of a file URI, or none unless it lies in the root; the root itself counts
// as inside. This judges the text of the path only, so callers that touch the disk also need
// staysOnDisk().
std::optional<QString> pathInside(const QString& uri, const QString& root) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
  QUrl local = url;
  local.setHost(QString());  // "localhost" would read as a network share
  const QString raw = local.toLocalFile();
  // A percent-encoded zero byte is decoded by now and is refused, as is a path that isn't
  // absolute.
  if (!raw.startsWith(u'/') || raw.contains(QChar(0))) return std::nullopt;
  // Cleaned before the comparison: "/work/app/../x" starts with "/work/app/" but becomes
  // "/work/x", which is outside.
  const QString path = QDir::cleanPath(raw);
  const QString base = QDir::cleanPath(root);
  // cleanPath keeps a ".." that climbs above "/".
  if (path.split(u'/').contains(QLatin1String(".."))) return std::nullopt;
  if (!isInside(path, base)) return std::nullopt;
  return path;
}

// Changes all the documents or, as far as the texts can be put back, none. Every new text is
// worked out before the first is written, so a bad path, a stale basis or an overlap is refused
// with nothing changed. `documents` and `log` are held by reference and must live until the task
// ends.
QCoro::Task<bool> applyDocumentEdits(EditableDocuments& documents, QList<DocumentEdits> edits, AppLog& log,
                                     QString source) {
  const std::shared_ptr<WorkspaceFs> fs = documents.workspace();
  if (!fs) {
    log.warn(source, QStringLiteral("Couldn't apply edits: no folder is open"));
    co_return false;
  }
  struct Target {
    QString path;
    // Indexes into `edits`; one file may be named by several entries, which are applied in turn.
    QList<qsizetype> entries;
    std::optional<QString> read;  // the file's text, for a document without a tab
    QString before;
    QString after;
    // Settled when the new text is worked out; decides whether that text goes to the tab or to the
    // disk.
    bool open = false;
  };
  QList<Target> targets;
  QHash<QString, qsizetype> byPath;
  for (qsizetype i = 0; i < edits.size(); ++i) {
    const std::optional<QString> path = pathInside(edits[i].uri, fs->root());
    if (!path || !staysOnDisk(*fs, *path, Reach::write)) {
      log.warn(source, QStringLiteral("Couldn't change ") + edits[i].uri +
                           QStringLiteral(": it isn't a file of the open workspace"));
      co_return false;
    }
    // Looked up by cleaned path, so two spellings of one file's URI share a target and don't
    // overwrite each other's result.
    auto found = byPath.constFind(*path);
    if (found == byPath.cend()) {
      found = byPath.insert(*path, targets.size());
      targets.append(Target{*path, {}, std::nullopt, {}, {}, false});
    }
    targets[*found].entries.append(i);
  }

  for (Target& target : targets) {
    // The tab's text counts, not the file's, so there is nothing to read.
    if (documents.openText(target.path)) continue;
    try {
      QCoro::Task<QString> reading = fs->readText(target.path);
      target.read = co_await std::move(reading);
    } catch (const std::exception& error) {
      log.warn(source, QStringLiteral("Couldn't change ") + target.path, ErrorValue(error));
      co_return false;
    }
  }

  // From here to the tabs' new texts nothing waits, so no keystroke comes between.
  for (Target& target : targets) {
    // Asked again because the reads above had to wait. A tab opened meanwhile wins over the text
    // read from disk; one that closed leaves no text to work from.
    const std::optional<QString> open = documents.openText(target.path);
    target.open = open.has_value();
    if (open) {
      target.before = *open;
    } else if (target.read) {
      target.before = *target.read;
    } else {
      log.warn(source, QStringLiteral("Couldn't change ") + target.path + QStringLiteral(": its tab closed meanwhile"));
      co_return false;
    }
    QString text = target.before;
    for (const qsizetype i : target.entries) {
      const DocumentEdits& entry = edits[i];
      // Compared with the text before all entries, not with `text`, which earlier entries may have
      // changed already.
      if (entry.basis && *entry.basis != target.before) {
        log.warn(source, QStringLiteral("Couldn't change ") + target.path +
                             QStringLiteral(": it changed since the edit was made"));
        co_return false;
      }
      // The offsets of a second entry for the same file count in the text the first one left.
      const QList<Placed> placed = place(text, entry.edits);
      if (overlapping(placed)) {
        log.warn(source, QStringLiteral("Couldn't change ") + target.path + QStringLiteral(": the edits overlap"));
        co_return false;
      }
      text = applyPlaced(text, placed);
    }
    target.after = text;
  }
  // Tabs come before the files, whose writes wait and would give the user time to type.
  for (const Target& target : targets)
    if (target.open && target.after != target.before) documents.replaceOpenText(target.path, target.after);

  // Pointers into `targets`, valid because that list no longer grows.
  QList<const Target*> written;
  bool failed = false;
  for (const Target& target : targets) {
    if (target.open || target.after == target.before) continue;
    try {
      QCoro::Task<void> writing = fs->writeText(target.path, target.after);
      co_await std::move(writing);
      written.append(&target);
    } catch (const std::exception& error) {
      log.warn(source, QStringLiteral("Couldn't change ") + target.path, ErrorValue(error));
      failed = true;
    }
    if (failed) break;
  }
  if (!failed) co_return true;
  // Back to the texts they had, so a rename is never left half done.
  for (const Target* done : written) {
    try {
      QCoro::Task<void> restoring = fs->writeText(done->path, done->before);
      co_await std::move(restoring);
    } catch (const std::exception& again) {
      log.error(source, QStringLiteral("Couldn't put back ") + done->path, ErrorValue(again));
    }
  }
  // A tab closed in the meantime has no text to equal `after`, so it is left alone as well.
  for (const Target& tab : targets) {
    if (!tab.open || tab.after == tab.before) continue;
    // Only a tab nobody typed in since.
    if (documents.openText(tab.path) == tab.after) documents.replaceOpenText(tab.path, tab.before);
  }
  co_return false;
}

// Applies a server's workspace edit and tells whether all of it went through. Everything up to the
// `try` only collects and checks; a refusal there leaves the workspace as it was. Once operations
// run, a failure stops the rest, and the creations, renames and deletions already done stay.
// `documents` and `log` must outlive the task.
QCoro::Task<bool> applyWorkspaceEdit(EditableDocuments& documents, QJsonObject edit, WorkspaceEditContext context,
                                     AppLog& log) {
  const std::shared_ptr<WorkspaceFs> fs = documents.workspace();
  if (!fs) co_return false;
  const QString root = QDir::cleanPath(fs->root());
  const QString failed = QStringLiteral("Couldn't apply ") + context.label + QStringLiteral("'s edit");
  const auto refuse = [&](const QString& why) { log.warn(kLspSource, failed + QStringLiteral(": ") + why); };

  // Whatever the server's mapping says, nothing outside the root, on the disk
  // as in the text: a link inside may lead out.
  const auto map = [&](const QJsonValue& uri, Reach reach) -> std::optional<QString> {
    if (!uri.isString() || !context.pathOf) return std::nullopt;
    const std::optional<QString> path = context.pathOf(uri.toString());
    if (!path) return std::nullopt;
    // The mapped path goes back through pathInside() as a URI, which cleans it and holds it to the
    // root.
    std::optional<QString> inside = pathInside(localUri(*path), root);
    if (inside && !staysOnDisk(*fs, *inside, reach)) return std::nullopt;
    return inside;
  };

  QList<DocumentEdits> texts;
  QHash<QString, qsizetype> byPath;
  // The one entry for a path, created on first use with the text the request was based on, if
  // known. The reference is valid only until the next call, which may grow `texts`.
  const auto entryFor = [&](const QString& path) -> DocumentEdits& {
    auto found = byPath.constFind(path);
    if (found == byPath.cend()) {
      found = byPath.insert(path, texts.size());
      DocumentEdits entry{localUri(path), {}, std::nullopt};
      if (const auto basis = context.basis.constFind(path); basis != context.basis.cend()) entry.basis = *basis;
      texts.append(std::move(entry));
    }
    return texts[*found];
  };
  const auto append = [](DocumentEdits& entry, const QJsonValue& edits) {
    for (const QJsonValue& e : edits.toArray())
      if (e.isObject()) entry.edits.append(e);
  };

  // "changes" and "documentChanges" are both read; edits to the same file from the two end up in
  // one entry.
  const QJsonValue changes = edit.value(QLatin1String("changes"));
  if (changes.isObject()) {
    const QJsonObject byUri = changes.toObject();
    for (auto it = byUri.begin(); it != byUri.end(); ++it) {
      const std::optional<QString> path = map(it.key(), Reach::write);
      if (!path) {
        refuse(it.key() + QStringLiteral(" isn't a file of the workspace"));
        co_return false;
      }
      append(entryFor(*path), it.value());
    }
  }

  struct Operation {
    QString kind;
    QJsonObject json;
    QString path;  // "uri", or "oldUri" of a rename
    QString to;    // "newUri" of a rename
  };
  QList<Operation> operations;
  for (const QJsonValue& value : edit.value(QLatin1String("documentChanges")).toArray()) {
    if (!value.isObject()) continue;
    const QJsonObject change = value.toObject();
    const QJsonValue kind = change.value(QLatin1String("kind"));
    // An entry with a "kind" is a file operation, one without is a set of text edits. Unknown
    // kinds are skipped.
    if (kind.isString()) {
      Operation op{kind.toString(), change, {}, {}};
      const bool rename = op.kind == QLatin1String("rename");
      if (!rename && op.kind != QLatin1String("create") && op.kind != QLatin1String("delete")) continue;
      // A creation writes text at its path and is judged like a text edit; a rename or deletion
      // acts on the entry itself.
      const Reach reach = op.kind == QLatin1String("create") ? Reach::write : Reach::entry;
      const std::optional<QString> path = map(change.value(QLatin1String(rename ? "oldUri" : "uri")), reach);
      // For a creation or deletion `to` repeats the path, so later checks can look at both without
      // asking for the kind.
      const std::optional<QString> to = rename ? map(change.value(QLatin1String("newUri")), reach) : path;
      if (!path || !to) {
        refuse(QStringLiteral("a ") + op.kind + QStringLiteral(" outside the workspace"));
        co_return false;
      }
      // pathInside() lets the root itself through, so it has to be ruled out here.
      if ((op.kind != QLatin1String("create") && *path == root) || *to == root) {
        refuse(QStringLiteral("it would ") + op.kind + QStringLiteral(" the workspace folder itself"));
        co_return false;
      }
      op.path = *path;
      op.to = *to;
      operations.append(std::move(op));
      continue;
    }
    const QJsonObject document = change.value(QLatin1String("textDocument")).toObject();
    const std::optional<QString> path = map(document.value(QLatin1String("uri")), Reach::write);
    if (!path) {
      refuse(document.value(QLatin1String("uri")).toString() + QStringLiteral(" isn't a file of the workspace"));
      co_return false;
    }
    DocumentEdits& entry = entryFor(*path);
    const QJsonValue version = document.value(QLatin1String("version"));
    // A null or missing version makes no claim about the text and is not checked.
    if (version.isDouble()) {
      const std::optional<SentDocument> sent = context.sent ? context.sent(*path) : std::nullopt;
      if (!sent || double(sent->version) != version.toDouble()) {
        refuse(QStringLiteral("it was made for another version of ") + *path);
        co_return false;
      }
      // The text known from the request and the text sent under this version must agree, or the
      // offsets belong to another state.
      if (entry.basis && *entry.basis != sent->text) {
        refuse(*path + QStringLiteral(" changed since the request"));
        co_return false;
      }
      // Carried on as the basis, so applyDocumentEdits() refuses if the document has changed since
      // it was sent.
      entry.basis = sent->text;
    }
    append(entry, change.value(QLatin1String("edits")));
  }
  // Without edits a document needs neither reading nor a check of its basis.
  texts.removeIf([](const DocumentEdits& entry) { return entry.edits.isEmpty(); });

  // A missing option, or one that isn't a truth value, counts as false.
  const auto flag = [](const QJsonObject& op, const char* name) {
    return op.value(QLatin1String("options")).toObject().value(QLatin1String(name)).toBool(false);
  };
  // What a deletion or an overwriting rename would take from under a tab with
  // unsaved text: refused, and the person told; asked again as each runs.
  const auto takesUnsaved = [&](const Operation& op) {
    const bool replaces = op.kind == QLatin1String("rename") && flag(op.json, "overwrite");
    const bool deletes = op.kind == QLatin1String("delete");
    if (!replaces && !deletes) return false;
    // An overwriting rename endangers the text at its target; the source's own tab is told of its
    // new path through moved().
    const std::optional<QString> typed = documents.unsavedTextAt(replaces ? op.to : op.path);
    if (!typed) return false;
    refuse(*typed + QStringLiteral(" has unsaved changes in a tab"));
    documents.refused(
        AppLocalizations::current().wouldDeleteWithUnsavedChanges(context.label, fs->relative(*typed)));
    return true;
  };
  for (const Operation& op : operations)
    if (takesUnsaved(op)) co_return false;

  // An open document typed in since: refused now, before the creations.
  for (const DocumentEdits& entry : texts) {
    const std::optional<QString> path = pathInside(entry.uri, root);
    const std::optional<QString> open = path ? documents.openText(*path) : std::nullopt;
    // Covers open documents only; a closed one is compared with its basis once
    // applyDocumentEdits() has read it.
    if (entry.basis && open && *open != *entry.basis) {
      refuse(*path + QStringLiteral(" changed since the edit was made"));
      co_return false;
    }
  }

  // Judged again as each runs: an earlier rename may have put a link where a name was free.
  const auto leadsOut = [&](const Operation& op) {
    const Reach reach = op.kind == QLatin1String("create") ? Reach::write : Reach::entry;
    if (staysOnDisk(*fs, op.path, reach) && staysOnDisk(*fs, op.to, reach)) return false;
    refuse(op.path + QStringLiteral(" leads outside the workspace through a link"));
    return true;
  };
  try {
    // Creations get a pass of their own, ahead of the text edits, so that those can fill a file
    // made here.
    for (const Operation& op : operations) {
      if (op.kind != QLatin1String("create")) continue;
      if (leadsOut(op)) co_return false;
      QCoro::Task<bool> checking = fs->exists(op.path);
      // "overwrite" wins over "ignoreIfExists": with both set, an existing file is emptied by the
      // write below.
      if (co_await std::move(checking) && !flag(op.json, "overwrite")) {
        if (flag(op.json, "ignoreIfExists")) continue;
        refuse(op.path + QStringLiteral(" already exists"));
        co_return false;
      }
      QCoro::Task<void> writing = fs->writeText(op.path, QString());
      co_await std::move(writing);
    }

    if (!texts.isEmpty()) {
      QCoro::Task<bool> applying = applyDocumentEdits(documents, texts, log, kLspSource);
      if (!co_await std::move(applying)) {
        refuse(QStringLiteral("its text edits were not applied"));
        co_return false;
      }
    }

    // Runs after the text edits, which therefore address files by the names they had before any
    // rename.
    for (const Operation& op : operations) {
      if (op.kind != QLatin1String("create") && (leadsOut(op) || takesUnsaved(op))) co_return false;
      if (op.kind == QLatin1String("rename")) {
        // The source first: a rename of nothing must not cost the target.
        QCoro::Task<bool> there = fs->exists(op.path);
        if (!co_await std::move(there)) {
          refuse(op.path + QStringLiteral(" doesn't exist"));
          co_return false;
        }
        bool taken = false;
        // A rename onto its own path would find itself there, so it doesn't count as taken.
        if (op.to != op.path) {
          QCoro::Task<bool> checking = fs->exists(op.to);
          taken = co_await std::move(checking);
        }
        if (taken) {
          if (!flag(op.json, "overwrite")) {
            if (flag(op.json, "ignoreIfExists")) continue;
            refuse(op.to + QStringLiteral(" already exists"));
            co_return false;
          }
          QCoro::Task<void> replacing = replaceByRename(*fs, op.path, op.to, log);
          co_await std::move(replacing);
          // Reported before moved(), which brings the source to this same path.
          documents.removed(op.to);  // its tab held nothing unsaved
        } else {
          QCoro::Task<void> moving = fs->rename(op.path, op.to);
          co_await std::move(moving);
        }
        documents.moved(op.path, op.to);
      } else if (op.kind == QLatin1String("delete")) {
        QCoro::Task<bool> checking = fs->exists(op.path);
        if (!co_await std::move(checking)) {
          if (flag(op.json, "ignoreIfNotExists")) continue;
          refuse(op.path + QStringLiteral(" doesn't exist"));
          co_return false;
        }
        // exists() doesn't tell a file from a folder, so the parent is listed to find the entry's
        // kind. A file or an empty folder is then deleted; a folder with content needs
        // "recursive".
        if (!flag(op.json, "recursive")) {
          // A folder with something in it goes only when the server said so.
          const QString parent = fs->paths().dirname(op.path);
          QCoro::Task<QList<FsEntry>> listingParent = fs->list(parent);
          const QList<FsEntry> siblings = co_await std::move(listingParent);
          const auto self = std::find_if(siblings.begin(), siblings.end(),
                                         [&](const FsEntry& e) { return QDir::cleanPath(e.path) == op.path; });
          if (self != siblings.end() && self->isDir) {
            QCoro::Task<QList<FsEntry>> listing = fs->list(op.path);
            if (!(co_await std::move(listing)).isEmpty()) {
              refuse(op.path + QStringLiteral(" is a folder that isn't empty"));
              co_return false;
            }
          }
        }
        QCoro::Task<void> deleting = fs->delete_(op.path);
        co_await std::move(deleting);
        documents.removed(op.path);
      }
    }
  } catch (const std::exception& error) {
    // Errors thrown by the file system during the operations end here and become a plain false for
    // the caller.
    log.warn(kLspSource, failed, ErrorValue(error));
    co_return false;
  }
  co_return true;
}
