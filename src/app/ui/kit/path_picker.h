#pragma once
// The window's one file and folder dialog, behind a function so that tests can
// answer it: what is asked for, and what came back.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

struct PathRequest {
  bool folder = false;
  QString title = {};           // empty: the system's own
  QStringList suffixes = {};    // file endings without the dot; empty: any file
};

// A path on disk, or (for a file the system hands over without one) only a name and its
// bytes; or why the dialog could not show.
struct PickedPath {
  QString name;
  std::optional<QString> path;
  std::function<QCoro::Task<QByteArray>()> bytes;
  std::optional<QString> failure;
};

// Asks and hands the choice on; nothing when cancelled.
using PathPicker = std::function<void(QWidget* context, const PathRequest& request,
                                      std::function<void(const PickedPath&)> then)>;

// The file dialog inside the window of `context`, over a barrier like the program's other
// dialogs; `then` gets the chosen path, nothing when cancelled. A second top-level window of
// this process that overlaps the first showed a black body on X servers without a compositor
// (Qt's xcb layer, seen with a bare two-window Qt program too), so the dialog is no window.
// The route it shows in pops with the path (a QString) once one is chosen; none without a window.
class DialogRoute;
DialogRoute* pickInWindow(QWidget* context, const PathRequest& request, std::function<void(const QString& path)> then);
