#pragma once
// VS Code's when clauses over context keys and settings. Lenient: an absent,
// blank or unreadable clause holds, so no extension is hidden for a condition
// this program cannot read.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// `config` gives a VS Code setting's value by name ("editor.tabSize").
bool whenHolds(const std::optional<QString>& when, const QJsonObject& context,
               const std::function<QJsonValue(const QString&)>& config);
