#pragma once
// The language servers of one window: which servers a document gets, how each
// is started (here, in a scratch copy, on a runner), the initialize handshake,
// paths and URIs as each server sees them, the servers' own requests, exits,
// restarts, and keeping open documents and their diagnostics in step.
//
// One server runs per contribution id. Coroutines hold the server record
// through a shared_ptr and the manager through a QPointer; destroying the
// manager kills every server's program at once.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "extensions/vscode_bridge.h"
#include "core/notify.h"
#include "lsp/lsp_client.h"
#include "lsp/lsp_manager.h"
#include "lsp/lsp_window.h"

class QTimer;

class LanguageServers : public Notifier, public LspManager {
  Q_OBJECT
 public:
  using JsonServiceFactory = std::function<std::unique_ptr<JsonLanguageService>(LanguageServers&)>;

  static constexpr int kChangeDelayMs = 250;
  static constexpr int kInitializeTimeoutMs = 60000;
  static constexpr int kPullTimeoutMs = 30000;
  static constexpr int kRootTimeoutMs = 30000;
  static constexpr int kProbeTimeoutMs = 20000;
  // The contribution id of the VS Code extension host.
  static inline const QString kVsCodeHostId = QStringLiteral("velmora.vscode-host");

  // Without a JSON service factory JSON documents get no checks of their own.
  explicit LanguageServers(LspWindow& window, JsonServiceFactory json = {}, QObject* parent = nullptr);
  // Keeps the window interface for its own life.
  explicit LanguageServers(std::unique_ptr<LspWindow> window, JsonServiceFactory json = {},
                           QObject* parent = nullptr);
  ~LanguageServers() override;

  void opened(const QString& path, const std::optional<QString>& languageId, std::function<QString()> text) override;
  void changed(const QString& path) override;
  void saved(const QString& path) override;
  void closed(const QString& path) override;
  QCoro::Task<void> stopAll() override;
  // The VS Code extension host: a server like the others, started from the
  // bridge's record, always on this computer and never restarted by itself.
  // The setter installs the bridge's request and notification functions.
  void setVsCode(VsCodeBridge* bridge);
  static constexpr int kHostRequestTimeoutMs = 300000;
  static constexpr int kHostCommandTimeoutMs = 1800000;
  QCoro::Task<bool> startVsCodeHost() override;
  // Fails with the message that extensions aren't running when the host cannot start.
  QCoro::Task<JsonNode> vscodeRequest(QString method, JsonNode params);
  QCoro::Task<JsonNode> runVsCodeCommand(QString command, JsonNode arguments, std::optional<JsonNode> editor) override;
  void vscodeEditorChanged(const std::optional<JsonNode>& editor) override;
  void vscodeThemeChanged(bool dark) override;
  void vscodeSettingsChanged(const JsonNode& settings) override;
  void logToVsCodeHost(const QString& source, const QString& text) override;
  void showVsCodeHostLog() override;
  QList<LspDiagnostic> diagnosticsFor(const QString& path) const override;
  QList<Problem> problems() const override;
  int problemCount() const override;
  QStringList running() const override;

  // The session's rerun: the server stops and its documents open anew.
  QCoro::Task<void> restart(QString contributionId);
  // How long a server's message may take to come whole (LspClient's default).
  void setMessageTimeout(int ms) { messageTimeoutMs_ = ms; }
  // A workspace file, for the JSON service.
  QCoro::Task<QString> readFile(QString path);
  QList<JsonSchemaAssociation> schemaAssociations() const { return window_.jsonSchemas(); }

  // Feature requests about a document, answered by the servers that have it
  // open and offer the feature, in start order; the caller's text and offset
  // are what the servers are asked about (their pending change goes first).
  // Failures of one server are logged quietly and the next is asked.
  static constexpr int kMaxCompletionItems = 2000;
  QCoro::Task<LspCompletions> complete(QString path, QString text, qsizetype offset,
                                       std::optional<QString> trigger) override;
  QCoro::Task<std::optional<QString>> hover(QString path, QString text, qsizetype offset) override;
  QCoro::Task<std::optional<SignatureHint>> signatureHelp(QString path, QString text, qsizetype offset,
                                                          bool retrigger, std::optional<QString> trigger) override;
  QCoro::Task<std::optional<DefinitionTarget>> definition(QString path, QString text, qsizetype offset) override;
  QCoro::Task<QList<LspReference>> references(QString path, QString text, qsizetype offset) override;
  QCoro::Task<std::optional<QList<SemanticSpan>>> semanticTokens(QString path, QString text) override;
  QCoro::Task<std::optional<RenameTarget>> prepareRename(QString path, QString text, qsizetype offset) override;
  QCoro::Task<bool> rename(QString path, QString text, qsizetype offset, QString newName) override;
  QCoro::Task<QList<LspCodeAction>> codeActions(QString path, QString text, qsizetype start, qsizetype end,
                                                std::optional<QStringList> only = std::nullopt) override;
  QCoro::Task<bool> applyCodeAction(LspCodeAction action) override;
  QCoro::Task<std::optional<QJsonArray>> formatEdits(QString path, int tabSize) override;
  bool canComplete(const QString& path) const override;
  bool canSignatureHelp(const QString& path) const override;
  bool canFindDefinition(const QString& path) const override;
  bool canFindReferences(const QString& path) const override;
  bool canColour(const QString& path) const override;
  bool canCodeAction(const QString& path) const override;
  bool canFormat(const QString& path) const override;
  bool canRename(const QString& path) const override;
  QSet<QString> triggerCharacters(const QString& path) const override;
  QSet<QString> signatureTriggerCharacters(const QString& path) const override;

