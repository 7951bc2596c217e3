#pragma once
// One remote runner as the runners API reports it.
#include <QJsonObject>
#include <QString>

struct RunnerInfo {
  QString id;
  QString name;
  QString os;
  bool online = false;
  QString mode;
  QString arch = {};
  bool shareable = false;
  bool isOwner = false;
  QString ownerName = {};
  int shares = 0;
  bool docker() const { return mode == QStringLiteral("docker"); }

  // Fails with a std::runtime_error when "id" or "name" is not text, or an
  // optional text field holds another type.
  static RunnerInfo fromJson(const QJsonObject& o);
};

// The one-time install commands of a new runner.
struct AddRunnerToken {
  QString sh;
  QString ps1;
};

// A person a runner is shared with.
struct RunnerShare {
  QString sub;
  QString name;
};
