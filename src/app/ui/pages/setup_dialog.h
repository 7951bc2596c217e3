#pragma once
// The consent step before an extension's setup script runs, and the two
// sequences around it: offering a package's setup on the current target, and
// uninstalling an extension with the offer to remove its tools first.
//
// The dialog shows the very script object that then runs: nothing is read
// again between the consent and the run. Characters that would hide what the
// script does (controls, bidi overrides, zero-width marks, a lone carriage
// return) show as visible escapes.
#include <QCoro/QCoroTask>
#include <QString>

#include "extensions/extension_host.h"
#include "extensions/setup.h"
#include "ui/kit/dialog_frame.h"

class AppState;
class QLabel;
class QTextEdit;
class TarnButton;

// The text with every hidden character replaced by its escape ("\u202E",
// "\x1B", "\r"); tabs, line feeds and the carriage return of a CR LF stay.
QString visibleText(const QString& text);
// Whether `c` is a character that visibleText escapes.
bool hiddenCharacter(char32_t c);

class SetupConsentDialog : public TarnDialog {
  Q_OBJECT
 public:
  // `route` is the dialog's own: Run pops true, Not now false.
  SetupConsentDialog(AppState& app, const ExtensionPackage& package, const SetupScript& script,
                     const SetupTarget& target, DialogRoute* route);

  // "1 line", "2 lines": line feeds + 1.
  static QString lineCountText(const QString& script);

  QLabel* consentLabel() const { return consent_; }
  QLabel* scriptLine() const { return scriptLine_; }
  QTextEdit* scriptView() const { return scriptView_; }
  TarnButton* runButton() const { return run_; }
  TarnButton* notNowButton() const { return notNow_; }

 private:
  struct Built;
  SetupConsentDialog(Built built, DialogRoute* route);
  static Built build(AppState& app, const ExtensionPackage& package, const SetupScript& script,
                     const SetupTarget& target, DialogRoute* route);
  QLabel* consent_ = nullptr;
  QLabel* scriptLine_ = nullptr;
  QTextEdit* scriptView_ = nullptr;
  TarnButton* run_ = nullptr;
  TarnButton* notNow_ = nullptr;
};

// Picks the script for the current setup target and, with the user's consent,
// runs it. True only when it ran and exited with 0. Without a usable script the
// reason is toasted, except by a quiet offer for a package with no setup at all.
// `context` places the dialog; it may go while the script runs.
QCoro::Task<bool> offerSetup(QWidget* context, AppState& app, PackagePtr package,
                             SetupAction action = SetupAction::install, bool quiet = false);

// Uninstalls the extension after a confirmation; when it was set up on the
// current target and has an uninstall script, first offers to remove its tools.
// Only Cancel, a dismissal or a declined confirmation keep it installed.
QCoro::Task<void> uninstallExtensionFlow(QWidget* context, AppState& app, PackagePtr package);
