#pragma once
// The typed view of the user's preferences: one per process, over the
// preference store (loaded before) and the protected credential store.
// Getters are immediate; a setter writes, then notifies.
#include "core/credentials.h"
#include "core/json_writer.h"
#include "core/notify.h"
#include "state/preference_store.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <algorithm>
#include <memory>
#include <optional>

// What is restored when a folder opens again.
struct FolderSession {
  QStringList files;              // tab order
  std::optional<QString> active;  // the active file's path
  std::optional<QString> layout;  // the docking layout's JSON text
  bool saved = true;              // false: rebuilt from the legacy "openFiles"

  static FolderSession fromJson(const JsonNode& object);
  JsonNode toJson() const;
  bool operator==(const FolderSession&) const = default;
};

class Settings : public Notifier {
  Q_OBJECT
 public:
  static constexpr int kMaxRecent = 8;
  static constexpr int kMaxSessions = 20;
  // Kept in the credential store, never in the preference file.
  static const QStringList& credentialKeys();

  Settings(PreferenceStore& store, CredentialStore& credentials, QObject* parent = nullptr);
  ~Settings() override;

  // Moves credentials that an earlier version left in the preference file
  // into the credential store (once it takes them).
  QCoro::Task<void> secureCredentials();
  // Reads the credentials from their store, then secures the old ones; notifies
  // when a getter answers differently afterwards. Safe to outlive this object.
  QCoro::Task<void> loadCredentials();

  // Appearance.
  QString themeId() const { return text("themeId", "tesselo-night"); }
  QCoro::Task<void> setThemeId(QString v) { return put("themeId", v); }
  bool followSystemTheme() const { return flag("followSystemTheme", false); }
  QCoro::Task<void> setFollowSystemTheme(bool v) { return put("followSystemTheme", v); }
  qint64 accentColor() const { return integer("accentColor", 0); }
  QCoro::Task<void> setAccentColor(qint64 v) { return put("accentColor", v); }
  bool glassEffect() const { return flag("glassEffect", true); }
  QCoro::Task<void> setGlassEffect(bool v) { return put("glassEffect", v); }
  // A number read from the file is held to its setter's bounds: the file may be edited by hand.
  double glowStrength() const { return realIn("glowStrength", 0.6, 0.0, 2.0); }
  QCoro::Task<void> setGlowStrength(double v) { return putReal("glowStrength", v, 0.0, 2.0); }
  double panelOpacity() const { return realIn("panelOpacity", 1.0, 0.5, 1.4); }
  QCoro::Task<void> setPanelOpacity(double v) { return putReal("panelOpacity", v, 0.5, 1.4); }
  double roundness() const { return realIn("roundness", 0.7, 0.0, 2.0); }
  QCoro::Task<void> setRoundness(double v) { return putReal("roundness", v, 0.0, 2.0); }
  QString iconThemeId() const { return text("iconThemeId", "velmora"); }
  QCoro::Task<void> setIconThemeId(QString v) { return put("iconThemeId", v); }
  // The interface scale's range, for the setter and for the start-up read.
  static constexpr double kMinUiScale = 0.85;
  static constexpr double kMaxUiScale = 1.3;
  static double uiScaleInRange(double v) { return clamp(v, kMinUiScale, kMaxUiScale); }
  double uiScale() const { return realIn("uiScale", 1.0, kMinUiScale, kMaxUiScale); }
  QCoro::Task<void> setUiScale(double v) { return putReal("uiScale", v, kMinUiScale, kMaxUiScale); }
  QString language() const { return text("language", ""); }
  QCoro::Task<void> setLanguage(QString v) { return put("language", v); }

  // Editor and workbench.
  double fontSize() const { return realIn("fontSize", 14.0, 8.0, 40.0); }
  QCoro::Task<void> setFontSize(double v) { return putReal("fontSize", v, 8.0, 40.0); }
  double lineHeight() const { return realIn("lineHeight", 1.55, 1.0, 2.2); }
  QCoro::Task<void> setLineHeight(double v) { return putReal("lineHeight", v, 1.0, 2.2); }
  // A hand-edited width below 1 would break indentation arithmetic, and a huge one would put
  // that many blanks in every indented line.
  static constexpr qint64 kMaxTabSize = 16;
  qint64 tabSize() const {
    const qint64 v = integer("tabSize", 2);
    return v < 1 ? 2 : std::min(v, kMaxTabSize);
  }
  QCoro::Task<void> setTabSize(qint64 v) { return put("tabSize", v); }
  bool minimap() const { return flag("minimap", true); }
  QCoro::Task<void> setMinimap(bool v) { return put("minimap", v); }
  bool wordWrap() const { return flag("wordWrap", false); }
  QCoro::Task<void> setWordWrap(bool v) { return put("wordWrap", v); }
  bool autoSave() const { return flag("autoSave", false); }
  QCoro::Task<void> setAutoSave(bool v) { return put("autoSave", v); }
  bool formatOnSave() const { return flag("formatOnSave", false); }
  QCoro::Task<void> setFormatOnSave(bool v) { return put("formatOnSave", v); }
  bool searchInTopBar() const { return flag("searchInTopBar", false); }
  QCoro::Task<void> setSearchInTopBar(bool v) { return put("searchInTopBar", v); }
  QString terminalShell() const { return text("terminalShell", ""); }
  QCoro::Task<void> setTerminalShell(QString v) { return put("terminalShell", v.trimmed()); }
  QString vscodeSettingsJson() const { return text("vscodeSettings", "{}"); }
  QCoro::Task<void> setVscodeSettingsJson(QString v) { return put("vscodeSettings", v); }
  bool permissionsSetupDone() const { return flag("permissionsSetupDone", false); }

