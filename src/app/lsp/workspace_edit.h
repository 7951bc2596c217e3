#pragma once
// Edits from language servers: text edits of one document, and workspace edits
// that change several documents and create, rename or delete files and folders.
// Open tabs take their edits in memory, other documents on disk; nothing lands
// outside the workspace root or on a text the edits were not made for.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppLog;
class WorkspaceFs;

// The text after the edits, every range read in `text` as given. Edits without
// a range object are passed over; an end before its start inserts at the start;
// inserts at one place keep their list order. A position inside a surrogate
// pair counts as the pair's start, so no character is ever cut in half.
QString applyLspEdits(const QString& text, const QJsonArray& edits);

// One document's text edits, as the window's edit hook takes them.
struct DocumentEdits {
  QString uri;  // a local file URI
  QJsonArray edits;
  // The text the edits were computed on, when known (the text sent with the
  // version they name, or with the request): a document holding any other
  // text takes none of them, since their offsets no longer fit.
  std::optional<QString> basis;
};

// What edits reach: the open workspace's files, and the open tabs, whose text
// in memory stands for their file. The caller keeps it alive while an apply runs.
class EditableDocuments {
 public:
  virtual ~EditableDocuments();
  // None while no workspace is open.
  virtual std::shared_ptr<WorkspaceFs> workspace() const = 0;
  // The text of the open tab with exactly this path; none without one.
  virtual std::optional<QString> openText(const QString& path) const = 0;
  // Puts a text into that tab; it becomes dirty, nothing is saved.
  virtual void replaceOpenText(const QString& path, const QString& text) = 0;
  // A workspace edit moved or deleted a file or folder: tabs follow it.
  virtual void moved(const QString& from, const QString& to);
  virtual void removed(const QString& path);
  // The file of an open tab that holds unsaved text: this file, or one below
  // this folder; none when there is no such tab.
  virtual std::optional<QString> unsavedTextAt(const QString& path) const;
  // An edit refused for the person's sake: shown to them.
  virtual void refused(const QString& notice);
};

// The path of a "file:" URI when it is the root or lies inside it (whole
// segments, after "." and ".." are resolved); none for anything else.
std::optional<QString> pathInside(const QString& uri, const QString& root);

// Applies every document's edits: to its open tab, else to its file. Every URI
// is converted and every file read before anything changes, so a URI that is
// not a file inside the workspace, a failed read or a document that no longer
// holds its basis answers false with nothing changed. A write that fails puts
// back what was written before it and answers false. Failures are logged.
QCoro::Task<bool> applyDocumentEdits(EditableDocuments& documents, QList<DocumentEdits> edits, AppLog& log,
                                     QString source);

// What a server told of an open document: the version and text last sent.
struct SentDocument {
  qint64 version = 0;
  QString text;
};

struct WorkspaceEditContext {
  QString label;  // the server's, for the log
  // The local path of a URI as this server names it; none for a URI that is
  // no file of the workspace.
  std::function<std::optional<QString>(const QString& uri)> pathOf;
  // What was last sent to this server for a path; none when it does not hold it open.
  std::function<std::optional<SentDocument>(const QString& path)> sent;
  // The texts a request was made on, by path: edits for them apply only while
  // the documents still hold those texts.
  QHash<QString, QString> basis;
};

// Applies a workspace edit: creations first, then the text edits of every
// document in one go, then renames and deletions, in their order. Before
// anything changes, false answers a URI outside the workspace, a rename or
// deletion of the root, a document edit whose version is not the one sent or
// whose document changed since, and a deletion or an overwriting rename of a
// file whose tab holds unsaved text (told to the person too). Later failures are logged ("Couldn't apply
// <label>'s edit") and answer false; operations already done stay done.
QCoro::Task<bool> applyWorkspaceEdit(EditableDocuments& documents, QJsonObject edit, WorkspaceEditContext context,
                                     AppLog& log);
