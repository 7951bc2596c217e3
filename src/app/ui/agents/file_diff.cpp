/*
 * Turns a proposed file into a line diff and shows it under a header, with a bar above each change
 * for deciding it. FileDiff::refresh gets a shared, cached model from the file's texts, hands it
 * to DiffView with a grammar and flags, and rebuilds the header only when its key changed.
 * DiffView computes row positions from the line height and the bars before a line, colours text in
 * blocks on demand and paints what the exposed area needs. A bar's actions first check that the
 * painted model still matches the file, then go to the agent engine or to the task that owns the
 * draft.
 */
#include "ui/agents/file_diff.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <tuple>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "extensions/extension_host.h"
#include "state/notice.h"
#include "state/settings.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"

namespace {

// Cheapest test first: sizes, then the shared buffer, then the characters. A model copies the
// file's strings, and Qt shares their buffer until one side changes, so an untouched text is
// recognised without reading it.
bool same(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

struct CacheEntry {
  std::shared_ptr<const DiffModel> model;
  // The value of useCounter at the last hit or insert; the entry with the smallest one is evicted
  // first.
  quint64 used = 0;
};

// Keyed by the file object and the deleted flag; an entry holds only while its texts are
// the file's texts, so a reused address can never show another file's diff.
QHash<QPair<quintptr, bool>, CacheEntry>& cache() {
  static QHash<QPair<quintptr, bool>, CacheEntry> entries;
  return entries;
}
quint64 useCounter = 0;
constexpr int kCacheSize = 256;

constexpr int kBlock = 200;   // lines coloured together
constexpr int kLeadIn = 40;   // lines coloured before a block so its first lines have context

QString fileName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// Both arguments are taken by value so that they live in the coroutine's frame across the wait.
// The app is tested again afterwards, as it may be gone by then.
QCoro::Task<void> undoFile(QPointer<AppState> app, ProposedFilePtr file) {
  if (!app) co_return;
  const bool undone = co_await app->agents().undoDecision(file);
  if (!undone && app)
    app->toast(QStringLiteral("Can't undo ") + shownText(fileName(file->path)) +
               QStringLiteral(": it changed in the same place since, or an agent is drafting it again."));
}

// Walks the span tree depth first, a span's own text before its children. A child without a
// foreground of its own takes its parent's colour: a blue span with no text around a plain child
// "if" yields one run, "if" in blue.
void flatten(const StyledSpan& span, const QColor& fallback, QList<std::pair<QString, QColor>>& out) {
  QColor color = fallback;
  if (span.style && span.style->hasProperty(QTextFormat::ForegroundBrush))
    color = span.style->foreground().color();
  if (!span.text.isEmpty()) out.append({span.text, color});
  for (const StyledSpan& child : span.children) flatten(child, color, out);
}

// The small line icons of the lenses.
void paintLensIcon(QPainter& p, const QRectF& box, const QString& label, const QColor& color) {
  // The label itself picks the drawing, so renaming a lens in DiffView::bar without changing it
  // here would turn its icon into the speech bubble below.
  QPen pen(color, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double r = box.width() / 2 - 1;
  if (label == QLatin1String("Accept")) {
    QPainterPath path;
    path.moveTo(c.x() - r * 0.8, c.y());
    path.lineTo(c.x() - r * 0.2, c.y() + r * 0.6);
    path.lineTo(c.x() + r * 0.85, c.y() - r * 0.6);
    p.drawPath(path);
  } else if (label == QLatin1String("Reject")) {
    p.drawLine(QPointF(c.x() - r * 0.6, c.y() - r * 0.6), QPointF(c.x() + r * 0.6, c.y() + r * 0.6));
    p.drawLine(QPointF(c.x() + r * 0.6, c.y() - r * 0.6), QPointF(c.x() - r * 0.6, c.y() + r * 0.6));
  } else {
    // A 12 pixel box gives r = 5: the bubble runs from 4 above the centre to 2.5 below it, and the
    // tail drawn next reaches 5 below.
    const QRectF bubble(c.x() - r, c.y() - r * 0.8, 2 * r, r * 1.3);
    QPainterPath path;
    path.addRoundedRect(bubble, 2.5, 2.5);
    path.moveTo(c.x() - r * 0.4, bubble.bottom());
    path.lineTo(c.x() - r * 0.6, c.y() + r);
    path.lineTo(c.x() - r * 0.05, bubble.bottom());
    p.drawPath(path);
  }
}

}  // namespace

// ---- The diff.

QList<Hunk> diffHunks(const QList<DiffLine>& lines) {
  // A hunk is a half-open range of line indices. For same, removed, added, same the result is {1,
  // 3}.
  QList<Hunk> out;
  const int n = int(lines.size());
  for (int i = 0; i < n; ++i) {
    // Only a changed line whose predecessor is unchanged, or the very first line, opens a hunk.
    // The loop still visits the rest of the run, and this test skips it.
    if (lines[i].op == DiffOp::same || (i > 0 && lines[i - 1].op != DiffOp::same)) continue;
    int end = i + 1;
    while (end < n && lines[end].op != DiffOp::same) ++end;
    out.append({i, end});
  }
  return out;
}

// Returns the same pointer for as long as the path and both texts stay the same, which
// DiffView::setModel relies on to see that nothing changed. A different text computes a new model,
// and views holding the old one keep it alive.
std::shared_ptr<const DiffModel> diffModel(const ProposedFile& file, bool deleted) {
  // An accepted file shows all that its decision wrote: once its changes were accepted one by
  // one, its base is the text before the last of them.
  const bool written = !deleted && file.state == ChangeState::accepted && file.undo;
  // Base and draft below are references, so the empty text they may point to has to outlive the
  // expression that picks it.
  static const QString nothing;
  const QString& base = written ? (file.undo->before ? *file.undo->before : nothing) : file.base;
  const QString& draft = deleted ? nothing : written ? file.undo->after : file.draft;
  auto& entries = cache();
  const QPair<quintptr, bool> key(quintptr(&file), deleted);
  auto found = entries.find(key);
  if (found != entries.end()) {
    const DiffModel& m = *found->model;
    if (m.path == file.path && same(m.base, base) && same(m.draft, draft)) {
      found->used = ++useCounter;
      return found->model;
    }
  }
  auto model = std::make_shared<DiffModel>();
  model->path = file.path;
  // The model keeps its own copies, so it still describes the diff it was made from after an agent
  // rewrites the file. DiffView::stale compares the two.
  model->base = base;
  model->draft = draft;
  model->deleted = deleted;
  model->lines = diffLines(model->base, model->draft);
  model->hunks = diffHunks(model->lines);
  std::tie(model->added, model->removed) = diffCounts(model->base, model->draft);
  // Counted in QString units and multiplied by the character width later to size the view.
  for (const DiffLine& line : model->lines) model->longest = std::max(model->longest, int(line.text.size()));
  // A full cache drops its least recently used entry, found by a scan over all of them. If the key
  // itself is still there with outdated texts, the insert below replaces it.
  if (entries.size() >= kCacheSize) {
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->used < oldest->used) oldest = it;
    entries.erase(oldest);
  }
  entries.insert(key, CacheEntry{model, ++useCounter});
  return model;
}

// The first added line speaks for the whole hunk, even if another agent wrote later lines in it. A
// hunk that only removes lines has no author.
std::optional<QString> hunkAuthor(const ProposedFile& file, const QList<DiffLine>& lines, Hunk hunk) {
  for (int i = hunk.first; i < hunk.second; ++i) {
    const DiffLine& line = lines[i];
    if (line.op != DiffOp::added || !line.newLine) continue;
    const int n = *line.newLine;
    if (n > file.lineAuthors.size()) return std::nullopt;
    const std::optional<QString>& id = file.lineAuthors[n - 1];
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

QString askMessage(const QString& answer, const QString& path, const QList<DiffLine>& lines, Hunk hunk) {
  QList<int> numbers;
  QStringList diff;
  for (int i = hunk.first; i < hunk.second; ++i) {
    const DiffLine& line = lines[i];
    if (line.newLine) numbers.append(*line.newLine);
    // A hunk holds no unchanged lines, so whatever is not added was removed.
    diff.append((line.op == DiffOp::added ? QStringLiteral("+ ") : QStringLiteral("- ")) + line.text);
  }
  QString range;
  if (numbers.size() == 1 || (!numbers.isEmpty() && numbers.first() == numbers.last()))
    range = QStringLiteral(" (line ") + QString::number(numbers.first()) + u')';
  else if (!numbers.isEmpty())
    range = QStringLiteral(" (lines ") + QString::number(numbers.first()) + QChar(0x2013) +
            QString::number(numbers.last()) + u')';
  return answer.trimmed() + QStringLiteral("\n\nAbout this change to ") + path + range + QStringLiteral(":\n") +
         QStringLiteral("```diff\n") + diff.join(u'\n') + QStringLiteral("\n```");
}

// Matches by address, not by path, so two tasks drafting the same path are told apart. Null when
// no task on the board holds this very object; the view then offers no question.
AgentTask* ownerOf(AppState& state, const ProposedFile& file) {
  TaskBoard& board = state.tasks();
  AgentTask* owner = nullptr;
  for (const auto& task : board.tasks())
    for (const ProposedFilePtr& draft : board.drafts(*task))
      if (draft.get() == &file) owner = task.get();
  return owner;
}

// A null grammar is a normal result for a path with no known language, and DiffView::runs then
// draws plain text.
std::shared_ptr<Grammar> reviewGrammar(AppState& state, const QString& path) {
  const std::optional<LanguageContribution> language = state.extensions.languageForPath(path);
  return language ? state.extensions.grammarForLanguage(language->id) : nullptr;
}

// ---- The painted rows.

DiffView::DiffView(AppState& state, FileDiff& owner, QWidget* parent)
    : QWidget(parent), state_(state), owner_(owner) {
  font_ = QFont(QStringLiteral("JetBrainsMono"));
  font_.setStyleHint(QFont::Monospace);
  // The setting is clamped first and then reduced by one, so rows are set in 9 to 23 pixels: a
  // setting of 14 gives 13, one of 40 gives 23.
  font_.setPixelSize(std::clamp(int(state.settings.fontSize()), 10, 24) - 1);
  const QFontMetricsF metrics(font_);
  lineHeight_ = int(std::ceil(metrics.height() * 1.35));
  // Averaged over ten letters. Text runs are placed by multiplying this width, so painting depends
  // on a fixed-pitch font.
  charWidth_ = metrics.horizontalAdvance(QStringLiteral("MMMMMMMMMM")) / 10;
  // Move events are needed without a pressed button too, to change the cursor over a lens. Focus
  // on click is what brings the copy and select-all keys here.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Not opaque: the glass schemes' editor colour is see-through, so what lies under the rows
  // is painted again before them; else rows of an earlier diff stayed under the new one.
}

void DiffView::setModel(std::shared_ptr<const DiffModel> model, std::shared_ptr<Grammar> grammar, bool done,
                        bool canAsk, bool bars) {
  // Models are compared by pointer, which is enough because diffModel returns the cached one for
  // unchanged texts. Repeated refreshes therefore end on the next line and keep the selection and
  // the coloured blocks.
  const bool sameModel = model == model_ && grammar == grammar_;
  if (sameModel && done == done_ && canAsk == canAsk_ && bars == bars_) return;
  const bool relayout = !sameModel || bars != bars_;
  done_ = done;
  canAsk_ = canAsk;
  bars_ = bars;
  if (!sameModel) {
    model_ = std::move(model);
    grammar_ = std::move(grammar);
    // Coloured blocks, selection and drag anchor are all line indices into the old model and would
    // point at other lines in the new one.
    blocks_.clear();
    selection_.reset();
    anchor_.reset();
  }
  if (relayout) {
    barsBefore_.clear();
    if (model_) {
      barsBefore_.reserve(model_->lines.size());
      int before = 0, next = 0;
      for (int i = 0; i < int(model_->lines.size()); ++i) {
        if (bars_ && next < model_->hunks.size() && model_->hunks[next].first == i) {
          ++before;
          ++next;
        }
        barsBefore_.append(before);
      }
    }
    resize(width(), sizeHint().height());
    updateGeometry();
  }
  update();
}

int DiffView::lineTop(int index) const {
  return DiffBody::kTop + index * lineHeight_ + (index < barsBefore_.size() ? barsBefore_[index] : 0) * kBarHeight;
}

int DiffView::barCount() const { return model_ && bars_ ? int(model_->hunks.size()) : 0; }

// An unknown hunk gives 0, which is also a coordinate, so callers check the index against barCount
// first.
int DiffView::barTop(int hunk) const {
  if (hunk < 0 || hunk >= barCount()) return 0;
  return lineTop(model_->hunks[hunk].first) - kBarHeight;
}

int DiffView::contentHeight() const {
  const int n = model_ ? int(model_->lines.size()) : 0;
  const int bars = barCount();
  return DiffBody::kTop + n * lineHeight_ + bars * kBarHeight + DiffBody::kBottom;
}

int DiffView::contentWidth() const {
  return int(std::ceil(charWidth_ * (model_ ? model_->longest : 0))) + kTextColumn + 24;
}

QSize DiffView::sizeHint() const { return {contentWidth(), contentHeight()}; }

// Positions above the rows give the first line and those below give the last. A position on a bar
// gives the line under that bar. An empty model gives 0 as well, which is then not a valid index.
int DiffView::lineAt(double y) const {
  if (!model_ || model_->lines.isEmpty()) return 0;
  // Rows only grow downwards: the first line whose bottom lies below y.
  int lo = 0, hi = int(model_->lines.size()) - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (lineTop(mid) + lineHeight_ <= y)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Needs a model and a block index inside it. The result refers into blocks_, so it is good only
// until another block is inserted or the blocks are cleared.
const QList<StyledSpan>& DiffView::block(int index) const {
  auto found = blocks_.find(index);
  if (found != blocks_.end()) return *found;
  const int n = int(model_->lines.size());
  const int first = index * kBlock, from = std::max(0, first - kLeadIn), to = std::min(n, first + kBlock);
  QStringList texts;
  texts.reserve(to - from);
  for (int i = from; i < to; ++i) texts.append(model_->lines[i].text);
  QTextCharFormat base;
  base.setForeground(state_.colors().syntax().foreground());
  QList<StyledSpan> lines = highlightLines(texts.join(u'\n'), grammar_, state_.colors().syntax(), base);
  // Drops the lead-in lines again, so that entry 0 is the block's own first line. Block 0 has no
  // lead-in and loses nothing.
  lines = lines.mid(first - from);
  return *blocks_.insert(index, lines);
}

void DiffView::precolour(int firstLine, int lastLine) {
  // The blocks just above and below what shows are coloured while the loop is idle, so the
  // next page of scrolling finds them ready.
  if (!grammar_ || !model_ || precolouring_) return;
  // Rounded up, so 401 lines make 3 blocks.
  const int blocks = int((model_->lines.size() + kBlock - 1) / kBlock);
  QList<int> wanted;
  for (const int b : {lastLine / kBlock + 1, firstLine / kBlock - 1})
    if (b >= 0 && b < blocks && !blocks_.contains(b)) wanted.append(b);
  if (wanted.isEmpty()) return;
  precolouring_ = true;
  // The flag allows one pending run at a time. A model set in the meantime has cleared the blocks,
  // and the indices wanted for the old one may not exist in it, so the run gives up.
  QTimer::singleShot(0, this, [this, wanted, model = model_] {
    precolouring_ = false;
    if (model != model_) return;
    for (const int b : wanted) block(b);
  });
}

QList<std::pair<QString, QColor>> DiffView::runs(int line) const {
  QList<std::pair<QString, QColor>> out;
  if (!model_ || line < 0 || line >= model_->lines.size()) return out;
  // The scheme is read once per paint, not per line.
  const QColor fallback = plain_.isValid() ? plain_ : state_.colors().syntax().foreground();
  // Without a grammar no block is built at all; the line is a single run in the plain colour.
  if (!grammar_) {
    out.append({model_->lines[line].text, fallback});
    return out;
  }
  const QList<StyledSpan>& spans = block(line / kBlock);
  const int at = line % kBlock;
  // The highlighter may return fewer lines than it was given. Such a line still shows its text,
  // uncoloured.
  if (at < spans.size()) flatten(spans[at], fallback, out);
  else out.append({model_->lines[line].text, fallback});
  return out;
}

// Counts the lines in all blocks coloured so far, including those coloured ahead of scrolling, not
// just the visible ones.
int DiffView::colouredLines() const {
  int n = 0;
  for (const QList<StyledSpan>& spans : blocks_) n += int(spans.size());
  return n;
}

// Computed anew on each call, by painting, clicks, hovering and press alike, so the boxes that are
// drawn are also the ones that are hit. An index out of range gives a bar without title or lenses.
DiffView::Bar DiffView::bar(int hunk) const {
  Bar out;
  out.hunk = hunk;
  if (!model_ || hunk < 0 || hunk >= model_->hunks.size()) return out;
  const ReviewFile& file = owner_.file();
  out.author = hunkAuthor(*file.file, model_->lines, model_->hunks[hunk]);
  out.title = QStringLiteral("Change ") + QString::number(hunk + 1) + QStringLiteral(" of ") +
              QString::number(model_->hunks.size());
  // Once the file is done the bar keeps its author and title but has nothing to press.
  if (done_) return out;
  QFont label = font();
  label.setPointSizeF(8.6);
  label.setWeight(QFont::ExtraBold);
  const QFontMetricsF lm(label);
  double x = kTextColumn;
  if (out.author) {
    const std::shared_ptr<AgentInfo> agent = state_.agents().agent(*out.author);
    // Mark, gap, name and trailing space. paintEvent advances by the same amounts, 18 and then the
    // name plus 12, so a change in one place has to be made in the other, or the lenses no longer
    // follow the title as measured.
    x += 12 + 6 + lm.horizontalAdvance(agent ? agent->name : *out.author) + 12;
  }
  x += lm.horizontalAdvance(out.title) + 14;
  const double y = barTop(hunk) + 5, h = kBarHeight - 10;
  // A lens action can be kept longer than the view, so it holds a guarded pointer. The cast is
  // needed because this method is const while the actions are not.
  QPointer<DiffView> self(const_cast<DiffView*>(this));
  auto lens = [&](const QString& text, bool primary, std::function<void()> action) {
    // Left padding 8, icon 12, gap 5, the text, right padding 9: a text 40 wide makes a lens of
    // 74. The next lens starts 6 further on.
    const double w = 8 + 12 + 5 + lm.horizontalAdvance(text) + 9;
    out.lenses.append(Lens{text, primary, QRectF(x, y, w, h), std::move(action)});
    x += w + 6;
  };
  lens(QStringLiteral("Accept"), true, [self, hunk] {
    if (self) self->decide(hunk, ChangeState::accepted);
  });
  lens(QStringLiteral("Reject"), false, [self, hunk] {
    if (self) self->decide(hunk, ChangeState::rejected);
  });
  if (canAsk_)
    lens(QStringLiteral("Ask about this"), false, [self, hunk] {
      if (self) self->ask(hunk);
    });
  return out;
}

// Runs the same action as a click on the lens with this label. False when the hunk or the label
// does not exist, and also for a done file, whose bars have no lenses.
bool DiffView::press(int hunk, const QString& label) {
  const Bar b = bar(hunk);
  for (const Lens& lens : b.lenses)
    if (lens.label == label && lens.action) {
      lens.action();
      return true;
    }
  return false;
}

// A deleted file's model has an empty draft by design, so only its base is compared with the file.
bool DiffView::stale() const {
  const ProposedFilePtr& file = owner_.file().file;
  // Shown on screen, the bars are those last painted: a diff laid out anew but not yet
  // painted is one the user has not seen.
  return !model_ || !file || !same(file->base, model_->base) ||
         (!model_->deleted && !same(file->draft, model_->draft)) || (isVisible() && painted_ != model_);
}

void DiffView::decide(int hunk, ChangeState state) {
  // The bar was drawn over texts that have changed since (an agent wrote meanwhile): the
  // click stays unanswered and the diff is drawn anew, so no change is decided unseen.
  if (stale()) {
    owner_.refresh();
    update();
    return;
  }
  if (hunk < 0 || hunk >= barCount()) return;
  const Hunk h = model_->hunks[hunk];
  // The range is given in indices of the model's diff lines, so it names the right change only
  // while the file's texts are the ones the model was made from. That is what the check above
  // ensures.
  runAction(state_, state_.agents().decideHunk(owner_.file().file, h.first, h.second, state),
             QStringLiteral("deciding a change"));
}

void DiffView::ask(int hunk) {
  if (stale()) {
    owner_.refresh();
    return;
  }
  if (hunk < 0 || hunk >= model_->hunks.size()) return;
  AgentTask* owner = ownerOf(state_, *owner_.file().file);
  if (!owner) return;
  // The lambda captures nothing and takes everything as parameters by value: captures would live
  // in the lambda object, which is gone after this statement, while parameters live in the
  // coroutine's frame. The task goes in as an id because it may be removed while the prompt is
  // open.
  auto flow = [](QPointer<DiffView> self, QPointer<AppState> app, std::shared_ptr<const DiffModel> model,
                 Hunk hunk, QString taskId) -> QCoro::Task<void> {
    QCoro::Task<std::optional<QString>> asking =
        promptText(self, QStringLiteral("Ask about this change"), QStringLiteral("Ask"),
                   QStringLiteral("e.g. Why this way and not \u2026?"));
    const std::optional<QString> answer = co_await std::move(asking);
    if (!app || !answer || answer->trimmed().isEmpty()) co_return;
    // Uses the model and hunk from the moment of the click, so the message quotes the change the
    // question was about even if the view shows a newer diff by now.
    const QString message = askMessage(*answer, model->path, model->lines, hunk);
    AgentTask* task = app->tasks().byId(taskId);
    if (!task) co_return;
    // The shared pointer keeps the task alive while start is awaited, even if the board lets go of
    // it.
    std::shared_ptr<AgentTask> kept = app->tasks().keep(*task);
    try {
      co_await app->tasks().start(*kept, message);
    } catch (const std::exception& e) {
      if (app) app->notify(Notice(failureText(QString::fromUtf8(e.what()))));
      co_return;
    }
    // The task may have been removed during the wait; then there is nothing to select or reveal.
    if (!app || !app->tasks().byId(taskId)) co_return;
    app->tasks().select(*kept);
    app->revealView(QStringLiteral("view:agents"));
  };
  asynckit::detach(flow(this, &state_, model_, model_->hunks[hunk], owner->id), QStringLiteral("asking about a change"));
}

void DiffView::selectLines(int from, int to) {
  if (!model_ || model_->lines.isEmpty()) return;
  const int n = int(model_->lines.size());
  selection_ = std::pair(std::clamp(std::min(from, to), 0, n - 1), std::clamp(std::max(from, to), 0, n - 1));
  update();
}

// Just the line texts, without signs or numbers. Removed lines inside the range are copied along
// with the others.
QString DiffView::selectedText() const {
  if (!model_ || !selection_) return {};
  QStringList out;
  for (int i = selection_->first; i <= selection_->second && i < model_->lines.size(); ++i)
    out.append(model_->lines[i].text);
  return out.join(u'\n');
}

void DiffView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // Records what the user is about to see; until this runs for a new model, stale() refuses
  // decisions on a visible view.
  painted_ = model_;
  const TarnColors colors = state_.colors();
  plain_ = colors.syntax().foreground();
  const QRect area = event->rect();
  p.fillRect(area, QColor::fromRgba(colors.editor()));
  if (owner_.file().binary) {
    p.setPen(QColor::fromRgba(colors.textDim()));
    p.drawText(QRectF(kTextColumn, DiffBody::kTop, width() - kTextColumn, 3 * lineHeight_), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("A binary file: no diff to show."));
    return;
  }
  if (!model_ || model_->lines.isEmpty()) return;
  const bool dark = colors.dark();
  QColor addedFill = QColor::fromRgba(colors.success());
  addedFill.setAlphaF(dark ? 0.13 : 0.12);
  QColor removedFill = QColor::fromRgba(colors.error());
  removedFill.setAlphaF(dark ? 0.13 : 0.10);
  const QColor dim = QColor::fromRgba(colors.textDim());
  QFont text = font_;
  QFont struck = font_;
  struck.setStrikeOut(true);
  QFont gutter = font_;
  gutter.setPixelSize(std::max(1, font_.pixelSize() - 1));
  const QFontMetricsF metrics(font_);
  // The baseline that centres the text in its taller row: a line height of 24, a font height of 18
  // and an ascent of 14 give 3 + 14 = 17.
  const double ascent = (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
  const int n = int(model_->lines.size());
  int first = lineAt(area.top());
  // A bar sits above its line: start one line early so a bar cut at the top is drawn too.
  first = std::max(0, first - 1);
  precolour(first, lineAt(area.bottom()));
  QList<int> shown;
  for (int i = first; i < n; ++i) {
    const int top = lineTop(i);
    // Compared with the top of a possible bar, which is higher than the line, so a bar peeking in
    // at the bottom is still drawn.
    if (top - kBarHeight > area.bottom()) break;
    const DiffLine& line = model_->lines[i];
    if (i < barsBefore_.size() && (i == 0 ? barsBefore_[0] == 1 : barsBefore_[i] != barsBefore_[i - 1])) {
      const int hunk = barsBefore_[i] - 1;
      const Bar b = bar(hunk);
      const QRectF row(0, top - kBarHeight, width(), kBarHeight);
      QFont label = font();
      label.setPointSizeF(8.6);
      label.setWeight(QFont::ExtraBold);
      p.setFont(label);
      const QFontMetricsF lm(label);
      double x = kTextColumn;
      const double mid = row.center().y();
      if (b.author) {
        const std::shared_ptr<AgentInfo> agent = state_.agents().agent(*b.author);
        const QColor color = agentColor(*b.author, dark);
        paintAgentMark(p, QRectF(x, mid - 6, 12, 12), *b.author, color, dark);
        x += 18;
        const QString name = agent ? agent->name : *b.author;
        p.setPen(color);
        p.drawText(QPointF(x, mid + lm.ascent() / 2 - 1), name);
        x += lm.horizontalAdvance(name) + 12;
      }
      p.setPen(dim);
      p.drawText(QPointF(x, mid + lm.ascent() / 2 - 1), b.title);
      for (const Lens& lens : b.lenses) {
        const QColor accent = QColor::fromRgba(colors.accent());
        QColor fill = lens.primary ? accent : QColor(dark ? Qt::white : Qt::black);
        fill.setAlphaF(lens.primary ? 0.16 : 0.05);
        QColor border = lens.primary ? accent : QColor(dark ? Qt::white : Qt::black);
        border.setAlphaF(lens.primary ? 0.4 : 0.12);
        const double radius = colors.controlRadius(6);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(lens.box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        const QRectF icon(lens.box.left() + 8, lens.box.center().y() - 6, 12, 12);
        paintLensIcon(p, icon, lens.label, lens.primary ? accent : dim);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(lens.primary ? (dark ? QColor::fromRgba(colors.text()) : accent) : QColor::fromRgba(colors.text()));
        p.drawText(QPointF(icon.right() + 5, lens.box.center().y() + lm.ascent() / 2 - 1), lens.label);
      }
    }
    // The bar was within the area but its row is not, so the row is neither filled nor added to
    // the list of texts.
    if (top > area.bottom()) break;
    const QRect row(0, top, width(), lineHeight_);
    if (line.op == DiffOp::added) p.fillRect(row, addedFill);
    if (line.op == DiffOp::removed) p.fillRect(row, removedFill);
    // Painted after the added and removed fills so that the selection lies on top of them.
    if (selection_ && i >= selection_->first && i <= selection_->second)
      p.fillRect(row, QColor::fromRgba(colors.selection()));
    shown.append(i);
  }
  // The texts after the fills and bars, each font set once for all rows.
  if (!model_->deleted) {
    p.setFont(gutter);
    p.setPen(dim);
    const QFontMetricsF gm(gutter);
    const double gutterBase = (lineHeight_ + gm.ascent() - gm.descent()) / 2;
    for (const int i : shown) {
      const DiffLine& line = model_->lines[i];
      const double top = lineTop(i);
      // Removed lines carry their number from the old text, the others from the new one, so the
      // numbers down the gutter need not rise steadily.
      const std::optional<int> number = line.op == DiffOp::removed ? line.oldLine : line.newLine;
      if (number) {
        const QString digits = QString::number(*number);
        // Right-aligned to end at 50, leaving room for the sign at 59.
        p.drawText(QPointF(50 - gm.horizontalAdvance(digits), top + gutterBase), digits);
      }
      if (line.op != DiffOp::same)
        p.drawText(QPointF(59, top + gutterBase),
                   line.op == DiffOp::added ? QStringLiteral("+") : QString(QChar(0x2212)));
    }
  }
  p.setFont(model_->deleted ? struck : text);
  const double right = area.right();
  for (const int i : shown) {
    const double top = lineTop(i);
    double x = kTextColumn;
    for (const auto& [chunk, color] : runs(i)) {
      // Runs go from left to right, so the first one that starts past the exposed area ends the
      // line. This keeps very long lines cheap.
      if (x > right) break;
      p.setPen(color);
      p.drawText(QPointF(x, top + ascent), chunk);
      x += charWidth_ * chunk.size();
    }
  }
}

// Bars are tested before rows, because lineAt would take a click on a bar for the line beneath it.
void DiffView::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (model_ && event->button() == Qt::LeftButton) {
    for (int h = 0; h < barCount(); ++h) {
      const int top = barTop(h);
      if (at.y() < top || at.y() >= top + kBarHeight) continue;
      for (const Lens& lens : bar(h).lenses)
        if (lens.box.contains(at) && lens.action) {
          lens.action();
          return;
        }
      return;  // the bars are not part of the selection
    }
    // A plain click selects its line at once, and the anchor stays as the fixed end for a drag in
    // either direction.
    anchor_ = lineAt(at.y());
    selectLines(*anchor_, *anchor_);
  }
  QWidget::mousePressEvent(event);
}

void DiffView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // While a drag selects, the cursor is left alone and the lenses are not tested.
  if (anchor_ && (event->buttons() & Qt::LeftButton)) {
    selectLines(*anchor_, lineAt(at.y()));
    return;
  }
  bool overLens = false;
  for (int h = 0; h < barCount() && !overLens; ++h) {
    const int top = barTop(h);
    if (at.y() < top || at.y() >= top + kBarHeight) continue;
    for (const Lens& lens : bar(h).lenses) overLens = overLens || lens.box.contains(at);
  }
  setCursor(overLens ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

// Ends the drag but keeps the selection, which the copy key needs afterwards.
void DiffView::mouseReleaseEvent(QMouseEvent* event) {
  anchor_.reset();
  QWidget::mouseReleaseEvent(event);
}

void DiffView::keyPressEvent(QKeyEvent* event) {
  // With nothing selected the key goes on to the base class, so a parent widget may still handle
  // it.
  if (event->matches(QKeySequence::Copy) && selection_) {
    QApplication::clipboard()->setText(selectedText());
    return;
  }
  if (event->matches(QKeySequence::SelectAll) && model_) {
    selectLines(0, int(model_->lines.size()) - 1);
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- The view.

FileDiff::FileDiff(AppState& state, ReviewFile file, QString agentId, QWidget* parent)
    : QWidget(parent), state_(state), file_(std::move(file)), agentId_(std::move(agentId)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QWidget(this);
  headerRow_ = new QHBoxLayout(header_);
  headerRow_->setContentsMargins(14, 8, 14, 8);
  headerRow_->setSpacing(8);
  column->addWidget(header_);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(state.colors().line()));
  line->setPalette(palette);
  column->addWidget(line);
  view_ = new DiffView(state, *this);
  body_ = new DiffBody(view_, 0, this);
  column->addWidget(body_, 1);
  // Comes last because it uses the view, the body and the header row created above.
  refresh();
}

FileDiff::~FileDiff() = default;

void FileDiff::setFile(ReviewFile file) {
  // Compared by object, not by path: a new proposal for the same path counts as another file.
  const bool another = file.file != file_.file;
  file_ = std::move(file);
  refresh();
  // Another file starts at its top; the same one keeps its place while agents write.
  if (another) {
    body_->verticalScrollBar()->setValue(0);
    body_->horizontalScrollBar()->setValue(0);
  }
}

void FileDiff::refresh() {
  if (!file_.file) return;
  // One shared empty model for binary files. A fresh one each time would have a new address and
  // make DiffView lay itself out on every refresh.
  static const std::shared_ptr<const DiffModel> none = std::make_shared<DiffModel>();
  model_ = file_.binary ? none : diffModel(*file_.file, file_.deleted);
  authors_ = file_.file->authors();
  // A file that names no authors is credited to the agent this view was opened for.
  if (authors_.isEmpty()) authors_ = {agentId_};
  // Together with the bars flag below this gives three cases: a pending file has bars with lenses,
  // a worktree file has bars with titles only, and a decided file has no bars.
  const bool done = file_.fromWorktree || file_.file->state != ChangeState::pending;
  const bool canAsk = !done && ownerOf(state_, *file_.file) != nullptr;
  // A decided file's diff shows what was decided, without bars to decide it again.
  const bool bars = file_.fromWorktree || file_.file->state == ChangeState::pending;
  view_->setModel(model_, file_.binary ? nullptr : reviewGrammar(state_, file_.file->path), done, canAsk, bars);
  body_->setContentWidth(view_->contentWidth());
  const QString key = headerKey();
  // Building the header replaces its widgets, so it is left standing while an agent writes without
  // changing what the key covers.
  if (key != builtKey_) {
    builtKey_ = key;
    buildHeader();
  }
}

// Lists the file facts the header depends on. Something new shown there has to be added here too,
// or the header keeps its old state. The unit separator between the parts keeps neighbouring
// values from running together.
QString FileDiff::headerKey() const {
  const ProposedFile& f = *file_.file;
  return QStringList{f.path, QString::number(int(f.state)), QString::number(model_->added),
                     QString::number(model_->removed), QString::number(model_->hunks.size()),
                     authors_.join(u','), QString::number(file_.deleted), QString::number(f.isNew),
                     QString::number(file_.fromWorktree), QString::number(file_.binary)}
      .join(u'\x1f');
}

// The order of the tests matters. Binary comes before the hunk count because a binary file has the
// empty model and would otherwise read as having no changes; a new binary file reads as new.
QString FileDiff::leadIn() const {
  if (file_.deleted) return QStringLiteral("Deleted ");
  if (file_.file->isNew) return QStringLiteral("New file ");
  if (file_.binary) return QStringLiteral("Binary file ");
  if (model_->hunks.isEmpty()) return QStringLiteral("No changes to ");
  return QString::number(model_->hunks.size()) +
         (model_->hunks.size() == 1 ? QStringLiteral(" change") : QStringLiteral(" changes")) + QStringLiteral(" to ");
}

QString FileDiff::headline() const {
  const ProposedFile& f = *file_.file;
  const QString lead = leadIn();
  QStringList names;
  for (const QString& id : authors_) {
    const std::shared_ptr<AgentInfo> agent = state_.agents().agent(id);
    names.append(agent ? agent->name : id);
  }
  return lead + shownText(f.path) + QStringLiteral(" from ") + names.join(QStringLiteral(" and "));
}

// The words of the header's controls as plain text. buildHeader writes the same words itself, so
// the two have to be changed together.
QStringList FileDiff::controls() const {
  if (file_.fromWorktree) return {QStringLiteral("Accept on the card")};
  switch (file_.file->state) {
    case ChangeState::pending: return {QStringLiteral("Reject file"), QStringLiteral("Accept file")};
    case ChangeState::accepted: return {QStringLiteral("Accepted"), QStringLiteral("Undo")};
    case ChangeState::rejected: return {QStringLiteral("Rejected"), QStringLiteral("Undo")};
  }
  return {};
}

namespace {

class Glyphs : public QWidget {
 public:
  Glyphs(QStringList ids, bool dark, QWidget* parent) : QWidget(parent), ids_(std::move(ids)), dark_(dark) {
    // Glyphs are 22 wide and start every 26, with no gap after the last: two ids take 48.
    setFixedSize(int(ids_.size()) * 26 - 4, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < ids_.size(); ++i) paintAgentGlyph(p, QRectF(i * 26, 0, 22, 22), ids_[i], dark_, false, 6);
  }

 private:
  QStringList ids_;
  bool dark_;
};

}  // namespace

void FileDiff::buildHeader() {
  // The layout items can be deleted at once, but the widgets wait for the event loop, so a pill
  // whose own click led here can finish handling it.
  while (QLayoutItem* item = headerRow_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const TarnColors colors = state_.colors();
  const ProposedFile& f = *file_.file;
  headerRow_->addWidget(new Glyphs(authors_, colors.dark(), header_));
  // name() drops the alpha, so these style sheet colours are opaque.
  const auto hex = [](QRgb c) { return QColor::fromRgba(c).name(); };
  const QString lead = leadIn();
  QStringList names;
  for (const QString& id : authors_) {
    const std::shared_ptr<AgentInfo> agent = state_.agents().agent(id);
    names.append((agent ? agent->name : id).toHtmlEscaped());
  }
  // Outside text (the path, the names) is painted as text, never read as markup.
  auto* line = new TextRuns(
      {{lead, colors.textDim(), QFont::Normal}, {shownText(f.path), colors.text(), QFont::Bold},
       {QStringLiteral(" from "), colors.textDim(), QFont::Normal},
       {names.join(QStringLiteral(" and ")), colors.text(), QFont::ExtraBold}},
      9.75, header_);
  line->setToolTip(headline().toHtmlEscaped());
  headerRow_->addWidget(line, 1);
  auto* numbers = new QLabel(lineCountsHtml(colors, model_->added, model_->removed), header_);
  numbers->setTextFormat(Qt::RichText);
  headerRow_->addWidget(numbers);
  QPointer<AppState> app(&state_);
  // The pills hold on to this file, so a click decides the one the header was built for, whatever
  // setFile has put in file_ since.
  const ProposedFilePtr file = file_.file;
  // Worktree files get words in place of pills and leave early, whatever their state.
  if (file_.fromWorktree) {
    auto* words = new QLabel(QStringLiteral("Accept on the card"), header_);
    words->setStyleSheet(QStringLiteral("color:%1").arg(hex(colors.textDim())));
    headerRow_->addWidget(words);
    return;
  }
  if (f.state == ChangeState::pending) {
    headerRow_->addWidget(new Pill(
        colors, QStringLiteral("Reject file"),
        [app, file] {
          if (app) runAction(*app, app->agents().decide(file, ChangeState::rejected), QStringLiteral("rejecting a file"));
        },
        false, true, header_));
    headerRow_->addWidget(new Pill(
        colors, QStringLiteral("Accept file"),
        [app, file] {
          if (app) runAction(*app, app->agents().decide(file, ChangeState::accepted, false),
                              QStringLiteral("accepting a file"));
        },
        true, false, header_));
    return;
  }
  // Pending has returned above, so what is left is accepted or rejected, and both offer Undo.
  const bool accepted = f.state == ChangeState::accepted;
  auto* word = new QLabel(accepted ? QStringLiteral("Accepted") : QStringLiteral("Rejected"), header_);
  word->setStyleSheet(QStringLiteral("color:%1").arg(hex(accepted ? colors.success() : colors.textDim())));
  headerRow_->addWidget(word);
  headerRow_->addWidget(new Pill(
      colors, QStringLiteral("Undo"),
      [app, file] {
        if (app) runAction(*app, undoFile(app, file), QStringLiteral("undoing a decision"));
      },
      false, false, header_));
}
