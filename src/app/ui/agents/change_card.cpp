/*
 * Shows an agent's proposed files as a card with one row per file; a click on a row opens that
 * file's review, and its buttons reject, accept, overwrite or undo. The card makes the rows, and a
 * row reads its file's state once, in its constructor, so a later decision shows only in newly
 * made rows. Button callbacks hold the file by shared pointer and the AppState by a guarded one,
 * and use nothing of the row, which may be gone before an action ends.
 */
#include "ui/agents/change_card.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "asynckit/async.h"
#include "ui/agents/review_page.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kExtraBold = 800;

QFont ui(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }
QFont mono(double px, int weight) { return kitdraw::font(QStringLiteral("JetBrainsMono"), px, weight); }

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole path; "src/a.cpp" gives
// mid(4), "a.cpp".
QString fileName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

std::pair<int, int> changeCounts(const ProposedFile& file) { return counts(file); }

// The file comes by value so that the coroutine's frame keeps it alive. `state` is used only
// before the wait, and `self` after it.
QCoro::Task<void> undoDecision(AppState& state, ProposedFilePtr file) {
  QPointer<AppState> self(&state);
  try {
    const bool undone = co_await state.agents().undoDecision(file);
    // False means the engine refused the undo, which is told to the user; a thrown error takes the
    // other way, through the catch below.
    if (!self || undone) co_return;
    self->toast(QStringLiteral("Can't undo ") + shownText(fileName(file->path)) +
                QStringLiteral(": it changed in the same place since, or an agent is drafting it again."));
  } catch (const std::exception& e) {
    // Handled here because the caller detaches the task and doesn't wait for its outcome.
    if (self) self->toast(failureText(QString::fromUtf8(e.what())));
  }
}

// ---- row

ChangeRow::ChangeRow(AppState& app, ProposedFilePtr file, QWidget* parent)
    : QWidget(parent), app_(app), file_(std::move(file)) {
  const TarnColors colors = app.colors();
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 3, 6, 3);
  row->setSpacing(6);
  auto* icon = new FileIcon(fileName(file_->path), false, false, 15, this);
  row->addWidget(icon);
  path_ = new ElidedText(file_->path, ui(12.5, QFont::Bold), colors.text(), this);
  path_->setObjectName(QStringLiteral("changePath"));
  path_->setToolTip(shownText(file_->path));
  // The path alone stretches, which pushes the marks, counts and buttons to the right edge.
  row->addWidget(path_, 1);
  if (file_->isNew) {
    new_ = cardText(QStringLiteral("new"), ui(11.5, QFont::Normal), colors.muted(), false, this);
    QFont f = new_->font();
    f.setItalic(true);
    new_->setFont(f);
    row->addWidget(new_);
  }
  // Decides the rest of the row: an open file gets the choices and perhaps the conflict note, a
  // decided one gets its verdict and Undo.
  const bool pending = file_->state == ChangeState::pending;
  if (file_->conflict && pending) {
    conflict_ = cardText(QStringLiteral("changed on disk too"), ui(11.5, QFont::Bold), colors.error(), false, this);
    conflict_->setToolTip(QStringLiteral(
        "You (or another card) changed the same lines on disk. Reject, or overwrite them with the agent's."));
    row->addWidget(conflict_);
  }
  for (const QString& author : file_->authors()) row->addWidget(new AgentMarkView(author, colors.dark(), 12, this));
  const auto [plus, minus] = changeCounts(*file_);
  added_ = cardText(QStringLiteral("+") + QString::number(plus), mono(11.5, 600), colors.success(), false, this);
  // Zero removed lines are muted, so red appears only where something goes away.
  removed_ = cardText(QStringLiteral("\u2212") + QString::number(minus), mono(11.5, 600),
                      minus > 0 ? colors.error() : colors.muted(), false, this);
  row->addWidget(added_);
  row->addWidget(removed_);

  QPointer<AppState> model(&app);
  ProposedFilePtr f = file_;
  // Makes the callback for a choice. `force` is true only for overwriting a conflict, so a plain
  // accept never asks the engine to override.
  auto decide = [model, f](ChangeState state, bool force) {
    return [model, f, state, force] {
      if (model) runAction(*model, model->agents().decide(f, state, force), QStringLiteral("deciding a file"));
    };
  };
  auto button = [&](MaterialGlyph glyph, const QString& tip, std::function<void()> act, QRgb color) {
    auto* b = new TarnIconButton(
        {.icon = std::move(glyph), .tooltip = tip, .onPressed = std::move(act), .color = color, .size = 16, .colors = colors},
        this);
    // button() and buttons() identify a button by its Qt tooltip, so it has to be set here, and
    // within a row it must be unique.
    b->setToolTip(tip);
    buttons_ << b;
    row->addWidget(b);
  };
  if (pending) {
    button(kit_glyph::close(), QStringLiteral("Reject"), decide(ChangeState::rejected, false), colors.subtext());
    // On a conflict the overwrite replaces the plain accept, so the user can't pass over the other
    // change without being told.
    if (file_->conflict)
      button(cardGlyph("published_with_changes", 0xF232), QStringLiteral("Overwrite with the agent's"),
             decide(ChangeState::accepted, true), colors.error());
    else
      button(kit_glyph::check(), QStringLiteral("Accept"), decide(ChangeState::accepted, false), colors.success());
  } else {
    const bool accepted = file_->state == ChangeState::accepted;
    decision_ = cardText(accepted ? QStringLiteral("Accepted") : QStringLiteral("Rejected"), ui(11.5, kExtraBold),
                         accepted ? colors.success() : colors.muted(), false, this);
    row->addWidget(decision_);
    button(cardGlyph("undo", 0xE166), QStringLiteral("Undo"),
           [model, f] {
             if (model) asynckit::detach(undoDecision(*model, f), QStringLiteral("undoing a file decision"));
           },
           colors.subtext());
  }
  // The cast gives null when another kind of tab, or none, is active. A review opened without a
  // path marks no row.
  if (auto* review = dynamic_cast<AgentReviewTab*>(app.activeTab()))
    selected_ = review->path && *review->path == file_->path;
  // Zero is fully transparent, which paintEvent() takes as nothing to paint.
  fill_ = selected_ ? colors.selectedFill() : 0;
}

