/*
 * Fills the side view from the window's model with a column of rows, or with an empty state when
 * there are neither runners nor sessions. The notifier's signal leads to refresh, which flattens
 * the model's values into one key and calls rebuild only when that key differs. rebuild throws
 * away the whole body and creates a new one, so no row is ever updated in place. RunRow only
 * paints; the hover row that tapRow puts around it takes the tap, whose callback goes back to the
 * model through a plain pointer, so the model has to outlive the view.
 */
#include "ui/docks/run_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/notify.h"
#include "l10n/l10n.h"
#include "ui/docks/output_view.h"
#include "ui/docks/run_model.h"
#include "ui/docks/sidebar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/kit_paint.h"

namespace {

// The fallback covers a name the glyph lookup does not know. Calls can be nested: restart_alt
// falls back to refresh, and that to the play glyph.
MaterialGlyph named(const char* name, const MaterialGlyph& fallback) {
  return materialGlyph(QString::fromLatin1(name)).value_or(fallback);
}

// An icon, a title over an optional second line, and a trailing text or button.
class RunRow : public QWidget {
 public:
  // Empty strings switch parts off: no icon name means no icon and no indent, no detail a one-line
  // row, no status nothing at the right end.
  struct Look {
    MaterialGlyph icon;
    QRgb iconColor = 0;
    QString title;
    QRgb titleColor = 0;
    bool bold = false;
    QString detail;
    bool monoDetail = false;
    QRgb detailColor = 0;
    QString status;
    QRgb statusColor = 0;
  };
  // Takes over the trailing widget by making it a child. The height is settled here from the
  // detail text, 22 for one line or 36 for two, and does not change later.
  RunRow(Look look, QWidget* trailing = nullptr) : look_(std::move(look)) {
    // Without a button, mouse events pass through to the hover row around this one. With a button
    // they must not, since the attribute would also cut off child widgets and the button would
    // never be pressed.
    setAttribute(Qt::WA_TransparentForMouseEvents, trailing == nullptr);
    const int lines = look_.detail.isEmpty() ? 1 : 2;
    setFixedHeight(lines == 1 ? 22 : 36);
    if (trailing) {
      trailing->setParent(this);
      trailing_ = trailing;
    }
  }

 protected:
  // Keeps the button at its hinted size at the right edge, centred vertically: one 20 high in a
  // row of 36 starts at y 8.
  void resizeEvent(QResizeEvent*) override {
    if (trailing_) {
      const QSize s = trailing_->sizeHint();
      trailing_->setGeometry(width() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
  }
  // Space is handed out from the right: the button first, then the status, and the title and
  // detail share what is left. In a row 200 wide with an icon, no button and a status 40 wide,
  // right falls to 152, left is 26 and the title gets 126.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int iconSide = 18;
    if (!look_.icon.name.isEmpty())
      paintGlyph(p, look_.icon, QRectF(0, look_.detail.isEmpty() ? 2 : 1, iconSide, iconSide), 16, look_.iconColor);
    int right = width();
    if (trailing_) right -= trailing_->width() + 4;
    QFont f = font();
    if (!look_.status.isEmpty()) {
      const QFontMetrics m(f);
      const int w = m.horizontalAdvance(look_.status);
      p.setFont(f);
      p.setPen(QColor::fromRgba(look_.statusColor));
      p.drawText(QRect(right - w, 0, w, 22), Qt::AlignVCenter | Qt::AlignRight, look_.status);
      right -= w + 8;
    }
    const int left = look_.icon.name.isEmpty() ? 0 : iconSide + 8;
    QFont title = f;
    if (look_.bold) title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(QColor::fromRgba(look_.titleColor));
    // In a very narrow panel left can pass right; the clamp then gives an empty box instead of a
    // negative width.
    const QRect titleBox(left, 0, std::max(0, right - left), 20);
    p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(title).elidedText(look_.title, Qt::ElideRight, titleBox.width()));
    if (!look_.detail.isEmpty()) {
      QFont d = f;
      if (look_.monoDetail) d.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"),
                                           QStringLiteral("monospace")});
      d.setPointSizeF(f.pointSizeF() * 0.9);
      p.setFont(d);
      p.setPen(QColor::fromRgba(look_.detailColor));
      // Starts 2 above the title box's lower edge and ends at 36, the fixed height of a two-line
      // row. A change to either box has to go with the heights set in the constructor.
      const QRect box(left, 18, std::max(0, right - left), 18);
      p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(d).elidedText(look_.detail, Qt::ElideRight, box.width()));
    }
  }

 private:
  Look look_;
  // Owned by this row as its Qt child; null when there is no button.
  QWidget* trailing_ = nullptr;
};

