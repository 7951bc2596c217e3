/*
 * Draws the side bar's background around one side view, and the title row that side views put on
 * top. Sidebar picks its body once, in the constructor, and afterwards only follows the sidebar
 * colour. SidebarHeader is dynamic: it looks for the pane hosting it, derives a form from what
 * that pane offers, and rebuilds its row when the answer changes. The action widgets outlast these
 * rebuilds, so they move from row to row and must be taken out before an old row is deleted.
 */
#include "ui/docks/sidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/docks/explorer_view.h"
#include "ui/docks/search_view.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"

namespace {

// The bold title of a header outside any pane, cut with an ellipsis.
class HeaderTitle : public QWidget {
 public:
  HeaderTitle(QString text, QRgb color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // Measured with the same font() that paintEvent uses, which hides QWidget::font(), so the hint
  // matches the drawn text.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text_), 20}; }
  // Zero width lets the layout squeeze the title below its full length; paintEvent then cuts it
  // with the ellipsis.
  QSize minimumSizeHint() const override { return {0, 20}; }
  QFont font() const { return kitdraw::uiFont(13, QFont::Bold); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(QColor::fromRgba(color_));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QRgb color_;
};

}  // namespace

SidebarHeader::SidebarHeader(QString title, const TarnColors& colors, QList<QWidget*> actions,
                             QWidget* parent)
    : QWidget(parent), title_(std::move(title)), colors_(colors) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Actions wait hidden under the header until place() gives them a row.
  for (QWidget* a : actions) {
    a->setParent(this);
    a->hide();
    actions_.append(a);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  place();
}

// Actions are held by QPointer, so one destroyed elsewhere is left out instead of dangling.
QList<QWidget*> SidebarHeader::actions() const {
  QList<QWidget*> out;
  for (const auto& a : actions_)
    if (a) out.append(a);
  return out;
}

bool SidebarHeader::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Moving into a pane may arrive as a new parent, so the host is looked up again after Qt has
  // handled the event.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) place();
  return handled;
}

void SidebarHeader::place() {
  PaneHosted* host = PaneHosted::maybeOf(this);
  if (host != host_) {
    // Drop the former pane's signal first, or its title changes would keep rebuilding this header.
    if (host_) disconnect(host_, nullptr, this, nullptr);
    host_ = host;
    if (host) connect(host, &PaneHosted::titleChanged, this, &SidebarHeader::place);
  }
  const PaneTitle* paneTitle = host ? host->title().get() : nullptr;
  const QList<QWidget*> own = actions();
  // For example, a pane without a title and a header without actions give Form::none, which takes
  // no height.
  const Form form = !host           ? Form::standalone
                    : paneTitle     ? Form::paneTitle
                    : own.isEmpty() ? Form::none
                                    : Form::actionsOnly;
  // The title pointer serves only as an identity: the same form with another pane title still
  // needs a new row.
  if (placed_ && form == form_ && paneTitle == builtFor_) return;
  placed_ = true;
  form_ = form;
  builtFor_ = paneTitle;

  // Take the actions back before the old row goes.
  for (QWidget* a : own) {
    a->setParent(this);
    a->hide();
  }
  delete row_;
  row_ = nullptr;

  switch (form) {
    case Form::paneTitle: {
      QWidget* text = paneTitleText(title_, colors_);
      QWidget* title = paneTitle->wrap ? paneTitle->wrap(text) : text;
      QList<QWidget*> all = own;
      if (paneTitle->actions) all += paneTitle->actions();
      row_ = paneTitleBar(colors_, title, all);
      setFixedHeight(PaneTitleBar::kHeight);
      break;
    }
    case Form::none:
      setFixedHeight(0);
      break;
    case Form::actionsOnly:
    case Form::standalone: {
      row_ = new QWidget;
      auto* line = new QHBoxLayout(row_);
      line->setContentsMargins(form == Form::standalone ? 14 : 8, 0, 6, 0);
      line->setSpacing(2);
      if (form == Form::standalone)
        line->addWidget(new HeaderTitle(title_, colors_.text(), row_), 1);
      else
        line->addStretch(1);
      for (QWidget* a : own) line->addWidget(a);
      setFixedHeight(form == Form::standalone ? kStandaloneHeight : kActionsHeight);
      break;
    }
  }
  if (row_) {
    static_cast<QVBoxLayout*>(layout())->addWidget(row_);
    // They were hidden when taken back, and a layout gives hidden widgets no space.
    for (QWidget* a : own) a->show();
  }
}

// ---- side bar ----

Sidebar::Sidebar(AppState& app, SideView view, SidebarHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), view_(view), background_(app.colors().sidebar()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (view == SideView::explorer) {
    body_ = new Explorer(app, std::move(hooks), this);
  } else if (view == SideView::search) {
    body_ = new SearchView(app, hooks.onOpened, this);
  } else if (hooks.otherView) {
    body_ = hooks.otherView(view, this);
  }
  if (body_) layout->addWidget(body_);
  connect(&app, &AppState::changed, this, [this] {
    // The changed signal is not specific to colours, so repaint only when this one differs.
    const QRgb now = app_.colors().sidebar();
    if (now == background_) return;
    background_ = now;
    update();
  });
}

// Null for other views, and also when there is no body.
Explorer* Sidebar::explorer() const { return qobject_cast<Explorer*>(body_); }

void Sidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(background_));
}