  // The capabilities from the server's initialize answer; none before it is ready.
  std::optional<JsonNode> capabilitiesOf(const QString& contributionId) const;
  // The constant capabilities sent with "initialize".
  static JsonNode clientCapabilities();

  // File URIs in the style of the server's machine.
  static QString fileUri(const QString& path, bool windows);
  // A file URI's path in that style; none for another scheme.
  static std::optional<QString> uriPath(const QString& uri, bool windows);
  // The workspace path of a server's file path: `serverRoot` is the project
  // folder on the server's machine (none for a server on this computer's
  // files). None for anything outside the root.
  static std::optional<QString> workspacePath(const QString& filePath, const std::optional<QString>& serverRoot,
                                              bool windows, const QString& workspaceRoot);
  // The value of a dotted section in the settings.
  static std::optional<JsonNode> setting(const std::optional<JsonNode>& settings,
                                         const std::optional<QString>& section);

 private:
  struct Server;
  using ServerPtr = std::shared_ptr<Server>;

  QList<LanguageServerContribution> contributionsFor(const QString& languageId) const;
  ServerPtr serverFor(const LanguageServerContribution& contribution, const QString& path);
  ServerPtr registered(const QString& id) const;
  void unregister(const ServerPtr& server);
  static QCoro::Task<bool> start(QPointer<LanguageServers> self, ServerPtr server, LspWorkspace workspace,
                                 SetupTarget target, QString path);
  static QCoro::Task<std::optional<QString>> probeWindowsRoot(std::shared_ptr<Launcher> launcher);
  void startFailed(const ServerPtr& server, const std::exception_ptr& error);
  void exited(const ServerPtr& server, int code);
  static QCoro::Task<void> stop(ServerPtr server);
  QCoro::Task<JsonNode> serverRequest(ServerPtr server, QString method, JsonNode params);
  void serverNotification(const ServerPtr& server, const QString& method, const JsonNode& params);
  void stderrText(const ServerPtr& server, const QString& text);

  QString uri(const Server& server, const QString& path) const;
  std::optional<QString> pathOf(const Server& server, const QString& uri) const;
  QString rootUri(const Server& server) const;
  JsonNode workspaceFolders(const Server& server) const;

  // Document synchronisation.
  // Opens the document in each contribution's server, side by side, unless
  // it was closed (`closesBefore` counts its closes) meanwhile.
  static QCoro::Task<void> openIn(QPointer<LanguageServers> self, QList<LanguageServerContribution> contributions,
                                  QString path, QString languageId, std::function<QString()> text,
                                  quint64 closesBefore);
  // One server's part of openIn.
  static QCoro::Task<void> openInOne(QPointer<LanguageServers> self, LanguageServerContribution contribution,
                                     QString path, QString languageId, std::function<QString()> text,
                                     quint64 closesBefore);
  void flush(const ServerPtr& server, const QString& path);
  void cancelTimer(Server& server, const QString& path);
  void pull(const ServerPtr& server, const QString& path);
  static QCoro::Task<void> pullNow(QPointer<LanguageServers> self, ServerPtr server, QString path);
  void takeDiagnostics(const QString& path, const JsonNode& items);
  void setDiagnostics(QList<std::pair<QString, QList<LspDiagnostic>>>& table, const QString& path,
                      QList<LspDiagnostic> list);
  void checkJsonSoon(const QString& path);
  static QCoro::Task<void> checkJson(QPointer<LanguageServers> self, QString path);
  JsonLanguageService* json();
  void quietLog(const Server& server, const QString& what, const std::exception_ptr& error);
  // Feature requests.
  QList<ServerPtr> serving(const QString& path, const QString& capability) const;
  JsonNode documentPosition(const Server& server, const QString& path, const QString& text, qsizetype offset) const;
  // Applies a server's workspace edit; `basis` holds the texts its request was made on.
  QCoro::Task<bool> applyServerEdit(ServerPtr server, QJsonObject edit, QHash<QString, QString> basis);
  static QCoro::Task<bool> executeCommand(ServerPtr server, QJsonObject command);
  // One server's answer; none when it failed (logged quietly).
  static QCoro::Task<std::optional<JsonNode>> askQuietly(QPointer<LanguageServers> self, ServerPtr server,
                                                        QString path, QString method, JsonNode params, int timeoutMs,
                                                        QString what);

  // The host's server, when it is registered.
  ServerPtr host() const { return registered(kVsCodeHostId); }
  bool isHost(const Server& server) const;
  // Why the extension host cannot answer: it stopped, or there is no folder to run it for.
  QString hostDown() const;
  JsonNode editorParams(const Server& host, const JsonNode& editor);
  void hostCapabilities(const ServerPtr& server, const JsonNode& params);

  QPointer<VsCodeBridge> vscode_;
  std::unique_ptr<LspWindow> ownedWindow_;
  LspWindow& window_;
  JsonServiceFactory makeJson_;
  std::unique_ptr<JsonLanguageService> json_;
  QList<ServerPtr> servers_;  // in start order
  QSet<QString> stopped_;
  // Diagnostics per path, in the order the paths got their current ones.
  QList<std::pair<QString, QList<LspDiagnostic>>> diagnostics_;
  QList<std::pair<QString, QList<LspDiagnostic>>> jsonDiagnostics_;
  QHash<QString, std::function<QString()>> jsonTexts_;
  QHash<QString, QTimer*> jsonTimers_;
  QHash<QString, quint64> closes_;
  // The documents of servers that ended by themselves, by contribution id.
  QHash<QString, QList<std::pair<QString, std::function<QString()>>>> exitedDocuments_;
  int messageTimeoutMs_ = LspClient::kMessageTimeoutMs;
};
