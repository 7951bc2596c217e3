#pragma once
// The scripts a package brings to install the tools it needs and to remove
// them again: which one runs on a target for an action, or why none does, and
// how it is started there.
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "extensions/manifest.h"
#include "run/launcher.h"

enum class SetupAction { install, uninstall };

// "install" or "uninstall".
QString setupActionName(SetupAction action);

// Where a script runs: this computer or a remote runner.
struct SetupTarget {
  QString key;    // "local" for this computer, else the runner's id
  QString label;  // shown name
  QString os;     // "linux" for this computer; the runner's system otherwise
  std::shared_ptr<Launcher> launcher;
  std::optional<QString> reason;  // why it cannot be used now; none when usable

  bool windows() const { return os == QLatin1String("windows"); }
  bool isLocal() const { return key == QLatin1String("local"); }
};

struct SetupScript {
  SetupAction action = SetupAction::install;
  QString path;  // package path
  QString text;
  bool powershell = false;

  // The last segment of the path; "/" and "\" both separate.
  QString fileName() const;
  // The shell's shown name.
  QString describe(const SetupTarget& target) const;
};

// Longer scripts are not shown in full for agreement, so they do not run.
constexpr qsizetype kMaxSetupScriptLength = 200 * 1024;

// The package's setup section, or an implicit one from the install and
// uninstall scripts at its root; none unless it names an install script.
std::optional<SetupContribution> packageSetup(const ExtensionPackage& package);

// Exactly one of the two is set: the script to run, or the sentence that says
// why nothing runs.
struct ScriptChoice {
  std::optional<SetupScript> script;
  std::optional<QString> message;
};
ScriptChoice pickScript(const ExtensionPackage& package, const SetupTarget& target, SetupAction action);

// What runs the script on the target. On this computer the script is written
// to a file first; that write is the one failure.
QCoro::Task<LaunchSpec> setupLaunchSpec(std::shared_ptr<const ExtensionPackage> package, SetupScript script,
                                        SetupTarget target);
