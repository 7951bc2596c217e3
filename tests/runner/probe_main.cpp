// Drives the program's real start-up under a display: opens a second window
// through the layer, then closes the main window through the window channel,
// printing what the layer reports. The script beside this file checks it.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

#include "asynckit/async.h"
#include "runner.h"
#include "viewloom/view_root.h"
#include "viewloom/viewloom.h"
#include "window_channel.h"

namespace {
// Stands in for the application's title strip: a press in the top 32 pixels
// starts a system move of the window through the layer.
class TitleStrip : public QLabel {
 public:
  TitleStrip(const QString& text, QWidget* parent) : QLabel(text, parent) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && e->position().y() < 32) {
      viewloom::Viewloom::fromId(viewloom::Viewloom::getIdByContext(this)).startDragging();
      return;
    }
    QLabel::mousePressEvent(e);
  }
};

void say(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

QString ids(const QList<qint64>& list) {
  QStringList parts;
  for (qint64 id : list) parts << QString::number(id);
  return parts.join(',');
}

QCoro::Task<void> drive() {
  using namespace viewloom;
  auto& notifier = Viewloom::allWindowIdsNotifier();
  QObject::connect(&notifier, &ValueNotifierBase::changed, qApp, [&notifier] { say("windows " + ids(notifier.value())); });
  WindowOptions options;
  options.size = QSizeF(480, 320);
  options.minimumSize = QSizeF(320, 220);
  options.backgroundColor = QColor(0x2b, 0x30, 0x3b);
  options.titleBarStyle = TitleBarStyle::hidden;
  options.titleBarStyleFlag = true;
  options.title = QStringLiteral("pop-out");
  const qint64 id = co_await Viewloom::addWindow(
      [](QWidget* parent, qint64 publicId) {
        auto* label = new TitleStrip(QStringLiteral("window %1").arg(publicId), parent);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: #e8e8e8; font-size: 28px;"));
        return label;
      },
      options);
  say(QStringLiteral("opened %1").arg(id));
  if (qEnvironmentVariableIsSet("PROBE_HOLD_MS")) {
    co_return;  // the script takes a screenshot and closes the main window itself
  }
  auto* channel = qApp->findChild<WindowChannel*>(QString::fromLatin1(WindowChannel::kName));
  say(channel ? "closing main" : "no channel");
  if (channel) channel->invoke(QStringLiteral("close"));
}

int probeEntry(const QStringList&) {
  QTimer::singleShot(0, qApp, [] {
    viewloom::WindowOptions main;
    main.backgroundColor = QColor(0x1b, 0x1d, 0x23);
    viewloom::runMultiApp(viewloom::MultiAppConfig(main), [](QWidget* parent, qint64) {
      auto* label = new QLabel(QStringLiteral("main window"), parent);
      label->setAlignment(Qt::AlignCenter);
      label->setStyleSheet(QStringLiteral("color: #e8e8e8; font-size: 28px;"));
      return label;
    });
    // What the program reports to the application over the window channel.
    if (auto* channel = qApp->findChild<WindowChannel*>(QString::fromLatin1(WindowChannel::kName)))
      QObject::connect(channel, &WindowChannel::methodCalled, qApp, [](const QString& method, const QVariant& arg) {
        say(method + (arg.toBool() ? QStringLiteral(" true") : QStringLiteral(" false")));
      });
    asynckit::detach(drive(), "the probe");
  });
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const int code = runProgram(argc, argv, &probeEntry);
  say(QStringLiteral("exit %1").arg(code));
  return code;
}