  // Start, folders and windows.
  QString restoreOnLaunch() const { return text("restoreOnLaunch", "files"); }
  QCoro::Task<void> setRestoreOnLaunch(QString v) { return put("restoreOnLaunch", v); }
  std::optional<QString> lastFolder() const { return optionalText("lastFolder"); }
  QCoro::Task<void> setLastFolder(QString v) { return put("lastFolder", v); }
  QStringList recentFolders() const { return list("recentFolders"); }
  QCoro::Task<void> addRecent(QString folderId);
  QCoro::Task<void> removeRecent(QString folderId);
  // The OAuth client of GitHub's device-code sign-in: the build's own
  // registration unless the person names one of theirs.
  static constexpr const char* kGitHubClientId = "Ov23liVelmoraDesk0x1";
  QString githubClientId() const {
    const QString own = text("githubClientId", "").trimmed();
    return own.isEmpty() ? QString::fromLatin1(kGitHubClientId) : own;
  }
  QCoro::Task<void> setGithubClientId(QString v) { return put("githubClientId", v.trimmed()); }
  QString cloneFolder() const { return text("cloneFolder", ""); }
  QCoro::Task<void> setCloneFolder(QString v) { return put("cloneFolder", v.trimmed()); }
  // The layout is read by the workbench state itself; written without notice.
  void setLayoutJson(const QString& v) { store_.set("layout", JsonNode(v)); }

  // Folder sessions, newest first, at most 20, merged with what other window
  // processes saved meanwhile.
  QCoro::Task<void> saveSession(QString folderId, FolderSession session);
  // The saved session, else one rebuilt from the legacy open files under
  // `pathPrefix`, else nothing.
  std::optional<FolderSession> sessionFor(const QString& folderId, const QString& pathPrefix) const;

  // Agents.
  QString agentLaunch() const { return text("agentLaunch", "terminal"); }
  QCoro::Task<void> setAgentLaunch(QString v) { return put("agentLaunch", v); }
  bool agentChecks() const { return flag("agentChecks", true); }
  QCoro::Task<void> setAgentChecks(bool v) { return put("agentChecks", v); }
  std::optional<QString> customAgents() const { return optionalText("customAgents"); }
  void setCustomAgents(const QString& v) { store_.set("customAgents", JsonNode(v)); }
  std::optional<QString> agentLimits() const { return optionalText("agentLimits"); }
  void setAgentLimits(const QString& v) { store_.set("agentLimits", JsonNode(v)); }
  bool pocketApprovals() const { return flag("pocketApprovals", true); }
  QCoro::Task<void> setPocketApprovals(bool v) { return put("pocketApprovals", v); }
  // Made and stored on the first read of an installation.
  QString pocketKey();
  // The hash of the project agent rules text the user last confirmed for a
  // workspace id; a file with another text waits for a new confirmation.
  bool agentRulesConfirmed(const QString& workspace, const QString& hash) const;
  void confirmAgentRules(const QString& workspace, const QString& hash);
  // In the same record: the keys of what else the project's files name (a net's
  // command, a plan's check) that the user trusted or Velmora wrote itself.
  QStringList trustedEntries(const QString& workspace) const;
  void setTrustedEntries(const QString& workspace, const QStringList& keys);

