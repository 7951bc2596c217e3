#pragma once
// Runs on a remote runner reached directly by its address and token: each run
// is one POST that carries the workspace snapshot, answered by a stream of JSON
// lines; input, end of input and kill are small POSTs of their own.
#include <QString>
#include <QUrl>
#include <memory>

#include "core/net_log.h"
#include "run/launcher.h"

class RemoteLauncher : public WorkspaceLauncher {
 public:
  RemoteLauncher(QString baseUrl, QString token);
  ~RemoteLauncher() override;

  // Fails with a UserError for a refused token or another answer than 200;
  // a failure to reach the runner comes through as the client raised it.
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override;
  // The host of the address; the address itself when it does not parse.
  QString label() const override;

  // The address of `path` below the base: one "/" between them.
  QUrl address(const QString& path) const;
  HttpHeaders headers() const;
  LoggingClient& client() { return *client_; }

 private:
  QString base_;
  QString token_;
  // Shared with the runs, whose input requests outlive a start.
  std::shared_ptr<LoggingClient> client_;
};
