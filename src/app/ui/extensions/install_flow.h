#pragma once
// The one install sequence of the application: from a link, or after asking how (a link, a
// package file, a folder). It announces the result, opens the extension's page and offers its
// install script; every failure ends as a notice.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "ui/kit/path_picker.h"

class AppState;
class QWidget;

// `picker` is the window's file and folder dialog. A view gone while the choice is open ends
// the sequence quietly, as a cancelled dialog does.
QCoro::Task<void> installExtensionFlow(QWidget* context, AppState& app, std::optional<QString> url,
                                       PathPicker picker);

class ExtensionHost;

// The activity bar's badge: extensions with an update, each once, though the registry and
// Open VSX may both offer one.
int extensionUpdateCount(const ExtensionHost& host);

// The error text for the notice, without a leading "...Exception: ".
QString installErrorText(const QString& text);
