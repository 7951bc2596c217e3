/*
 * Paints one side of the status bar as a row of small widgets rebuilt from the bridge's state.
 * Each change signal of the app state runs refresh, which keeps the items of its own side, folds
 * what the widgets are built from into one signature string, and stops there when it equals the
 * last one built. Otherwise it empties the layout and fills it again, progress first, then one
 * view per item. The views hold finished text, colour and click handler, so a change reaches the
 * screen only through a rebuild.
 */
#include "ui/extensions/host_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "asynckit/async.h"
#include "extensions/vscode_bridge.h"
#include "ui/docks/vscode_prompts.h"
#include "ui/extensions/extension_page_parts.h"
#include "ui/kit/codicons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"

namespace {

// One item: its icon and text in its colour, a tap target when it has a command.
class StatusItemView : public QWidget {
 public:
  StatusItemView(std::optional<MaterialGlyph> icon, QString text, QFont font, QRgb color, std::function<void()> onTap,
                 QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), font_(std::move(font)), color_(color), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("statusItem"));
    // Measured with font_, since the font parameter has been moved from above. Elided here at 240
    // pixels, so sizeHint and paintEvent work with the same shortened text.
    text_ = QFontMetricsF(font_).elidedText(text, Qt::ElideRight, 240);
    if (onTap_) setCursor(Qt::PointingHandCursor);
    // paintEvent asks underMouse() for the tinted background, and this attribute makes Qt repaint
    // on entering and leaving. An item without a command has no tint and needs neither.
    setAttribute(Qt::WA_Hover, bool(onTap_));
  }
  // Mirrors the steps of paintEvent: 13 for the icon, 4 for the gap only when both parts are
  // present, then the text. An icon with 50.3 pixels of text gives 67.3, rounded up to 68 so the
  // end isn't cut off.
  QSize sizeHint() const override {
    double w = 0;
    if (icon_) w += 13;
    if (icon_ && !text_.isEmpty()) w += 4;
    if (!text_.isEmpty()) w += QFontMetricsF(font_).horizontalAdvance(text_);
    return {int(std::ceil(w)), std::max(13, QFontMetrics(font_).height())};
  }
  QRgb color() const { return color_; }
  bool hasIcon() const { return icon_.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (onTap_ && underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(withAlpha(color_, 0.12)));
      p.drawRoundedRect(QRectF(rect()).adjusted(-4, 0, 4, 0), 6, 6);
    }
    double x = 0;
    if (icon_) {
      kitdraw::icon(p, QRectF(0, (height() - 13) / 2.0, 13, 13), *icon_, 13, color_);
      x += 13 + (text_.isEmpty() ? 0 : 4);
    }
    if (!text_.isEmpty()) {
      p.setFont(font_);
      p.setPen(QColor::fromRgba(color_));
      p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release inside the item, so dragging off it before letting go cancels the click.
    if (onTap_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap_();
  }

 private:
  std::optional<MaterialGlyph> icon_;
  QString text_;
  QFont font_;
  QRgb color_;
  std::function<void()> onTap_;
};

}  // namespace

VsCodeStatusItems::VsCodeStatusItems(AppState& app, QFont font, std::optional<QRgb> color, bool right, QWidget* parent)
    : QWidget(parent), app_(app), font_(std::move(font)), given_(color), right_(right) {
  setObjectName(right ? QStringLiteral("vscodeStatusRight") : QStringLiteral("vscodeStatusLeft"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  connect(&app, &AppState::changed, this, &VsCodeStatusItems::refresh);
  // Must come after the layout is set, because refresh casts and fills layout().
  refresh();
}

QStringList VsCodeStatusItems::shown() const { return shown_; }

QWidget* VsCodeStatusItems::item(const VsCodeStatusItem& item) {
  const auto [text, icons] = item.plain();
  QRgb color = color_;
  if (item.severity == QLatin1String("error")) color = app_.colors().error();
  else if (item.severity == QLatin1String("warning")) color = kWarning;
  std::optional<MaterialGlyph> icon;
  // The first name with a known glyph wins; the item shows a single icon, or none when no name is
  // known.
  for (const QString& name : icons)
    if ((icon = codiconIcon(name))) break;
  std::function<void()> onTap;
  if (item.command) {
    // A click comes after refresh's local list is gone, so the handler owns copies of the command
    // and arguments and a guarded pointer to the app state.
    QPointer<AppState> app(&app_);
    const QString command = *item.command;
    const JsonNode args = item.arguments.value_or(JsonNode::array());
    onTap = [app, command, args] {
      if (app) asynckit::detach(app->runVsCodeCommand(command, args), QStringLiteral("running a status item's command"));
    };
  }
  auto* view = new StatusItemView(icon, text, font_, color, std::move(onTap), this);
  if (item.tooltip && !item.tooltip->isEmpty()) view->setToolTip(stripIcons(*item.tooltip));
  return view;
}

void VsCodeStatusItems::refresh() {
  const VsCodeBridge& bridge = app_.vscode;
  color_ = given_.value_or(app_.colors().statusText());
  QList<VsCodeStatusItem> items;
  for (const VsCodeStatusItem& i : bridge.statusItems())
    if (i.right == right_) items.append(i);
  const QStringList progress = right_ ? QStringList() : bridge.progress();
  // The status bar's model notifies on far more than these: build again only on a change.
  QString signature = progress.join(u'\n') + u'\x1f' + QString::number(app_.colors().error()) + u'\x1f' +
                      QString::number(color_);
  // Fields are split by 0x1E and items by 0x1F, so text moving from one field to the next still
  // alters the signature. A field that item() uses but this leaves out could change without the
  // strip showing it.
  for (const VsCodeStatusItem& i : items)
    signature += u'\x1f' + i.id + u'\x1e' + i.text + u'\x1e' + i.tooltip.value_or(QString()) + u'\x1e' +
                 i.command.value_or(QString()) + u'\x1e' + i.severity.value_or(QString()) + u'\x1e' +
                 (i.arguments ? writeJson(*i.arguments) : QString());
  // The signature holds at least two separators, so it can't equal the empty built_ of a new
  // strip: the first call gets through and sets the visibility.
  if (signature == built_) return;
  built_ = signature;
  auto* row = static_cast<QHBoxLayout*>(layout());
  // takeAt hands over the layout item but doesn't delete its widget, so the two are disposed of
  // separately; the gaps have no widget. Widgets are hidden at once but deleted later, because a
  // click handler of one of them may still be running.
  while (QLayoutItem* old = row->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete old;
  }
  shown_.clear();
  for (const QString& title : progress) {
    row->addSpacing(16);
    row->addWidget(progressRing(10, color_, this));
    row->addSpacing(6);
    const QString elided = QFontMetricsF(font_).elidedText(title, Qt::ElideRight, 220);
    QLabel* text = pageLabel(elided, font_, color_, false, true, this);
    text->setObjectName(QStringLiteral("progressTitle"));
    row->addWidget(text);
    // Records the full title, though the label may show a shortened one.
    shown_ << QStringLiteral("progress: ") + title;
  }
  for (const VsCodeStatusItem& i : items) {
    row->addSpacing(16);
    row->addWidget(item(i));
    shown_ << QStringLiteral("item: ") + i.plain().first;
  }
  setVisible(!shown_.isEmpty());
  updateGeometry();
}
