#pragma once
// The floating card that offers a new release: what it is, its first release
// notes, the download's progress and the buttons to read the notes, put the
// offer off and install. It draws itself again whenever the update service
// changes; the shell builds it only while the service has a latest release.
// Also the permissions setup: a folder the system refused shows as a notice.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"

class AppState;
class QLabel;
class TarnButton;
class UpdateService;

class UpdateCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;
  static constexpr int kMaxPoints = 4;
  // Hands an address to the system; tests give their own.
  using UrlOpener = std::function<void(const QUrl&)>;

  UpdateCard(AppState& app, std::function<void()> onLater, UrlOpener open = nullptr, QWidget* parent = nullptr);

  // The notes' lines that begin with "- " or "* " once trimmed, without that
  // mark; the first four.
  static QStringList releasePoints(const QString& notes);
  // Only web pages go to the system: the address comes from the release data.
  static std::optional<QUrl> releasePage(const QString& address);
  bool busy() const;
  void openReleaseNotes();

  QLabel* title() const { return title_; }
  QLabel* progressText() const { return progressText_; }
  QLabel* errorText() const { return error_; }
  TarnButton* notesButton() const { return notes_; }
  TarnButton* laterButton() const { return later_; }
  TarnButton* installButton() const { return install_; }
  const QStringList& points() const { return points_; }
  double progress() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();

  AppState& app_;
  QPointer<UpdateService> service_;
  std::function<void()> onLater_;
  UrlOpener open_;
  TarnColors colors_;
  QStringList points_;
  QPointer<QWidget> content_;
  QLabel* title_ = nullptr;
  QLabel* progressText_ = nullptr;
  QLabel* error_ = nullptr;
  TarnButton* notes_ = nullptr;
  TarnButton* later_ = nullptr;
  TarnButton* install_ = nullptr;
};

// Shows the reason the system refused a folder as a notice; nothing without one.
QCoro::Task<void> showPermissionsSetup(QWidget* context, AppState& app, std::optional<QString> reason);
