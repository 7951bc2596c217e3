/*
 * Builds the command list of one window from what its host reports at that moment: the active
 * file, runners, formatters, extensions, themes, the account and more decide which entries exist
 * and how they read. Each entry carries an action that calls back into the host, so the list is a
 * snapshot to be built again when that state changes, and the host has to outlive it. The free
 * functions hold the rules for splitting typed arguments, naming recent folders, filling the keys
 * of extension conditions and placing a snippet.
 */
#include "ui/shell/commands.h"

#include <QRegularExpression>

#include "asynckit/async.h"
#include "l10n/l10n.h"
#include "state/settings.h"
#include "workspace/fs.h"

// Splits at white space, except inside double quotes, which are dropped: one two "three four"
// gives three arguments. There is no escape for a quote, and an unclosed one stays an ordinary
// character, so "ab c gives "ab and c.
QStringList splitArgs(const QString& text) {
  static const QRegularExpression word(QStringLiteral(R"re("([^"]*)"|(\S+))re"));
  QStringList out;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // Group 1 starts at -1 when the plain word matched. Testing its start instead of its text
    // keeps an empty pair of quotes as an empty argument.
    out.append(m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
  }
  return out;
}

// Gives the last part of the path, under either kind of slash: /home/work/app/ becomes app. A path
// with no parts, such as /, is shown whole, and an id like browser:notes becomes notes.
QString recentLabel(const QString& folderId) {
  if (folderId.startsWith(QStringLiteral("browser:"))) return folderId.mid(8);
  const QStringList parts =
      folderId.split(QRegularExpression(QStringLiteral(R"([/\\])")), Qt::SkipEmptyParts);
  return parts.isEmpty() ? folderId : parts.last();
}

namespace {
void setResourceKeys(WhenContext& c, const QString& path, const std::optional<QString>& languageId,
                     bool inWorkspace) {
  // The context may already hold the active file's language, which would otherwise stand for a
  // resource that has none.
  if (languageId) c.set("resourceLangId", *languageId);
  else c.remove("resourceLangId");
  const QString name = path.section(QRegularExpression(QStringLiteral(R"([/\\])")), -1);
  const qsizetype dot = name.lastIndexOf('.');
  c.set("resourceFilename", name);
  // A dot in first place starts a hidden file's name, not an extension: a.tar.gz gives .gz, while
  // .profile and Makefile give an empty string.
  c.set("resourceExtname", dot > 0 ? name.mid(dot) : QString());
  c.set("resourceScheme", QStringLiteral("file"));
  c.set("resourcePath", path);
  c.set("resource", path);
  if (inWorkspace) c.set("resourceDirname", PathRules().dirname(path));
  c.set("isFileSystemResource", true);
}
}  // namespace

// Fills the keys an extension's condition can ask about, from the active file and the workspace. A
// given focused replaces the question to the host, but without an active file the focus keys stay
// false whatever is passed.
WhenContext whenContext(const WorkbenchHost& host, std::optional<bool> focused) {
  const auto file = host.activeFile();
  const auto workspace = host.workspace();
  bool focus = false;
  if (file) focus = focused ? *focused : host.editorFocused(file->path);
  WhenContext c;
  // The system named is the one the program runs on.
  c.set("isMac", false);
  c.set("isWindows", false);
  c.set("isLinux", true);
  c.set("isWeb", false);
  c.set("workspaceFolderCount", workspace ? 1 : 0);
  c.set("workbenchState", workspace ? QStringLiteral("folder") : QStringLiteral("empty"));
  c.set("editorIsOpen", file.has_value());
  for (const char* key : {"editorFocus", "editorTextFocus", "textInputFocus", "inputFocus"})
    c.set(key, focus);
  c.set("editorReadonly", false);
  // A negative end means no selection and equal ends a bare caret: 4 and 4 gives false, 9 and 4
  // gives true.
  c.set("editorHasSelection", file && file->selectionStart >= 0 && file->selectionEnd >= 0 &&
                                  file->selectionStart != file->selectionEnd);
  c.set("editorHasMultipleSelections", false);
  if (!file) {
    c.set("isFileSystemResource", false);
    return c;
  }
  if (file->languageId) c.set("editorLangId", *file->languageId);
  setResourceKeys(c, file->path, file->languageId, workspace.has_value());
  c.set("activeEditor", QStringLiteral("workbench.editors.files.textFileEditor"));
  return c;
}

// Starts from the active file's context with focus off, then writes the resource keys over it, so
// these describe path while editorIsOpen, editorLangId and the selection keys still speak of the
// active file. With no file open, isFileSystemResource goes from false back to true.
WhenContext resourceWhenContext(const WorkbenchHost& host, const QString& path,
                                const std::optional<QString>& languageId, bool isFolder) {
  WhenContext c = whenContext(host, false);
  setResourceKeys(c, path, languageId, host.workspace().has_value());
  c.set("explorerResourceIsFolder", isFolder);
  return c;
}

// Replaces the selection with the snippet and gives the snippet's later lines the indent of the
// line it starts on. Take a text of two spaces and foo, both ends at 5, and a snippet of if:, a
// line break, two spaces and x, with its caret at 7: the second line gains two spaces, and the
// caret lands at 5 + 1 * 2 + 7 = 14, the end of the result.
SnippetEdit snippetInsertion(const QString& text, int selectionStart, int selectionEnd,
                             const ExpandedSnippet& snippet) {
  int start = selectionStart, end = selectionEnd;
  if (start < 0 || end < 0) start = end = int(text.size());
  if (start > end) std::swap(start, end);
  start = std::min(start, int(text.size()));
  end = std::min(end, int(text.size()));
  // The search runs from the character before start, so a line break at start itself isn't taken
  // for the line's beginning. Start 0 is set apart because QString reads a search position of -1
  // as the last character. With no break found, -1 + 1 gives 0.
  const int lineStart = start == 0 ? 0 : int(text.lastIndexOf('\n', start - 1)) + 1;
  int indentEnd = lineStart;
  while (indentEnd < text.size() && (text[indentEnd] == ' ' || text[indentEnd] == '\t')) ++indentEnd;
  const QString indent = text.mid(lineStart, indentEnd - lineStart);
  const int caret = std::clamp(snippet.caret, 0, int(snippet.text.size()));
  // Each line break ahead of the caret gains one indent below, so the breaks are counted in the
  // snippet's own text, where the caret offset still fits.
  const int linesBefore = int(snippet.text.left(caret).count('\n')) + 1;
  QString inserted = snippet.text;
  inserted.replace('\n', QStringLiteral("\n") + indent);
  return {text.left(start) + inserted + text.mid(end),
          start + (linesBefore - 1) * int(indent.size()) + caret};
}

void insertSnippet(WorkbenchHost& host, const SnippetInfo& snippet) {
  const auto file = host.activeFile();
  if (!file) return;
  const auto edit =
      snippetInsertion(file->text, file->selectionStart, file->selectionEnd, host.expandSnippet(snippet));
  host.setActiveText(edit.text, edit.caret);
  host.focusEditor(file->path);
}

namespace {

// The id is taken by value because the task is detached and may resume after the action that
// started it is gone.
QCoro::Task<void> chooseTheme(Settings* settings, QString id) {
  // Following the system would put its own theme back at once.
  auto follow = settings->setFollowSystemTheme(false);
  co_await follow;
  auto theme = settings->setThemeId(id);
  co_await theme;
}

void detachSetting(QCoro::Task<void> task) {
  asynckit::detach(std::move(task), QStringLiteral("changing a setting"));
}

// Collects the commands in the order they are added. It is a temporary, so the actions capture the
// host pointer and copies of ids, never this, which would dangle once workbenchCommands returns.
class Builder {
 public:
  explicit Builder(WorkbenchHost& host) : h(&host), l(AppLocalizations::current()) {}

  void add(QString id, QString title, QString shortcut, QString icon, std::function<void()> action) {
    out.push_back(
        Command{std::move(id), std::move(title), std::move(action), std::move(shortcut), std::move(icon)});
  }

  std::vector<Command> build();

 private:
  void prompts();
  void runners();
  void formatters();
  void extensionCommands();
  void recentFolders();
  void dockSides();
  void snippets();
  void themes();

  // Has to stay declared above file, whose initializer calls through it: members are set up in the
  // order of declaration.
  WorkbenchHost* h;
  const AppLocalizations& l;
  // Read once, so that formatters, snippets and the per-file capabilities are chosen for the same
  // file.
  std::optional<ActiveFileInfo> file = h->activeFile();
  std::vector<Command> out;
};

void Builder::prompts() {
  for (const auto& name : h->promptNames())
    add("prompt:" + name, "Ask: " + name, {}, "bookmark_border", [h = h, name] { h->runPrompt(name); });
}

void Builder::runners() {
  for (const auto& r : h->runnersForActive())
    add("runner:" + r.id, l.run3(r.label), {}, "play_arrow_outlined",
        [h = h, id = r.id] { h->runRunner(id); });
}

void Builder::formatters() {
  // Listed for the active file's language, or for no language when there is none; the action looks
  // again, as the file may have been closed since.
  for (const auto& f : h->formattersFor(file ? file->languageId : std::nullopt))
    add("fmt:" + f.id, l.format2(f.label), {}, "format_align_left", [h = h, id = f.id] {
      if (h->activeFile()) h->format(id);
    });
}

void Builder::extensionCommands() {
  const auto commands = h->extensionCommands();
  if (commands.isEmpty()) return;
  for (const auto& c : commands) {
    if (c.hidden) continue;
    // A condition that is absent or blank lets the command in. Others are tested as if the editor
    // had focus, so a command that needs only editorTextFocus is listed while a file is open,
    // wherever the focus really is.
    if (c.when && !c.when->trimmed().isEmpty() && !h->whenHolds(*c.when, whenContext(*h, true))) continue;
    const QString title = c.category.isEmpty() ? c.title : c.category + ": " + c.title;
    add("vscode:" + c.command, title, {}, "extension_outlined",
        [h = h, id = c.command] { h->runExtensionCommand(id, {}); });
  }
}

void Builder::recentFolders() {
  // Titles show only the last part of a path, so /a/app and /b/app read alike; the full id tells
  // them apart and is what gets opened.
  for (const auto& id : h->settings().recentFolders())
    add("recent:" + id, l.fileOpenRecent(recentLabel(id)), {}, "history",
        [h = h, id] { h->openFolderPath(id); });
}

void Builder::dockSides() {
  const struct {
    DockSide side;
    QString panel;
    const char* icon;
  } sides[] = {{DockSide::left, l.leftPanel(), "border_left"},
               {DockSide::right, l.rightPanel(), "border_right"},
               {DockSide::bottom, l.bottomPanel(), "border_bottom"}};
  for (const auto& s : sides)
    add("moveTo:" + dockSideName(s.side), l.viewMoveTabTo(s.panel), {}, s.icon,
        [h = h, side = s.side] { h->moveActiveItem(side); });
}

void Builder::snippets() {
  if (!file || !file->languageId) return;
  for (const auto& s : h->snippetsFor(*file->languageId)) {
    const QString prefix = s.prefix.isEmpty() ? QString() : "  (" + s.prefix + ")";
    add("snip:" + s.name, l.snippet(s.name, prefix), {}, "short_text", [h = h, s] { insertSnippet(*h, s); });
  }
}

void Builder::themes() {
  for (const auto& t : h->themes())
    add("theme:" + t.id, l.preferencesTheme(t.label), {}, "palette_outlined", [h = h, id = t.id] {
      asynckit::detach(chooseTheme(&h->settings(), id), QStringLiteral("choosing a theme"));
    });
}

std::vector<Command> Builder::build() {
  // Shadows the member, so that the [h] in the actions below copies a pointer instead of capturing
  // this.
  WorkbenchHost* const h = this->h;
  Settings& settings = h->settings();
  // Makes an action that reads the size when it runs, so that repeated runs add up: from 14 a step
  // of 1 asks for 15, and from 15 for 16.
  const auto fontSize = [h](double step) {
    return [h, step] { detachSetting(h->settings().setFontSize(h->settings().fontSize() + step)); };
  };

  prompts();
  add("projectMap", "Agents: Project map", {}, "account_tree_outlined",
      [h] { h->openPage(PageKind::projectMap); });
  add("prompts", "Agents: Prompt library", {}, "bookmarks_outlined", [h] { h->openPage(PageKind::prompts); });
  add("run", l.runRunCurrentFile(), "F5", "play_arrow_rounded", [h] { h->run(); });
  add("test", l.runTestCurrentFile(), "Ctrl F5", "science_outlined", [h] { h->run(QStringLiteral("test")); });
  runners();
  // The action runs after the builder is gone, so it looks its texts up afresh instead of using l.
  // Text that splits into nothing still leads to a run, with no arguments.
  add("runArgs", l.runRunWithArguments(), {}, "play_arrow_outlined", [h] {
    h->askText(AppLocalizations::current().arguments(), AppLocalizations::current().run(),
               QStringLiteral("one two \"three four\""),
               [h](const QString& text) { h->run(std::nullopt, splitArgs(text)); });
  });
  add("stop", l.runStop(), "Shift F5", "stop_rounded", [h] { h->stop(); });
  add("format", l.formatFormatDocument(), "Shift Alt F", "format_align_left", [h] {
    if (h->activeFile()) h->format();
  });
  formatters();
  add("definition", l.goToDefinition(), "F12", "call_made",
      [h] { h->editorAction(EditorAction::goToDefinition); });
  add("suggest", l.editorTriggerSuggest(), "Ctrl Space", "auto_awesome_outlined",
      [h] { h->editorAction(EditorAction::triggerSuggest); });
  add("hover", l.editorShowHover(), {}, "info_outline", [h] { h->editorAction(EditorAction::showHover); });
  add("lspRestart", l.languageServersRestart(), {}, "restart_alt", [h] { h->restartLanguageServers(); });
  add("save", l.fileSave(), "Ctrl S", "save_outlined", [h] {
    if (h->activeFile()) h->save();
  });
  add("saveAll", l.fileSaveAll(), "Ctrl Alt S", "save", [h] { h->saveAll(); });
  add("newFile", l.fileNewFile(), "Ctrl N", "note_add_outlined", [h] { h->newFile(); });
  add("openFile", l.fileOpenFile(), {}, "file_open_outlined", [h] { h->openFile(); });
  add("openFolder", l.fileOpenFolder(), "Ctrl O", "folder_open", [h] { h->openFolder(); });
  add("clone", l.gitCloneFromGithub(), {}, "download_outlined", [h] { h->clone(); });
  extensionCommands();
  // Each capability is read for the file active now, and its action keeps that file.
  if (file && h->canCodeAction(file->path)) {
    const QString path = file->path;
    add("quickFix", l.quickFix(), "Ctrl .", "lightbulb_outline", [h, path] { h->quickFix(path); });
    add("fixAll", l.fixAllAutoFixableProblems(), {}, "auto_fix_high_outlined",
        [h, path] { h->sourceAction(path, QStringLiteral("source.fixAll")); });
    add("organizeImports", l.organizeImports(), "Shift Alt O", "sort",
        [h, path] { h->sourceAction(path, QStringLiteral("source.organizeImports")); });
  }
  if (file && h->canRename(file->path))
    add("renameSymbol", l.renameSymbol(), "F2", "drive_file_rename_outline",
        [h, path = file->path] { h->renameSymbol(path); });
  if (file && h->canFindReferences(file->path))
    add("findReferences", l.findAllReferences(), "Shift F12", "manage_search",
        [h, path = file->path] { h->findReferences(path); });
  if (h->hasCodeExtensions())
    add("vscodeRestart", l.restartVsCodeExtensions(), {}, "restart_alt",
        [h] { h->restartLanguageServers(); });
  recentFolders();
  add("scm", l.viewSourceControl(), "Ctrl Shift G", "call_split", [h] { h->toggleView(ViewIds::git); });
  if (h->hasGitBackend()) {
    add("gitPull", l.gitPull(), {}, "cloud_download_outlined", [h] { h->gitPull(); });
    // A backend whose commits publish has nothing to push.
    if (!h->gitCommitPublishes())
      add("gitPush", l.gitPush(), {}, "cloud_upload_outlined", [h] { h->gitPush(); });
    add("gitRefresh", l.gitRefresh(), {}, "refresh", [h] { h->gitRefresh(); });
  }
  if (h->githubSignedIn())
    add("ghSignOut", l.githubSignOut(settings.githubLogin()), {}, "logout", [h] { h->githubSignOut(); });
  else
    add("ghSignIn", l.githubSignIn(), {}, "login", [h] { h->githubSignIn(); });
  add("browser", l.fileOpenScratchWorkspace(), {}, "public", [h] { h->openScratchWorkspace(); });
  add("close", l.viewCloseTab(), "Ctrl W", "close", [h] { h->closeActiveTab(); });
  add("window", l.viewOpenInNewWindow(), "Ctrl Shift N", "open_in_new", [h] {
    // Read when the command runs. A scratch workspace has a root but no real folder, so the new
    // window is given no folder instead of that root.
    const auto workspace = h->workspace();
    h->openWindow(workspace && workspace->realFolder ? std::optional<QString>(workspace->root)
                                                     : std::nullopt);
  });
  add("sidebar", l.viewToggleLeftPanel(), "Ctrl B", "border_left", [h] { h->toggleSide(DockSide::left); });
  add("rightPanel", l.viewToggleRightPanel(), "Ctrl Alt B", "border_right",
      [h] { h->toggleSide(DockSide::right); });
  add("panel", l.viewToggleBottomPanel(), "Ctrl J", "border_bottom",
      [h] { h->toggleSide(DockSide::bottom); });
  add("collapsePanel", l.viewCollapseOrExpandPanel(), "Ctrl Shift J", "unfold_less_rounded",
      [h] { h->toggleCollapsedFocused(); });
  add("explorer", l.viewExplorer(), "Ctrl Shift E", "description_outlined",
      [h] { h->toggleView(ViewIds::explorer); });
  add("search", l.viewSearchInFiles(), "Ctrl Shift F", "search", [h] { h->toggleView(ViewIds::search); });
  add("runView", l.viewRun(), {}, "play_circle_outline", [h] { h->toggleView(ViewIds::run); });
  add("extensions", l.viewExtensions(), "Ctrl Shift X", "extension_outlined",
      [h] { h->toggleView(ViewIds::extensions); });
  add("output", l.viewOutput(), {}, "notes", [h] { h->revealView(ViewIds::output, true); });
  add("problems", l.viewProblems(), {}, "error_outline", [h] { h->revealView(ViewIds::problems, true); });
  add("logs", l.viewLogs(), {}, "receipt_long_outlined", [h] { h->revealView(ViewIds::logs, true); });
  add("copyLogs", l.developerCopyLogs(), {}, "content_copy_rounded", [h] { h->copyLogs(); });
  add("splitRight", l.viewSplitEditorRight(), "Ctrl \\", "vertical_split_outlined",
      [h] { h->splitActive(DropEdge::right); });
  add("splitDown", l.viewSplitEditorDown(), {}, "horizontal_split_outlined",
      [h] { h->splitActive(DropEdge::bottom); });
  add("joinEditors", l.viewJoinAllEditors(), {}, "call_merge", [h] { h->joinEditors(); });
  dockSides();
  add("moveToEditor", l.viewMoveTabToEditorArea(), {}, "tab_outlined",
      [h] { h->moveActiveItem(std::nullopt); });
  if (h->multiWindow()) {
    add("popOut", l.viewOpenTabInNewWindow(), {}, "open_in_new", [h] { h->popOutActiveItem(); });
    add("dockWindows", l.viewMoveAllWindowsBackTo(), {}, "move_down", [h] { h->dockAllWindows(); });
  }
  add("resetLayout", l.viewResetLayout(), {}, "restart_alt", [h] { h->resetLayout(); });
  add("terminal", l.viewToggleTerminal(), "Ctrl `", "terminal", [h] { h->toggleTerminal(); });
  add("newTerminal", l.terminalNewTerminal(), "Ctrl Shift `", "add", [h] { h->newTerminal(); });
  // Asked at build time: a list built before a terminal became active lacks these two.
  if (h->terminalActive()) {
    add("killTerminal", l.terminalKillTheActiveTerminal(), {}, "delete_outline", [h] { h->killTerminal(); });
    add("clearTerminal", l.terminalClear(), {}, "cleaning_services_outlined", [h] { h->clearTerminal(); });
  }
  // The present value is read inside the action; taken at build time, a second run would set the
  // same value again instead of flipping it back.
  add("wrap", l.viewToggleWordWrap(), "Alt Z", "wrap_text",
      [h] { detachSetting(h->settings().setWordWrap(!h->settings().wordWrap())); });
  add("minimap", l.viewToggleMinimap(), {}, "map_outlined",
      [h] { detachSetting(h->settings().setMinimap(!h->settings().minimap())); });
  add("zoomIn", l.viewBiggerText(), "Ctrl =", "zoom_in", fontSize(1));
  add("zoomOut", l.viewSmallerText(), "Ctrl -", "zoom_out", fontSize(-1));
  add("find", l.editFind(), "Ctrl F", "find_in_page_outlined", [h] { h->setFindOpen(true); });
  add("goto", l.editGoToLine(), "Ctrl G", "format_list_numbered", [h] { h->palette(QStringLiteral(":")); });
  add("comment", l.editToggleLineComment(), "Ctrl /", "code", [h] { h->editLines(LineEdit::toggleComment); });
  add("dup", l.editDuplicateLine(), QStringLiteral("Shift Alt \u2193"), "copy_all",
      [h] { h->editLines(LineEdit::duplicate); });
  add("del", l.editDeleteLine(), "Ctrl Shift K", "delete_outline", [h] { h->editLines(LineEdit::delete_); });
  snippets();
  add("installExt", l.extensionsInstallFromALinkFile(), {}, "add_box_outlined",
      [h] { h->installExtension(); });
  if (const auto user = h->accountUser()) {
    add("signOut", l.accountSignOut(*user), {}, "logout", [h] { h->accountSignOut(); });
  } else {
    add("signIn", l.accountSignInWithTesselo(), {}, "login", [h] { h->accountSignIn(false); });
    add("signInCode", l.accountSignInWithACode(), {}, "pin_outlined", [h] { h->accountSignIn(true); });
  }
  if (h->accountUser()) {
    add("runners.add", l.runnersAddARunner(), {}, "dns_outlined", [h] { h->addRunner(); });
    add("runners.invite", l.runnersUseAnInvite(), {}, "group_add_outlined", [h] { h->useInvite(); });
  }
  add("settings", l.preferencesSettings(), "Ctrl ,", "settings_outlined",
      [h] { h->openPage(PageKind::settings); });
  themes();
  add("update", l.velmoraCheckForUpdates(), {}, "system_update_alt", [h] { h->checkForUpdates(); });
  // The title depends on the update found at build time: with an installer name it speaks of a
  // restart, without one only of a download. The action is the same call either way.
  if (const std::optional<UpdateInfo> update = h->installableUpdate())
    add("updateInstall", update->installerName ? l.updateAndRestart() : l.download(), {}, "restart_alt",
        [h] { h->installUpdate(); });
  add("welcome", l.velmoraWelcome(), {}, "home_outlined", [h] { h->openPage(PageKind::welcome); });
  // out is a member, so a plain return would copy it. The move gives its contents away, so a
  // builder serves a single build.
  return std::move(out);
}

}  // namespace

std::vector<Command> workbenchCommands(WorkbenchHost& host) { return Builder(host).build(); }
