/*
 * Replaces a window model's services with objects a test can script and inspect. Calls made by the
 * model are appended to public lists, and answers come from public fields the test sets
 * beforehand. The account and runner fakes store a new state and then notify, so a test drives the
 * model by changing them. Two fakes answer after a loop turn and share an alive flag with their
 * pending coroutines, which may resume after the fake is destroyed.
 */
#pragma once
// Small stand-ins for the services a window model reaches: a language-server
// manager and a terminal manager that record what they are told, a GitHub sign-in, git
// lookups that take a loop turn, and an account with its runners.
#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <stdexcept>

#include "account/account_service.h"
#include "extensions/extension_host.h"
#include "git/git_backend.h"
#include "git/github.h"
#include "git/github_account.h"
#include "lsp/lsp_manager.h"
#include "remote/runner_service.h"
#include "terminal/terminal_manager.h"

// Requests are answered from the fields below, mostly without looking at the path, text or offset
// given. The can... methods read the same fields where there is an answer to script, so setting
// one field both offers a feature and supplies its result.
class FakeLspManager : public LspManager {
 public:
  // One opened() call. The text is kept as the function that was passed, so a test calling it gets
  // what the function returns then, not a copy made at opening.
  struct Opened {
    QString path;
    std::optional<QString> languageId;
    std::function<QString()> text;
    int stopsBefore = 0;  // how many stopAll() calls had finished when it was told
  };
  void opened(const QString& path, const std::optional<QString>& languageId,
              std::function<QString()> text) override {
    // stopsDone is read at the call: a file opened while the first stopAll() is still waiting gets
    // 0, and one opened after it has finished gets 1. This lets a test prove that a restart waited
    // for the stop.
    openedFiles.append({path, languageId, std::move(text), stopsDone});
  }
  void closed(const QString& path) override { closedPaths.append(path); }
  void changed(const QString& path) override { changedPaths.append(path); }
  void saved(const QString& path) override { savedPaths.append(path); }
  // Finishes a loop turn later, as a real shutdown does.
  QCoro::Task<void> stopAll() override;
  void vscodeThemeChanged(bool dark) override { themeKinds.append(dark); }
  void vscodeEditorChanged(const std::optional<JsonNode>& editor) override { editors.append(editor); }
  void vscodeSettingsChanged(const JsonNode& settings) override { vscodeSettingsSent.append(settings); }
  // Records the command; throws `commandFailure` when set.
  QCoro::Task<JsonNode> runVsCodeCommand(QString command, JsonNode arguments, std::optional<JsonNode> editor) override {
    // Appended before the failure check, so a command that fails is in the list as well.
    vscodeCommands.append({command, arguments, editor});
    if (commandFailure) throw std::runtime_error(commandFailure->toStdString());
    co_return JsonNode();
  }
  // A path without an entry gives an empty list.
  QList<LspDiagnostic> diagnosticsFor(const QString& path) const override { return diagnostics.value(path); }
  QList<Problem> problems() const override { return {}; }
  QStringList running() const override { return runningServers; }
  // No server answers anything here.
  QCoro::Task<LspCompletions> complete(QString, QString, qsizetype, std::optional<QString>) override {
    // Counts the request although the answer is empty. With completes set, a test can see whether
    // the model asked at all.
    ++completionsAsked;
    co_return LspCompletions();
  }
  QCoro::Task<std::optional<QString>> hover(QString, QString, qsizetype) override {
    ++hoversAsked;
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(QString, QString, qsizetype, bool,
                                                          std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<DefinitionTarget>> definition(QString, QString, qsizetype) override {
    std::optional<DefinitionTarget> copy = definitionTarget;  // GCC 12 would move from the member
    co_return copy;
  }
  QCoro::Task<QList<LspReference>> references(QString, QString, qsizetype) override {
    // The local copy leaves the member filled, so a second request gets the same references.
    QList<LspReference> copy = referencesFound;
    co_return copy;
  }
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens(QString, QString) override { co_return std::nullopt; }
  // Throws `failure` when set; else gives `renameTarget`.
  QCoro::Task<std::optional<RenameTarget>> prepareRename(QString, QString, qsizetype) override {
    // Tested before renameTarget is used: with both set, canRename() still says true and this
    // throws, which is how a test gets a rename that is offered and then refused.
    if (failure) throw std::runtime_error(failure->toStdString());
    std::optional<RenameTarget> copy = renameTarget;
    co_return copy;
  }
  QCoro::Task<bool> rename(QString, QString, qsizetype, QString newName) override {
    // The name is recorded even when renameResult is false, so an entry here means that a rename
    // was asked for, not that it succeeded.
    renamedTo.append(newName);
    co_return renameResult;
  }
  QCoro::Task<QList<LspCodeAction>> codeActions(QString, QString, qsizetype start, qsizetype end,
                                                std::optional<QStringList> only) override {
    // Keeps the range and the filter of kinds, while the answer is the whole of actions whatever
    // the filter says. A test of filtering must look at the request.
    actionRequests.append({start, end, only});
    QList<LspCodeAction> copy = actions;
    co_return copy;
  }
  QCoro::Task<bool> applyCodeAction(LspCodeAction action) override {
    if (failure) throw std::runtime_error(failure->toStdString());
    // Reached only without a failure, so a throwing call leaves no title. A call that answers
    // false through applyResult does leave one.
    applied.append(action.title);
    co_return applyResult;
  }
  QCoro::Task<std::optional<QJsonArray>> formatEdits(QString, int) override {
    // No value means no formatter, and canFormat() then says false. An empty array is a value:
    // formatting is offered and yields no edits.
    std::optional<QJsonArray> copy = formatting;
    co_return copy;
  }
  bool canCodeAction(const QString&) const override { return !actions.isEmpty(); }
  bool canFormat(const QString&) const override { return formatting.has_value(); }
  bool canRename(const QString&) const override { return renameTarget.has_value(); }
  bool canComplete(const QString&) const override { return completes; }
  bool canSignatureHelp(const QString&) const override { return false; }
  // Either field is enough. With definitions set and no target, the feature is offered but
  // definition() finds nothing, which is the case of a symbol without a known definition.
  bool canFindDefinition(const QString&) const override { return definitions || definitionTarget.has_value(); }
  bool canFindReferences(const QString&) const override { return false; }
  bool canColour(const QString&) const override { return false; }
  QSet<QString> triggerCharacters(const QString&) const override { return {}; }
  QSet<QString> signatureTriggerCharacters(const QString&) const override { return {}; }
  std::optional<DefinitionTarget> definitionTarget;  // what definition() gives
  bool definitions = false;                          // offered even without a target
  bool completes = false;
  QStringList runningServers;
  int completionsAsked = 0, hoversAsked = 0;
  QList<LspReference> referencesFound;
  std::optional<RenameTarget> renameTarget;
  bool renameResult = true;
  QStringList renamedTo;
  QList<LspCodeAction> actions;
  // One codeActions() call: the offsets and the optional list of kinds as they were passed.
  struct ActionRequest {
    qsizetype start = 0;
    qsizetype end = 0;
    std::optional<QStringList> only;
  };
  QList<ActionRequest> actionRequests;
  bool applyResult = true;
  QStringList applied;
  // Stays set until the test clears it, so later calls throw too. runVsCodeCommand() has its own
  // field, commandFailure.
  std::optional<QString> failure;  // what prepareRename and applyCodeAction throw
  std::optional<QJsonArray> formatting;
  QHash<QString, QList<LspDiagnostic>> diagnostics;  // what diagnosticsFor gives
  QList<Opened> openedFiles;
  QStringList closedPaths;
  QStringList changedPaths;
  QStringList savedPaths;
  QList<bool> themeKinds;
  QList<std::optional<JsonNode>> editors;
  QList<JsonNode> vscodeSettingsSent;
  // One runVsCodeCommand() call. An editor without a value means that the caller passed none.
  struct VsCodeCommandRun {
    QString command;
    JsonNode arguments;
    std::optional<JsonNode> editor;
  };
  QList<VsCodeCommandRun> vscodeCommands;
  std::optional<QString> commandFailure;
  // Raised by stopAll() after its loop turn, so it counts finished stops, not requested ones.
  int stopsDone = 0;
  // Writes through the shared pointer, so a stopAll() still waiting sees false in its own copy and
  // leaves the destroyed counter alone.
  ~FakeLspManager() override { *alive_ = false; }

 private:
  // Must stay shared and not become a plain bool: a resumed coroutine has to read it after this
  // object is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Hands the model a manager it owns while the test keeps the fake.
class LspManagerRef : public LspManager {
 public:
  // Keeps only a reference, so the target must outlive this object and the model that owns it.
  explicit LspManagerRef(LspManager& target) : target_(target) {}
  void opened(const QString& path, const std::optional<QString>& languageId,
              std::function<QString()> text) override {
    target_.opened(path, languageId, std::move(text));
  }
  void closed(const QString& path) override { target_.closed(path); }
  void changed(const QString& path) override { target_.changed(path); }
  void saved(const QString& path) override { target_.saved(path); }
  // Hands back the target's own task, adding no coroutine and no extra loop turn, so the timing is
  // that of the target.
  QCoro::Task<void> stopAll() override { return target_.stopAll(); }
  void vscodeThemeChanged(bool dark) override { target_.vscodeThemeChanged(dark); }
  // Forwarded although FakeLspManager leaves it to the base class. Without this, a target that
  // does override it would be bypassed, since the call would end in this object's base. The same
  // holds for the log calls and problemCount().
  QCoro::Task<bool> startVsCodeHost() override { return target_.startVsCodeHost(); }
  QCoro::Task<JsonNode> runVsCodeCommand(QString command, JsonNode arguments, std::optional<JsonNode> editor) override {
    return target_.runVsCodeCommand(std::move(command), std::move(arguments), std::move(editor));
  }
  void vscodeEditorChanged(const std::optional<JsonNode>& editor) override { target_.vscodeEditorChanged(editor); }
  void vscodeSettingsChanged(const JsonNode& settings) override { target_.vscodeSettingsChanged(settings); }
  void logToVsCodeHost(const QString& source, const QString& text) override { target_.logToVsCodeHost(source, text); }
  void showVsCodeHostLog() override { target_.showVsCodeHostLog(); }
  QList<LspDiagnostic> diagnosticsFor(const QString& path) const override { return target_.diagnosticsFor(path); }
  QList<Problem> problems() const override { return target_.problems(); }
  int problemCount() const override { return target_.problemCount(); }
  QStringList running() const override { return target_.running(); }
  QCoro::Task<LspCompletions> complete(QString p, QString t, qsizetype o, std::optional<QString> c) override {
    return target_.complete(p, t, o, c);
  }
  QCoro::Task<std::optional<QString>> hover(QString p, QString t, qsizetype o) override { return target_.hover(p, t, o); }
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(QString p, QString t, qsizetype o, bool r,
                                                          std::optional<QString> c) override {
    return target_.signatureHelp(p, t, o, r, c);
  }
  QCoro::Task<std::optional<DefinitionTarget>> definition(QString p, QString t, qsizetype o) override {
    return target_.definition(p, t, o);
  }
  QCoro::Task<QList<LspReference>> references(QString p, QString t, qsizetype o) override {
    return target_.references(p, t, o);
  }
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens(QString p, QString t) override {
    return target_.semanticTokens(p, t);
  }
  QCoro::Task<std::optional<RenameTarget>> prepareRename(QString p, QString t, qsizetype o) override {
    return target_.prepareRename(p, t, o);
  }
  QCoro::Task<bool> rename(QString p, QString t, qsizetype o, QString n) override { return target_.rename(p, t, o, n); }
  QCoro::Task<QList<LspCodeAction>> codeActions(QString p, QString t, qsizetype s, qsizetype e,
                                                std::optional<QStringList> only) override {
    return target_.codeActions(p, t, s, e, only);
  }
  QCoro::Task<bool> applyCodeAction(LspCodeAction a) override { return target_.applyCodeAction(a); }
  QCoro::Task<std::optional<QJsonArray>> formatEdits(QString p, int tab) override { return target_.formatEdits(p, tab); }
  bool canCodeAction(const QString& p) const override { return target_.canCodeAction(p); }
  bool canFormat(const QString& p) const override { return target_.canFormat(p); }
  bool canRename(const QString& p) const override { return target_.canRename(p); }
  bool canComplete(const QString& p) const override { return target_.canComplete(p); }
  bool canSignatureHelp(const QString& p) const override { return target_.canSignatureHelp(p); }
  bool canFindDefinition(const QString& p) const override { return target_.canFindDefinition(p); }
  bool canFindReferences(const QString& p) const override { return target_.canFindReferences(p); }
  bool canColour(const QString& p) const override { return target_.canColour(p); }
  QSet<QString> triggerCharacters(const QString& p) const override { return target_.triggerCharacters(p); }
  QSet<QString> signatureTriggerCharacters(const QString& p) const override {
    return target_.signatureTriggerCharacters(p);
  }

 private:
  LspManager& target_;
};

// A shell that records what its tab wrote to it and ends when told.
struct RecordingShell : ShellProcess {
  // The first callback is kept, so a test can play shell output by calling onData. The second is
  // dropped and never called.
  void listen(std::function<void(const QByteArray&)> data, std::function<void()>) override {
    onData = std::move(data);
  }
  void cancelOutput() override {}
  // Stays pending until exited is completed, either by close() with -1 or by the test with a code
  // of its choice.
  QCoro::Task<int> exitCode() override;
  QString title() const override { return QStringLiteral("recording"); }
  // Writes are joined without a separator: "ls" and then "\n" give "ls\n", so the number of writes
  // can't be told from it.
  void write(const QString& text) override { written += text; }
  void resize(int, int) override {}
  QCoro::Task<void> close() override;
  std::function<void(const QByteArray&)> onData;
  // Completing it is how a test ends the shell as if its process had exited.
  asynckit::SharedCompletion<int> exited;
  QString written;
};

// Tabs start recording shells unless a test gives its own starter; the saved
// list is the manager's own unless a test sets `records`.
class FakeTerminalManager : public TerminalManager {
 public:
  // Installs a starter that appends to starts and shells with no wait between, so the shell at an
  // index belongs to the start at the same index.
  FakeTerminalManager();
  // Empty records count as not set, and the manager's own list is given instead.
  QList<JsonNode> saved() const override { return records.isEmpty() ? TerminalManager::saved() : records; }
  // Only kept for the test to inspect or call. Unlike setPlacedElsewhere(), it doesn't pass its
  // argument on to the base class.
  void setRemoteShell(RemoteShellOffer offer) override { remoteShell = std::move(offer); }
  void setPlacedElsewhere(PlacedElsewhere test) override {
    // Copied before the move in the next line. In the other order the field would be left with a
    // moved-from function.
    placedElsewhere = test;
    TerminalManager::setPlacedElsewhere(std::move(test));
  }
  QList<JsonNode> records;
  RemoteShellOffer remoteShell;
  PlacedElsewhere placedElsewhere;
  QList<ShellStart> starts;
  QList<std::shared_ptr<RecordingShell>> shells;
};

// Starts signed out. setSignedIn() is the one way the state changes, and signOut() goes through
// it, so both notify.
class FakeGitHubAccount : public GitHubAccount {
 public:
  bool signedIn() const override { return signedIn_; }
  bool keptWithAccount() const override { return false; }
  void signOut() override { setSignedIn(false); }
  void linkTo(AccountService* account) override { linked.append(account); }
  // Empty while signed out, and api() passes on whatever this returns at the time. An api object
  // taken before a sign-in was therefore built with the empty token.
  QString token() const override { return signedIn_ ? QStringLiteral("token") : QString(); }
  QString login() const override { return QString(); }
  QString authorName() const override { return QString(); }
  QString authorEmail() const override { return QString(); }
  GitHubApi api() override { return GitHubApi(token(), nullptr); }
  // Windows that sign in for real are built over SettingsGitHubAccount.
  QCoro::Task<DeviceCode> startSignIn() override { throw std::logic_error("FakeGitHubAccount has no device sign-in"); }
  // This and the two other throwing methods contain no co_return or co_await, so they are ordinary
  // functions that throw at the call itself, not when the task is awaited. Awaiting within a try
  // block catches both.
  QCoro::Task<bool> finishSignIn(DeviceCode, SignInCancel) override {
    throw std::logic_error("FakeGitHubAccount has no device sign-in");
  }
  QCoro::Task<void> useToken(QString) override { throw std::logic_error("FakeGitHubAccount takes no token"); }
  void setSignedIn(bool v) {
    // Stored before notify(), so listeners that ask signedIn() see the new state. Setting the same
    // value again notifies again.
    signedIn_ = v;
    notify();
  }
  QList<AccountService*> linked;

 private:
  bool signedIn_ = false;
};

// Its operations finish at once, change nothing and give empty results. Only the label differs
// between two of them, and it tells a test which root a backend was made for.
class FakeGitBackend : public GitBackend {
 public:
  explicit FakeGitBackend(QString label) : label_(std::move(label)) {}
  QString label() const override { return label_; }
  // The window model only asks for the label so far.
  QCoro::Task<GitStatus> status() override { co_return GitStatus(); }
  QCoro::Task<void> stage(QStringList) override { co_return; }
  QCoro::Task<void> unstage(QStringList) override { co_return; }
  QCoro::Task<void> discard(QStringList) override { co_return; }
  QCoro::Task<void> commit(QString, std::optional<QStringList>) override { co_return; }
  QCoro::Task<void> push() override { co_return; }
  QCoro::Task<QString> pull() override { co_return QString(); }
  QCoro::Task<QStringList> branches() override { co_return QStringList(); }
  QCoro::Task<void> checkout(QString) override { co_return; }
  QCoro::Task<void> createBranch(QString) override { co_return; }
  QCoro::Task<std::optional<QString>> committedText(QString) override { co_return std::nullopt; }
  bool commitPublishes() const override { return false; }

 private:
  QString label_;
};

// Answers a loop turn after it is asked, with a backend labelled by the
// workspace's root (none for a root it was told has no repository).
class FakeGitBackends : public GitBackends {
 public:
  QCoro::Task<std::shared_ptr<GitBackend>> find(std::shared_ptr<WorkspaceFs> fs,
                                                GitHubAccount* github) override;
  // runners keeps the whole sequence of calls, while workspaceName holds just the function from
  // the last one.
  void setRunner(RunnerService* r, std::function<std::optional<QString>()> name) override {
    runners.append(r);
    workspaceName = std::move(name);
  }
  QList<RunnerService*> runners;
  std::function<std::optional<QString>()> workspaceName;
  // Compared with the root exactly as the file system reports it, and read after the loop turn, so
  // a change made while a lookup waits still counts.
  QStringList withoutRepository;
  QStringList searched;  // the roots, in order
  // Filled together with searched, so the account at an index went with the root at the same
  // index.
  QList<GitHubAccount*> accounts;
  // A lookup still waiting then gives no backend and doesn't read the destroyed lists.
  ~FakeGitBackends() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeAccountService : public AccountService {
 public:
  AccountStatus status() const override { return status_; }
  // Stores first and then notifies, so listeners read the new status. A fresh fake is signed in,
  // and a test of the signed-out state must set that itself.
  void set(AccountStatus status) {
    status_ = status;
    notify();
  }

 private:
  AccountStatus status_ = AccountStatus::signedIn;
};

class FakeRunnerService : public RunnerService {
 public:
  // In the initializer list, account is the parameter, not the member of the same name. That
  // matters because the base class is built before the member reference is bound.
  FakeRunnerService(AccountService& account, Settings& settings) : RunnerService(account, settings), account(account) {}
  std::optional<RunnerInfo> selected() const override { return selected_; }
  // Offers a shell named after the selected runner, and records the workspace asked for.
  std::optional<RemoteShell> shell(const std::optional<QString>& workspace) override {
    // Recorded before the runner is checked, so requests made with none selected are in the list
    // too.
    shellWorkspaces.append(workspace);
    if (!selected_) return std::nullopt;
    return RemoteShell{selected_->name, {}};
  }
  QList<std::optional<QString>> shellWorkspaces;
  using RunnerService::select;
  // A select() declared here hides the base class's overloads of that name, and the using line
  // above keeps them callable. Passing no value clears the selection, after which shell() offers
  // nothing.
  void select(std::optional<RunnerInfo> runner) {
    selected_ = std::move(runner);
    notify();
  }
  // A reference, so the account service must outlive this object.
  AccountService& account;

 private:
  std::optional<RunnerInfo> selected_;
};
