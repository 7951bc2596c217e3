/*
 * Turns a package's setup scripts into something that can be launched. packageSetup settles which
 * scripts count, pickScript narrows them to one for a target and action or gives a sentence saying
 * why not, and setupLaunchSpec builds the command, environment and working folder for the picked
 * script. The shell choice made in pickScript travels in SetupScript::powershell and decides the
 * command line at the end.
 */
#include "extensions/setup.h"

#include "extensions/script_file_io.h"
#include "l10n/l10n.h"

QString setupActionName(SetupAction action) {
  return action == SetupAction::install ? QStringLiteral("install") : QStringLiteral("uninstall");
}

QString SetupScript::fileName() const {
  // Without a separator both searches give -1, so the cut falls before index 0 and the whole path
  // is the name.
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

QString SetupScript::describe(const SetupTarget& target) const {
  if (!powershell) return QStringLiteral("sh");
  return target.windows() ? QStringLiteral("Windows PowerShell") : QStringLiteral("PowerShell (pwsh)");
}

std::optional<SetupContribution> packageSetup(const ExtensionPackage& package) {
  // A declared section wins as a whole: root scripts do not fill its gaps, and one without an
  // install script means no setup at all.
  if (const std::optional<SetupContribution>& declared = package.manifest.setup) {
    if (declared->installSh || declared->installPs1) return declared;
    return std::nullopt;
  }
  const auto atRoot = [&](const char* name) -> std::optional<QString> {
    const QString path = QString::fromLatin1(name);
    return package.files.contains(path) ? std::optional(path) : std::nullopt;
  };
  SetupContribution implicit;
  implicit.installSh = atRoot("install.sh");
  implicit.installPs1 = atRoot("install.ps1");
  implicit.uninstallSh = atRoot("uninstall.sh");
  implicit.uninstallPs1 = atRoot("uninstall.ps1");
  // An uninstall script alone is not enough to make a setup.
  if (!implicit.installSh && !implicit.installPs1) return std::nullopt;
  return implicit;
}

// The checks run from general to specific, and the first that fails supplies the message: no
// setup, unusable target, no script for the system, file missing, script too long.
ScriptChoice pickScript(const ExtensionPackage& package, const SetupTarget& target, SetupAction action) {
  const AppLocalizations& l10n = AppLocalizations::current();
  const QString& name = package.manifest.name;
  const std::optional<SetupContribution> setup = packageSetup(package);
  if (!setup) return {std::nullopt, l10n.hasNoInstallScript(name)};
  if (target.reason) return {std::nullopt, *target.reason};

  const bool install = action == SetupAction::install;
  const std::optional<QString>& sh = install ? setup->installSh : setup->uninstallSh;
  const std::optional<QString>& ps1 = install ? setup->installPs1 : setup->uninstallPs1;
  // With both kinds present, Windows gets the ps1 and other systems the sh. A package with only a
  // ps1 still runs elsewhere, through pwsh.
  const bool powershell = ps1 && (target.windows() || !sh);
  // A Windows target never runs an sh script.
  const std::optional<QString> path = powershell ? ps1 : target.windows() ? std::nullopt : sh;
  if (!path) {
    if (target.windows()) return {std::nullopt, l10n.hasNoPs1ForWindows(name, setupActionName(action))};
    return {std::nullopt, l10n.hasNoScriptFor(name, setupActionName(action), target.label)};
  }
  // The manifest can name a path that the package does not contain.
  const auto file = package.files.constFind(*path);
  if (file == package.files.cend()) return {std::nullopt, l10n.isMissing(name, *path)};
  if (file->size() > kMaxSetupScriptLength)
    return {std::nullopt, l10n.isTooLongToRunOver(*path, kMaxSetupScriptLength / 1024)};
  return {SetupScript{action, *path, *file, powershell}, std::nullopt};
}

// The parameters are taken by value because the coroutine may suspend while the script is written.
QCoro::Task<LaunchSpec> setupLaunchSpec(std::shared_ptr<const ExtensionPackage> package, SetupScript script,
                                        SetupTarget target) {
  LaunchSpec launch;
  launch.env.insert(QStringLiteral("VELMORA_EXTENSION_ID"), package->id());
  launch.env.insert(QStringLiteral("VELMORA_EXTENSION_VERSION"), package->manifest.version);
  launch.env.insert(QStringLiteral("VELMORA_SETUP_ACTION"), setupActionName(script.action));
  // The tools folder is a path on this computer, so a remote runner is not told of it.
  if (target.isLocal()) {
    if (const std::optional<QString> bin = userToolsFolder())
      launch.env.insert(QStringLiteral("VELMORA_BIN"), *bin);
  }
  launch.command = !script.powershell ? QStringLiteral("sh")
                   : target.windows() ? QStringLiteral("powershell")
                                      : QStringLiteral("pwsh");
  QString scriptPath;
  // A target without a launcher also fails this cast and takes the branch that writes to disk.
  if (dynamic_cast<const WorkspaceLauncher*>(target.launcher.get())) {
    // The run's workspace receives the script; the variables stand for its
    // place there.
    const QString entry = QStringLiteral(".velmora-setup/") + package->id() + u'/' + script.fileName();
    // The package id in the entry path keeps equally named scripts of different packages apart.
    launch.files.set(entry, script.text);
    launch.entry = entry;
    scriptPath = QStringLiteral("${file}");
    launch.cwd = QStringLiteral("${fileDirname}");
  } else {
    // A failed write throws from here. The file is still there on return, and removing it is left
    // to others.
    auto writing = writeScriptFile(script.fileName(), script.text);
    scriptPath = co_await std::move(writing);
    // A backslash marks a Windows path and takes precedence. "/tmp/x/install.sh" gives the folder
    // "/tmp/x"; a path without separators gives an empty one.
    const qsizetype backslash = scriptPath.lastIndexOf(u'\\');
    const qsizetype cut = backslash >= 0 ? backslash : scriptPath.lastIndexOf(u'/');
    launch.cwd = scriptPath.left(std::max<qsizetype>(cut, 0));
  }
  if (script.powershell) {
    // -File has to be the last option, since PowerShell takes what follows it as the script and
    // its arguments.
    launch.args = QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive")};
    if (target.windows()) launch.args << QStringLiteral("-ExecutionPolicy") << QStringLiteral("Bypass");
    launch.args << QStringLiteral("-File");
  }
  launch.args << scriptPath;
  co_return launch;
}
