#pragma once
// The one header of the application that the velmora program includes.
#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// How the program puts the application's root view into its main window: it
// starts the multi-window layer with `build` as the main window's content,
// over `background`, titled `title`, and returns at once.
using RootRunner = void (*)(std::function<QWidget*(QWidget* parent)> build, const QColor& background,
                            const QString& title);
// Set by the program before appMain runs.
void setRootRunner(RootRunner runner);

// The application's entry, called by the velmora program once the QApplication
// exists, with the command-line arguments without the program path.
int appMain(const QStringList& arguments);

// Qt takes its scale factor only at start: sets QT_SCALE_FACTOR from the stored
// interface scale, within its range, for the QApplication still to be made.
// Call it first, once the organisation and application names are set. A
// factor the user put in the environment is kept; one that an earlier window
// process derived from its settings is replaced. The preference store's own
// file unless `preferencePath` is given.
void applyInterfaceScale(const QString& preferencePath = QString());