// Makes the row clickable. The returned wrapper is what goes into the layout, not the row itself.
QWidget* tapRow(const TarnColors& colors, RunRow* row, std::function<void()> onTap) {
  return new TarnHoverRow({colors, std::move(onTap), QMargins(12, 4, 12, 4)}, row);
}

// The text wraps, so long messages grow downwards in a narrow panel. A caption is smaller and
// bolder, with more room above than below, which ties it to the rows that follow.
QLabel* textLabel(const QString& text, QRgb color, bool caption = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setContentsMargins(12, caption ? 8 : 4, 12, caption ? 2 : 4);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  if (caption) {
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
  }
  return label;
}

// The line sits in an outer box because the margins have to stay unpainted; with 6 above and
// below, the whole takes 13 pixels.
QWidget* divider(const TarnColors& colors) {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  // A plain child widget does not paint its palette's background by itself; without this the line
  // would be invisible.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(colors.line()));
  line->setPalette(pal);
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(12, 6, 12, 6);
  l->addWidget(line);
  return box;
}

// A missing file and a file without a language give the same neutral wording, so callers need no
// check of their own.
QString languageOf(const std::optional<RunActiveFile>& file) {
  return file && file->languageLabel ? *file->languageLabel : AppLocalizations::current().thisFile();
}

}  // namespace

RunView::RunView(RunViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  connect(&model.notifier(), &Notifier::changed, this, &RunView::refresh);
  refresh();
}

// The key has to cover whatever rebuild reads from the model: a value shown there but left out
// here would stay stale on screen until something else changed.
void RunView::refresh() {
  // Sessions notify on every output line: rebuild only when a row would change.
  const std::optional<RunActiveFile> file = model_.activeFile();
  QStringList key;
  key << model_.colors().id() << QString::number(model_.colors().dark());
  // The control character marks a file without a language, so that it differs from one with an
  // empty label.
  key << (file ? file->title + u'\x1f' + file->languageLabel.value_or(QStringLiteral("\x1e")) : QString());
  for (const RunnerContribution& r : model_.runnersForActive())
    key << r.id + u'\x1f' + r.label + u'\x1f' + r.kind + u'\x1f' + r.command.value_or(QString()) + u'\x1f' +
               r.args.join(u' ');
  key << model_.launcherLabel().value_or(QStringLiteral("\x1e"));
  // The address tells apart two sessions with the same title. The rerun flag is the last
  // character: a finished session with code 0 that can be rerun ends in 01, one without a code in
  // -1.
  for (const auto& s : model_.sessions())
    key << QString::number(quintptr(s.get())) + u'\x1f' + s->title() + u'\x1f' + QString::number(s->running()) +
               u'\x1f' + (s->exitCode() ? QString::number(*s->exitCode()) : QStringLiteral("-")) +
               QString::number(bool(s->onRerun()));
  const QString joined = key.join(u'\n');
  // body_ is null until the first rebuild, so the constructor's call builds in any case.
  if (joined == key_ && body_) return;
  key_ = joined;
  rebuild();
}

