// Edits that language servers and the VS Code host send: open tabs take them
// in memory, other files of the workspace on disk.
#include <QPointer>

#include "asynckit/async.h"
#include "core/log.h"
#include "lsp/workspace_edit.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// Carries outside edits into the window: WindowDocuments answers applyDocumentEdits from the open
// tabs and hands the resulting changes to AppState. New text lands through replaceText, while
// moves and removals go on to followMove and followRemoval. The adapter holds nothing but a
// reference to AppState, which creates it on first use and owns it, so it sees the tabs as they
// are at each call.
class WindowDocuments : public EditableDocuments {
 public:
  explicit WindowDocuments(AppState& state) : state_(state) {}

  std::shared_ptr<WorkspaceFs> workspace() const override { return state_.fs; }

  std::optional<QString> openText(const QString& path) const override {
    const FileTab* tab = tabAt(path);
    if (!tab) return std::nullopt;
    return tab->controller->text();
  }

  void replaceOpenText(const QString& path, const QString& text) override {
    // A path without an open tab is passed over silently; callers tell the cases apart with
    // openText, which gives nullopt there.
    if (FileTab* tab = tabAt(path)) state_.replaceText(*tab, text);
  }

  void moved(const QString& from, const QString& to) override { state_.followMove(from, to); }
  void removed(const QString& path) override { state_.followRemoval(path); }
  std::optional<QString> unsavedTextAt(const QString& path) const override {
    return state_.unsavedTextAt(path);
  }
  void refused(const QString& notice) override { state_.toast(notice); }

 private:
  FileTab* tabAt(const QString& path) const {
    for (const auto& tab : state_.tabs)
      if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && file->path == path) return file;
    return nullptr;
  }
  AppState& state_;
};

}  // namespace

EditableDocuments& AppState::editableDocuments() {
  if (!documents_) documents_ = std::make_unique<WindowDocuments>(*this);
  return *documents_;
}

QCoro::Task<bool> AppState::applyEdits(QList<DocumentEdits> edits) {
  QCoro::Task<bool> applying = applyDocumentEdits(editableDocuments(), std::move(edits), log_, QStringLiteral("vscode"));
  co_return co_await std::move(applying);
}

void AppState::replaceText(FileTab& tab, const QString& text) {
  CodeController& editor = *tab.controller;
  // Equal text returns early, so an edit that changes nothing leaves the selection and the
  // editor's state alone.
  if (editor.text() == text) return;
  const TextSelection old = editor.selection();
  // Keeps the selection inside the new text: 10 to 14 becomes 10 to 12 when the text shrinks to 12
  // characters. Offsets are only limited, not shifted for text inserted before them.
  const auto clamp = [&](qsizetype offset) { return std::clamp<qsizetype>(offset, 0, text.size()); };
  editor.setValue(EditingValue{text, TextSelection{clamp(old.base), clamp(old.extent)}, TextRange{}});
}

void AppState::followMove(const QString& from, const QString& to) {
  pathMoved(from, to);
  refreshGitSoon();
  if (fs) asynckit::detach(refreshQuietly(fs->paths().dirname(from)), QStringLiteral("listing a folder after a move"));
  // The second folder is listed only when it differs: a rename inside one folder lists it once, a
  // move from a/x to b/x lists both a and b.
  if (fs && fs->paths().dirname(from) != fs->paths().dirname(to))
    asynckit::detach(refreshQuietly(fs->paths().dirname(to)), QStringLiteral("listing a folder after a move"));
}

void AppState::followRemoval(const QString& path) { removed(path); }

// Stops at the first unsaved tab under `path` in tab order and returns that file's own path, which
// can differ from the one asked about when `path` is a folder.
std::optional<QString> AppState::unsavedTextAt(const QString& path) const {
  for (const auto& tab : tabs) {
    const auto* file = dynamic_cast<const FileTab*>(tab.get());
    if (file && file->dirty() && isUnder(file->path, path)) return file->path;
  }
  return std::nullopt;
}