// Asks the child widgets and not the file, so it tells which marks the row really shows.
QStringList ChangeRow::marks() const {
  QStringList out;
  for (auto* m : findChildren<AgentMarkView*>()) out << m->agentId();
  return out;
}

// Null when the row doesn't offer that choice, such as "Accept" on a pending file with a conflict.
TarnIconButton* ChangeRow::button(const QString& tooltip) const {
  for (TarnIconButton* b : buttons_)
    if (b->toolTip() == tooltip) return b;
  return nullptr;
}

QStringList ChangeRow::buttons() const {
  QStringList out;
  for (TarnIconButton* b : buttons_) out << b->toolTip();
  return out;
}

// Accepting the left press makes the release come to this row; presses of other buttons pass on to
// the parent.
void ChangeRow::mousePressEvent(QMouseEvent* event) { event->setAccepted(event->button() == Qt::LeftButton); }

void ChangeRow::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the row cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The tap may rebuild the card and drop this row: nothing of it is read afterwards.
  AppState& app = app_;
  const QString path = file_->path;
  app.openReview(path);
}

void ChangeRow::paintEvent(QPaintEvent*) {
  if (!qAlpha(fill_)) return;
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(fill_));
}

// ---- card

ChangeCard::ChangeCard(AppState& app, std::shared_ptr<AgentChangeSet> changes, QWidget* parent)
    : Card(app.colors(), new QWidget, false, parent) {
  const TarnColors colors = app.colors();
  auto* column = new QVBoxLayout(child());
  // No side margins here, so the fill of a selected row reaches across the whole card; the header
  // and the rows bring their own.
  column->setContentsMargins(0, 8, 0, 6);
  column->setSpacing(2);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 0, 10, 4);
  header->setSpacing(8);
  header->addWidget(new TarnGlyph(cardGlyph("difference", 0xEB7D), 15, colors.subtext(), 1, child()));
  header->addWidget(cardText(QStringLiteral("Proposed changes"), ui(12.5, kExtraBold), colors.text(), false, child()));
  // A null set counts as "0 files" and leaves the card with its header alone.
  const qsizetype n = changes ? changes->files.size() : 0;
  count_ = cardText(n == 1 ? QStringLiteral("1 file") : QString::number(n) + QStringLiteral(" files"),
                    ui(11.5, QFont::Normal), colors.muted(), false, child());
  header->addWidget(count_);
  header->addStretch(1);
  column->addLayout(header);
  if (!changes) return;
  for (const ProposedFilePtr& file : changes->files) {
    // ChangeRow reads its file right away in the constructor, so a null entry must not get there.
    if (!file) continue;
    auto* row = new ChangeRow(app, file, child());
    rows_ << row;
    column->addWidget(row);
  }
}

// Reads the label itself, so it returns exactly what is shown, such as "1 file".
QString ChangeCard::countText() const { return count_->text(); }
