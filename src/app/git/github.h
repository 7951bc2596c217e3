#pragma once
// The small client of GitHub's REST API that source control shares: JSON
// requests with the API's headers, raw blob downloads, and one reading of
// failed answers into sentences the user can act on.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "account/account_service.h"
#include "core/json_writer.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "git/github_account.h"
#include "remote/runner_git.h"

class LoggingClient;
struct HttpResponse;

// The secure addresses of GitHub's hosts; tests point them at a loopback server.
struct GitHubHosts {
  QString web = QStringLiteral("https://github.com");
  QString api = QStringLiteral("https://api.github.com");
  QString raw = QStringLiteral("https://raw.githubusercontent.com");

  static const GitHubHosts& current();
  static void set(GitHubHosts hosts);
};

// A refusal by GitHub, with the answer's status when it was one.
class GitHubException : public UserError {
 public:
  explicit GitHubException(const QString& message, std::optional<int> statusCode = std::nullopt)
      : UserError(message), statusCode_(statusCode) {}
  const QString& message() const { return sentence(); }
  std::optional<int> statusCode() const { return statusCode_; }

 private:
  std::optional<int> statusCode_;
};

// Holds no state beyond the token. Transport failures reach the caller as
// the HTTP client throws them; only answers become GitHubException.
class GitHubApi {
 public:
  GitHubApi(QString token, LoggingClient* client) : token_(std::move(token)), client_(client) {}

  const QString& token() const { return token_; }
  LoggingClient* client() const { return client_; }

  // A path under the API host, or a whole address when it begins with "http".
  QCoro::Task<QJsonValue> getJson(QString path);
  QCoro::Task<QJsonValue> postJson(QString path, JsonNode body);
  QCoro::Task<QJsonValue> patchJson(QString path, JsonNode body);
  // A file's bytes: through the API with a token, from the raw-content host without.
  QCoro::Task<QByteArray> blob(RepoRef repo, QString sha, QString ref, QString path);

  // The value of an answer; a failed one throws its sentence.
  QJsonValue decode(const HttpResponse& answer) const;

 private:
  QString uri(const QString& path) const;
  QList<QPair<QByteArray, QByteArray>> headers() const;

  QString token_;
  LoggingClient* client_;
};

// Each "/"-separated segment encoded as a URI component.
QString encodePathSegments(const QString& path);

class AppLog;
class Settings;

// The sign-in kept in the settings: the token in the credential store, the
// profile in the preference file.
class SettingsGitHubAccount : public GitHubAccount {
  Q_OBJECT
 public:
  // Waits that many seconds; tests hand in one that moves a manual clock.
  using Wait = std::function<QCoro::Task<void>(std::chrono::seconds)>;
  explicit SettingsGitHubAccount(Settings& settings, QObject* parent = nullptr);
  SettingsGitHubAccount(Settings& settings, AppLog& log, QObject* parent = nullptr);
  ~SettingsGitHubAccount() override;

  void linkTo(AccountService* account) override;
  bool signedIn() const override { return !token().isEmpty(); }
  bool keptWithAccount() const override;
  void signOut() override;
  QString token() const override;
  QString login() const override;
  QString authorName() const override;
  QString authorEmail() const override;
  GitHubApi api() override;

  LoggingClient& client() { return *client_; }
  void setWait(Wait wait) { wait_ = std::move(wait); }

  QCoro::Task<DeviceCode> startSignIn() override;
  QCoro::Task<bool> finishSignIn(DeviceCode code, SignInCancel cancel) override;
  QCoro::Task<void> useToken(QString token) override;
  QCoro::Task<void> clear();
  // Reconciles the local sign-in with the one kept in the maker account.
  QCoro::Task<void> syncWithAccount();

 private:
  // The maker account's user while it is signed in with one.
  std::optional<QString> accountUser() const;
  void onAccount();
  QCoro::Task<void> signOutAndUnlink();
  // Takes a token as the sign-in (reads its profile and stores both).
  QCoro::Task<void> take(QString token);
  QCoro::Task<void> upload(QString user);
  QCoro::Task<bool> unlink(QString user);
  QCoro::Task<HttpResponse> relay(QByteArray method, HttpBody body, int timeoutMs);

  Settings& settings_;
  AppLog& log_;
  std::unique_ptr<LoggingClient> client_;
  QPointer<AccountService> account_;
  std::optional<QString> lastUser_;
  Wait wait_;
};
