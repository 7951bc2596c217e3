/*
 * Fills a hand-painted card with widgets that rebuild creates anew from the update service's
 * latest release, or leaves it empty when there is none. The service's changed signal leads
 * straight to rebuild; AppState's leads there only when the colours differ from those last used.
 * The buttons act through the service, the opener and the onLater callback. Page address and notes
 * come from the release data, so each passes a static filter before it is opened or shown. The
 * coroutine at the end turns a refusal reason into a toast.
 */
#include "ui/pages/update_card.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "core/log.h"
#include "l10n/gen/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

namespace {

constexpr int kShadow = 16;  // room around the card for its shadow

// Release texts and errors pass through here, so the format is fixed to plain text: QLabel would
// otherwise guess it and could render tags in them as markup.
QLabel* plainLabel(const QString& text, const QFont& font, QRgb color) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  l->setPalette(pal);
  return l;
}

class ProgressBar : public QWidget {
 public:
  // Clamped because paintEvent multiplies the width by it: on a 300 px bar 0.25 fills 75 px, and
  // 1.7 counts as 1.0 instead of running past the track.
  ProgressBar(const TarnColors& colors, double value) : colors_(colors), value_(std::clamp(value, 0.0, 1.0)) {
    setFixedHeight(5);
    setObjectName(QStringLiteral("updateProgress"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.line()));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    if (value_ <= 0) return;
    p.setBrush(QColor::fromRgba(colors_.accent()));
    p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 3, 3);
  }

 private:
  TarnColors colors_;
  double value_;
};

}  // namespace

UpdateCard::UpdateCard(AppState& app, std::function<void()> onLater, UrlOpener open, QWidget* parent)
    : QWidget(parent), app_(app), service_(app.updates), onLater_(std::move(onLater)), open_(std::move(open)) {
  setObjectName(QStringLiteral("updateCard"));
  if (!open_) open_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  auto* outer = new QVBoxLayout(this);
  // The painted card begins kShadow inside the widget, so only the added part is padding: 16 + 20
  // at the sides leaves 20 px between the card's edge and its content.
  outer->setContentsMargins(kShadow + 20, kShadow + 18, kShadow + 20, kShadow + 16);
  // Its full width unless the notices' column is narrower: then it wraps its
  // texts rather than reach past the column's edge.
  setMaximumWidth(kWidth + 2 * kShadow);
  if (service_) connect(service_, &UpdateService::changed, this, &UpdateCard::rebuild);
  connect(&app_, &AppState::changed, this, [this] {
    if (app_.colors() != colors_) rebuild();
  });
  rebuild();
}

QStringList UpdateCard::releasePoints(const QString& notes) {
  QStringList points;
  // Trimming comes before the test, so an indented "  * Fix" gives "Fix", while a bare "- "
  // shrinks to "-" and is skipped.
  for (const QString& raw : notes.split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) points << line.mid(2);
    if (points.size() == kMaxPoints) break;
  }
  return points;
}

std::optional<QUrl> UpdateCard::releasePage(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
  return url;
}

// The ready stage counts as busy too, so rebuild keeps the progress part and withholds the Later
// and Install handlers until the service leaves both stages.
bool UpdateCard::busy() const {
  if (!service_) return false;
  const UpdateStage stage = service_->stage();
  return stage == UpdateStage::downloading || stage == UpdateStage::ready;
}

double UpdateCard::progress() const { return service_ ? service_->progress() : 0; }

void UpdateCard::openReleaseNotes() {
  const std::optional<UpdateInfo> latest = service_ ? service_->latest() : std::nullopt;
  if (!latest) return;
  if (const std::optional<QUrl> page = releasePage(latest->pageUrl)) {
    open_(*page);
    return;
  }
  AppLog::instance().warn(QStringLiteral("update"),
                             QStringLiteral("not opening the release page: it is no web address"));
}