  // Account, GitHub, runners, extensions and updates.
  QString accountToken() const { return credential("accountToken"); }
  QCoro::Task<void> setAccountToken(QString v) { return putCredential("accountToken", v); }
  QString accountSub() const { return text("accountSub", ""); }
  QCoro::Task<void> setAccountSub(QString v) { return put("accountSub", v); }
  QString accountName() const { return text("accountName", ""); }
  QCoro::Task<void> setAccountName(QString v) { return put("accountName", v); }
  // Holds a sign-in's code verifier, so it is kept like a credential.
  QString accountPending() const { return credential("accountPending"); }
  QCoro::Task<void> setAccountPending(QString v) { return putCredential("accountPending", v); }
  QString githubToken() const { return credential("githubToken"); }
  QString githubLogin() const { return text("githubLogin", ""); }
  qint64 githubId() const { return integer("githubId", 0); }
  QString githubName() const { return text("githubName", ""); }
  QString githubEmail() const { return text("githubEmail", ""); }
  QCoro::Task<void> setGitHub(QString token, QString login, qint64 id, QString name, QString email);
  QString githubLinkedTo() const { return text("githubLinkedTo", ""); }
  QCoro::Task<void> setGithubLinkedTo(QString v) { return put("githubLinkedTo", v); }
  QString githubUnlinkPending() const { return text("githubUnlinkPending", ""); }
  QCoro::Task<void> setGithubUnlinkPending(QString v) { return put("githubUnlinkPending", v); }
  QString runTarget() const { return text("runTarget", ""); }
  QCoro::Task<void> setRunTarget(QString v) { return put("runTarget", v); }
  bool preferRemoteRunner() const { return flag("preferRemoteRunner", false); }
  QCoro::Task<void> setPreferRemoteRunner(bool v) { return put("preferRemoteRunner", v); }
  QString remoteRunnerUrl() const { return text("remoteRunnerUrl", ""); }
  QCoro::Task<void> setRemoteRunnerUrl(QString v) { return put("remoteRunnerUrl", v.trimmed()); }
  QString remoteRunnerToken() const { return credential("remoteRunnerToken"); }
  QCoro::Task<void> setRemoteRunnerToken(QString v) { return putCredential("remoteRunnerToken", v.trimmed()); }
  static QString defaultRegistryUrl() { return QStringLiteral("https://velmora.dev/extensions/registry.json"); }
  QString registryUrl() const { return text("registryUrl", defaultRegistryUrl()); }
  QCoro::Task<void> setRegistryUrl(QString v) { return put("registryUrl", v.trimmed()); }
  bool includePrereleases() const { return flag("includePrereleases", false); }
  QCoro::Task<void> setIncludePrereleases(bool v) { return put("includePrereleases", v); }
  bool checkUpdatesOnStart() const { return flag("checkUpdatesOnStart", true); }
  QCoro::Task<void> setCheckUpdatesOnStart(bool v) { return put("checkUpdatesOnStart", v); }

  // The keys a slider moves. A drag's step takes effect at once (getter and
  // notify, clamped like its setter), while the file gets the newest value
  // once the steps pause for kSlideWriteMs: one write locks, re-reads, merges
  // and renames the file, which takes longer than a frame once it holds the
  // folder sessions.
  enum class Slider { glowStrength, panelOpacity, roundness, uiScale, lineHeight };
  void slide(Slider key, double v);
  // Writes what slide() left pending; also done when the settings go.
  void flushWrites();
  static constexpr int kSlideWriteMs = 150;

  // Removes the look-related keys (not the scheme, nor the font size).
  QCoro::Task<void> resetAppearance();

  PreferenceStore& store() { return store_; }
  CredentialStore& credentials() { return credentials_; }

 private:
  static double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
  // Clamped into [lo, hi]; NaN has no place in the range and is refused, so
  // the old value stays (in memory and in the file).
  QCoro::Task<void> putReal(const char* key, double value, double lo, double hi);
  bool flag(const char* key, bool fallback) const;
  qint64 integer(const char* key, qint64 fallback) const;
  double real(const char* key, double fallback) const;
  double realIn(const char* key, double fallback, double lo, double hi) const {
    return clamp(real(key, fallback), lo, hi);
  }
  QString text(const char* key, const QString& fallback) const;
  std::optional<QString> optionalText(const char* key) const;
  QStringList list(const char* key) const;
  QString credential(const char* key) const;

  QCoro::Task<void> put(const char* key, JsonNode value);
  QCoro::Task<void> putCredential(QString key, QString value);
  QCoro::Task<void> writeCredential(QString key, QString value);
  JsonNode sessions() const;

  PreferenceStore& store_;
  CredentialStore& credentials_;
  QTimer* slideWrite_ = nullptr;
};

// The start-up path: the preference file loaded and wrapped in a Settings,
// with the protected credentials read before (awaited) or while the window
// comes up (inBackground: the keyring's first answer takes tens of
// milliseconds, and until it comes the getters answer as without it).
enum class CredentialReads { awaited, inBackground };
struct LoadedSettings {
  std::unique_ptr<PreferenceStore> store;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<Settings> settings;
};
QCoro::Task<LoadedSettings> loadSettings(QString preferencePath = PreferenceStore::defaultPath(),
                                         std::unique_ptr<CredentialStore> credentials = nullptr,
                                         CredentialReads reads = CredentialReads::awaited);
