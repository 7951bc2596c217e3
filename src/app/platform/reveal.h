#pragma once
// Showing a file in the desktop's file manager.
#include <QString>
#include <QCoro/QCoroTask>

// Shows the entry in the file manager: selected through the freedesktop
// FileManager1 service, else its folder opened. True when something started.
QCoro::Task<bool> reveal(QString path);
