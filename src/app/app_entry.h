#pragma once
// The one header of the application that the velmora program includes.
#include <QStringList>

// The application's entry, called by the velmora program once the QApplication
// exists, with the command-line arguments without the program path.
int appMain(const QStringList& arguments);