void UpdateCard::rebuild() {
  colors_ = app_.colors();
  const std::optional<UpdateInfo> latest = service_ ? service_->latest() : std::nullopt;
  delete content_;
  // These pointed into the content just deleted. Cleared here, the accessors return null for
  // whatever the new content lacks, such as the error label without a failure.
  title_ = progressText_ = error_ = nullptr;
  notes_ = later_ = install_ = nullptr;
  points_.clear();
  if (!latest) return;
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors& c = colors_;
  const bool isBusy = busy();
  auto* content = new QWidget(this);
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(new TarnMark(34, c.text()), 0, Qt::AlignTop);
  header->addSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  title_ = plainLabel(l.velmoraIsReady(latest->version), kitdraw::uiFont(18, 900), c.text());
  title_->setObjectName(QStringLiteral("updateTitle"));
  titles->addWidget(title_);
  titles->addWidget(plainLabel(l.youHave(service_->runningVersion()), kitdraw::uiFont(12), c.textDim()));
  header->addLayout(titles, 1);
  v->addLayout(header);

  points_ = releasePoints(latest->notes);
  if (!points_.isEmpty()) {
    v->addSpacing(10);
    for (const QString& point : points_) {
      QLabel* row = plainLabel(QStringLiteral("•  ") + point, kitdraw::uiFont(13), c.textMuted());
      row->setObjectName(QStringLiteral("updatePoint"));
      v->addWidget(row);
      v->addSpacing(3);
    }
  }
  if (isBusy) {
    v->addSpacing(12);
    // Without an installer name there is no file to report on, so the text speaks of opening; the
    // install button's label below follows the same test.
    progressText_ = plainLabel(latest->installerName ? l.downloading3(*latest->installerName) : l.opening(),
                               kitdraw::uiFont(12), c.textMuted());
    progressText_->setObjectName(QStringLiteral("updateProgressText"));
    v->addWidget(progressText_);
    v->addSpacing(6);
    v->addWidget(new ProgressBar(c, service_->progress()));
  }
  if (service_->stage() == UpdateStage::failed)
    if (const std::optional<QString> error = service_->error()) {
      v->addSpacing(10);
      error_ = plainLabel(*error, kitdraw::uiFont(12), c.error());
      error_->setObjectName(QStringLiteral("updateError"));
      v->addWidget(error_);
    }
  v->addSpacing(14);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  notes_ = new TarnButton({.colors = c, .label = l.releaseNotes(), .onPressed = [this] { openReleaseNotes(); }});
  buttons->addWidget(notes_);
  buttons->addStretch(1);
  // While busy the handler is an empty function, so Later cannot put the offer off in the middle
  // of an update.
  std::function<void()> later = isBusy ? std::function<void()>() : [this] {
    if (onLater_) onLater_();
  };
  later_ = new TarnButton({.colors = c, .label = l.later(), .onPressed = later});
  buttons->addWidget(later_);
  buttons->addSpacing(6);
  // The handler holds a weak pointer to the service, not the card: a press after the service has
  // gone does nothing.
  QPointer<UpdateService> service = service_;
  std::function<void()> install = isBusy ? std::function<void()>() : [service] {
    if (service) asynckit::detach(service->install(), QStringLiteral("installing an update"));
  };
  install_ = new TarnButton({.colors = c,
                             .label = latest->installerName ? l.updateAndRestart() : l.download(),
                             .onPressed = install,
                             .primary = true});
  buttons->addWidget(install_);
  v->addLayout(buttons);
  layout()->addWidget(content);
  content_ = content;
  // A child added to a parent that is already visible starts hidden, and layouts leave hidden
  // widgets out of their size. It must be shown before adjustSize, or the card would be measured
  // without its content.
  content->show();
  adjustSize();
  // Whoever places the card learns that its size changed.
  updateGeometry();
  update();
}

QSize UpdateCard::sizeHint() const {
  const int width = kWidth + 2 * kShadow;
  // The labels wrap, so the height depends on the width: it is asked for at the full 440 + 32 =
  // 472 px.
  return {width, hasHeightForWidth() ? heightForWidth(width) : QWidget::sizeHint().height()};
}

void UpdateCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  // A soft shadow below the raised card: rings of falling strength.
  for (int i = kShadow; i > 0; i -= 2) {
    // The rings are filled shapes that overlap, so the shade builds up towards the card. At i = 16
    // the strength is 0; at i = 2 it is 0.0648 * 0.875 = 0.0567, an alpha of 14.
    const double a = 0.54 * 0.12 * (1.0 - double(i) / kShadow);
    QColor shade(0, 0, 0, int(255 * a));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(card.adjusted(-i, -i + 4, i, i + 4), 22 + i, 22 + i);
  }
  const bool dark = colors_.dark();
  p.setBrush(QColor::fromRgba(dark ? 0xF217191E : 0xF7FFFFFF));
  p.setPen(QPen(QColor::fromRgba(dark ? 0x17FFFFFF : colors_.line()), 1));
  // The half-pixel inset centres the 1 px border on whole pixels; on the bare edge it would smear
  // over two.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
}

QCoro::Task<void> showPermissionsSetup(QWidget*, AppState& app, std::optional<QString> reason) {
  // An empty reason counts as none, so no blank toast appears.
  if (reason && !reason->isEmpty()) app.toast(*reason);
  co_return;
}
