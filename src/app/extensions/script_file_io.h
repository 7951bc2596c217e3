#pragma once
// Setup scripts on this computer's disk.
#include <QCoro/QCoroTask>
#include <QString>

// Writes the script into a new private folder under the temporary folder and
// returns its path. A ".ps1" gets the UTF-8 byte-order mark and CR LF endings
// (Windows PowerShell reads it as UTF-8 only so); any other script LF endings.
// Fails with the system's reason when the file cannot be written.
QCoro::Task<QString> writeScriptFile(QString fileName, QString text);

// Removes a script that writeScriptFile wrote, with its folder; any other path
// is left alone.
void removeScriptFile(const QString& path);