void RunView::rebuild() {
  const AppLocalizations& l10n = AppLocalizations::current();
  const TarnColors colors = model_.colors();
  const std::optional<RunActiveFile> file = model_.activeFile();
  const QList<RunnerContribution> runners = model_.runnersForActive();
  const std::optional<QString> launcher = model_.launcherLabel();
  QList<std::shared_ptr<RunSession>> servers, runs;
  // One pass splits the sessions by kind; both lists keep the model's order, oldest first.
  for (const auto& s : model_.sessions()) (s->kind() == SessionKind::languageServer ? servers : runs).append(s);

  // Deleting the body destroys the rows under it and takes it out of column_, so the column holds
  // one body at a time. On the first call the pointer is null and nothing happens.
  delete body_;
  body_ = new QWidget(this);
  auto* outer = new QVBoxLayout(body_);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new SidebarHeader(l10n.run(), colors, {}));

  // Shared by the empty state and the full list, which put the same block into different layouts.
  // It captures by reference and is only used during this call.
  auto runsOn = [&](QVBoxLayout* into) {
    into->addWidget(textLabel(l10n.runsOn2(), colors.subtext(), true));
    into->addWidget(launcher ? textLabel(*launcher, colors.text())
                             : textLabel(l10n.velmoraCantStartProgramsOnThis(), colors.error()));
  };
  // The callbacks run long after this function has returned, so they copy this pointer rather than
  // refer to locals.
  RunViewModel* m = &model_;

  // Both must be empty. A file without runners but with earlier sessions gets the normal list,
  // with a short notice in place of the runners.
  if (runners.isEmpty() && model_.sessions().isEmpty()) {
    QWidget* button;
    EmptyState::Options options;
    options.spot = Spot::run;
    options.top = true;
    if (!file) {
      options.title = l10n.nothingToRunYet();
      options.message = l10n.openAFileToSeeItsRunners();
      button = new TarnButton({colors, l10n.openFile(), [m] { m->openFile(); }, kit_glyph::file()});
    } else {
      options.title = l10n.noRunner();
      options.message = l10n.noExtensionCanRunYetFind(languageOf(file));
      button = new TarnButton({colors, l10n.browseExtensions(),
                               [m] { m->revealView(QStringLiteral("view:extensions")); },
                               named("extension", kit_glyph::settings())});
    }
    options.actions = {button};
    outer->addWidget(new EmptyState(colors, options), 1);
    outer->addWidget(divider(colors));
    runsOn(outer);
    column_->addWidget(body_);
    return;
  }

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The list is resized to the scroll area's width, so long text is elided or wrapped instead of
  // scrolled sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 4, 0, 8);
  rows->setSpacing(0);
  rows->addWidget(textLabel(file ? file->title + QStringLiteral(" · ") + file->languageLabel.value_or(l10n.plainText())
                                 : l10n.openAFileToSeeHow(),
                            file ? colors.text() : colors.subtext()));
  for (const RunnerContribution& runner : runners) {
    RunRow::Look look;
    look.icon = runner.kind == QStringLiteral("test") ? named("science", kit_glyph::play()) : kit_glyph::play();
    look.iconColor = colors.accent();
    look.title = runner.label;
    look.titleColor = colors.text();
    look.bold = true;
    // Trimming removes the joining space when either side is missing: the command "make" without
    // arguments gives "make", not "make ".
    look.detail = (runner.command.value_or(QString()) + u' ' + runner.args.join(u' ')).trimmed();
    look.monoDetail = true;
    look.detailColor = colors.muted();
    // RunRow picks its height by whether the detail is empty; a single space keeps this row as
    // tall as the other runners.
    if (look.detail.isEmpty()) look.detail = QStringLiteral(" ");
    // The runner is captured by value, since the local list is gone by the time of the tap.
    rows->addWidget(tapRow(colors, new RunRow(look), [m, runner] { m->run(runner); }));
  }
  if (file && runners.isEmpty()) rows->addWidget(textLabel(l10n.noExtensionCanRunYetFind(languageOf(file)), colors.muted()));
  rows->addWidget(divider(colors));
  runsOn(rows);
  if (!servers.isEmpty()) {
    rows->addWidget(divider(colors));
    rows->addWidget(textLabel(l10n.languageServers(), colors.subtext(), true));
    // Walked backwards to show the newest first.
    for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
      const std::shared_ptr<RunSession> session = *it;
      RunRow::Look look;
      look.icon = named("lan", kit_glyph::info());
      look.iconColor = session->running() ? colors.accent() : colors.muted();
      look.title = session->title();
      const QString suffix = l10n.languageServer2();
      // Only the first occurrence is cut; a title without the localized suffix stays whole.
      if (const qsizetype at = look.title.indexOf(suffix); at >= 0) look.title.remove(at, suffix.size());
      look.titleColor = colors.text();
      look.detail = session->running() ? l10n.runningOpenItsLog() : l10n.stoppedOpenItsLog();
      look.detailColor = colors.muted();
      QWidget* restart = nullptr;
      // Only a session with a rerun callback gets a button. Otherwise restart stays null and
      // RunRow lets the mouse through.
      if (session->onRerun())
        restart = new TarnIconButton({named("restart_alt", named("refresh", kit_glyph::play())), l10n.restart(),
                                      session->onRerun(), colors.subtext(), 16, true, colors});
      // The captured shared pointer keeps the session alive as long as its row exists, even if the
      // model has dropped it.
      rows->addWidget(tapRow(colors, new RunRow(look, restart), [m, session] { m->showSession(session); }));
    }
  }
  if (!runs.isEmpty()) {
    rows->addWidget(divider(colors));
    rows->addWidget(textLabel(l10n.recentRuns(), colors.subtext(), true));
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      const std::shared_ptr<RunSession> session = *it;
      RunRow::Look look;
      look.title = session->title();
      look.titleColor = colors.text();
      if (session->running()) {
        look.status = QStringLiteral("running");
        look.statusColor = colors.accent();
      } else {
        // A stopped session may have no exit code. It then shows a dash in the error colour,
        // because an empty optional does not equal 0; only a real 0 is green.
        const std::optional<int> code = session->exitCode();
        look.status = QStringLiteral("exit ") + (code ? QString::number(*code) : QStringLiteral("–"));
        look.statusColor = code == 0 ? colors.green() : colors.error();
      }
      rows->addWidget(tapRow(colors, new RunRow(look), [m, session] { m->showSession(session); }));
    }
  }
  // Takes up the spare height, so that a short list stays at the top.
  rows->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);
  column_->addWidget(body_);
}
