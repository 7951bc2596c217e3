#pragma once
// The program's entry: the QApplication, the main window through the
// multi-window library, the plug-ins, the window channel, and the loop.
#include <QColor>
#include <QStringList>
#include <functional>

using AppEntry = std::function<int(const QStringList& arguments)>;

// The command-line arguments after the program path; an argument that is not
// valid UTF-8 becomes the empty string.
QStringList entryArguments(int argc, char** argv);

// Runs the program with `entry` as the application's start; the exit code:
// 0 after the loop, 1 when the main window cannot be made.
// `beforeApplication` runs first, while no QApplication exists yet.
int runProgram(int& argc, char** argv, const AppEntry& entry,
               const std::function<void()>& beforeApplication = {});

class QWidget;
// Starts the multi-window layer with `build` as the main window's content over
// `background`, titled `title` (the application hands its root view here).
void runRoot(std::function<QWidget*(QWidget* parent)> build, const QColor& background, const QString& title);
