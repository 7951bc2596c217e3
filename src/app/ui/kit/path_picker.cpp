/*
 * Builds a file or folder chooser as a plain widget inside a dialog frame and shows it on a route.
 * The builder configures the chooser from the request, and its signals close the route: a choice
 * pops it with the path and then calls the caller's callback, while a cancel only dismisses it.
 */
#include "ui/kit/path_picker.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

#include "ui/kit/dialog_frame.h"

namespace {

// The body's size: the room the list and the name field need to be used.
class PickerBody : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // With the 12 of padding on either side the 720 comes to 744, within the 760 passed as the
  // frame's width.
  QSize sizeHint() const override { return {720, 440}; }
};

}  // namespace

DialogRoute* pickInWindow(QWidget* context, const PathRequest& request, std::function<void(const QString& path)> then) {
  const TarnColors colors = TarnColors::of(context);
  const bool folder = request.folder;
  // Captures by copy, the request included, because the slots made inside run after pickInWindow
  // has returned.
  DialogBuilder builder = [=](DialogRoute* route) -> QWidget* {
    auto* dialog = new PickerBody;
    dialog->setObjectName(QStringLiteral("pathPicker"));
    // A widget inside the page, not a window of its own; the native helpers cannot be embedded.
    dialog->setWindowFlags(Qt::Widget);
    // Set ahead of the other settings, as Qt asks for this option. It also makes Qt build its own
    // widgets, among which the header search below looks.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setSizeGripEnabled(false);
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (folder) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!folder && !request.suffixes.isEmpty()) {
      QStringList patterns;
      // Suffixes "png" and "jpg" give "*.png *.jpg", a single filter that accepts either.
      for (const QString& s : request.suffixes) patterns.append(QStringLiteral("*.") + s);
      dialog->setNameFilter(patterns.join(u' '));
    }
    // The list's header takes the scheme's surface and text, not the style's light button face.
    for (auto* header : dialog->findChildren<QHeaderView*>()) {
      QPalette pal = header->palette();
      pal.setColor(QPalette::Button, QColor::fromRgba(colors.surface()));
      pal.setColor(QPalette::ButtonText, QColor::fromRgba(colors.textDim()));
      pal.setColor(QPalette::Window, QColor::fromRgba(colors.surface()));
      header->setPalette(pal);
    }
    QPointer<DialogRoute> guard(route);
    QObject::connect(dialog, &QFileDialog::fileSelected, route, [guard, then](const QString& path) {
      // The route closes before the callback runs, so the callback can open another dialog without
      // this one still being up.
      if (guard) guard->pop(path);
      if (!path.isEmpty()) then(path);
    });
    QObject::connect(dialog, &QDialog::rejected, route, [guard] {
      if (guard) guard->dismiss();
    });
    const QString title = !request.title.isEmpty() ? request.title
                          : folder                 ? QFileDialog::tr("Find Directory")
                                                   : QFileDialog::tr("Open");
    auto* face = new TarnDialog({.title = title,
                                 .colors = colors,
                                 .body = dialog,
                                 .width = 760,
                                 .scrollable = false,
                                 .bodyPadding = QMargins(12, 4, 12, 12)});
    // Comes after the frame is built: the chooser is created without a parent, and showing it in
    // that state would open it as a separate window.
    dialog->show();
    return face;
  };
  return DialogRoute::open(context, builder, colors);
}
