/*
 * Holds a document as lines with start offsets and turns it into styled runs for drawing. Every
 * text change, be it a whole value, a replacement, an undo or a redo, takes the same path: the
 * marks move first, while the old length still holds, then the lines and their starts change, then
 * the selection, and listeners are notified last. New edits are also recorded for undo, while undo
 * and redo replay recorded ones. For drawing, grammar tokens become scope runs, semantic spans
 * refine them, the theme turns scopes into styles, and overlays for matches, diagnostics, link and
 * composing text go on top.
 */
#include "editor/code_controller.h"

#include <algorithm>
#include <unordered_map>

#include "core/clock.h"
#include "grammar/textmate.h"

// One replacement, with both texts kept so that it can run in either direction. The start is an
// offset into the text as it stood just before this edit, after the earlier edits of the same
// step.
struct CodeController::Edit {
  qsizetype start = 0;
  QString removed;
  QString inserted;
};

// Edits stand in the order they were made. The selections belong to the step as a whole, so
// undoing a merged run of typing returns to the caret before its first keystroke.
struct CodeController::Step {
  EditKind kind = EditKind::Other;
  std::vector<Edit> edits;
  TextSelection before;
  TextSelection after;
};

struct CodeController::ScopeRun {
  qsizetype start = 0;
  qsizetype end = 0;
  std::optional<ScopeList> scopes;  // none: plain text
};

struct CodeController::ScopeStyles {
  std::unordered_map<ScopeList, SyntaxStyle, ScopeListHash> styles;
};

namespace {

// Finds where two texts first differ. Marks move from that point, so replacing "foo" by "foobar"
// leaves a mark on "foo" alone and counts as a change three characters further on.
qsizetype commonPrefix(QStringView a, QStringView b) {
  const qsizetype n = std::min(a.size(), b.size());
  qsizetype i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// ---- EditorDiagnostic -----------------------------------------------------------------------

EditorDiagnostic EditorDiagnostic::fromLsp(const QString& text, const LspPosition& start,
                                           const LspPosition& end, const QColor& color,
                                           const QString& message, const std::optional<QString>& source) {
  qsizetype a = offsetOf(text, start);
  qsizetype b = offsetOf(text, end);
  if (b < a) std::swap(a, b);
  if (a == b) {
    // An empty range cannot be painted: take the character after it, else the one before.
    if (a < text.size() && text.at(a) != u'\n') {
      b = a + 1;
    } else if (a > 0 && text.at(a - 1) != u'\n') {
      a = a - 1;
    }
  }
  // On an empty line neither neighbour qualifies, so the range stays empty; buildTextSpan() skips
  // such a diagnostic, though diagnosticsAt() can still find it.
  return EditorDiagnostic{a, b, message, color, source};
}

// ---- Construction and the editing value -----------------------------------------------------

CodeController::CodeController(const QString& text, const SyntaxTheme& theme, int tabSize, QObject* parent)
    : Notifier(parent),
      theme_(theme),
      scopeStyles_(std::make_unique<ScopeStyles>()),
      languageConfig_(LanguageConfiguration::fallback()),
      tabSize_(tabSize) {
  // Splitting gives at least one line, even for an empty text. lineAt() and applyEdit() rely on
  // lines_ never being empty.
  lines_ = text.split(u'\n');
  // Room for new lines, so that the first Enter does not copy every line (untouched room of
  // a large list is not resident).
  lines_.reserve(lines_.size() + lines_.size() / 8 + 64);
  starts_.reserve(size_t(lines_.capacity()));
  starts_.resize(size_t(lines_.size()));
  qsizetype at = 0;
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    starts_[size_t(i)] = at;
    // The extra one is the line break: "ab\nc" gives the starts 0 and 3. After the last line this
    // sum is one too high, which is why length_ comes from the text itself.
    at += lines_[i].size() + 1;
  }
  length_ = text.size();
  setGrammar(nullptr);
}

// Defined here because the unique_ptr to ScopeStyles needs the complete type to destroy it.
CodeController::~CodeController() = default;

EditingValue CodeController::value() const { return EditingValue{text(), selection_, composing_}; }

// The reference leads to the cache that applyEdit() clears, so a caller that needs the old text
// across an edit must copy it first.
const QString& CodeController::text() const {
  if (!textValid_) {
    text_ = lines_.join(u'\n');
    textValid_ = true;
  }
  return text_;
}

// Reduces a whole new text to the one stretch that differs, so that the line index, the marks and
// the undo history see a small edit. With an unchanged text only the selection and composing range
// are taken over, without an undo step.
void CodeController::setValue(const EditingValue& value, EditKind kind) {
  const QString& next = value.text;
  bool differs = false;
  if (next.size() != length_ || next != text()) {
    const QString& old = text();
    const qsizetype p = commonPrefix(old, next);
    const qsizetype delta = next.size() - old.size();
    // The rest of the edit is what lies between the common prefix and the common suffix.
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix is 2, so no suffix
    // is allowed and the edit inserts one "a" at 2; without the bound the suffix would be 2 and
    // the old end would fall before the start.
    const qsizetype most = std::min(old.size(), next.size()) - p;
    while (suffix < most && old[old.size() - 1 - suffix] == next[next.size() - 1 - suffix]) ++suffix;
    const qsizetype oldEnd = old.size() - suffix;
    // Both pieces are copied before applyEdit(), since old refers to the cached text that it
    // clears.
    const QString removed = old.mid(p, oldEnd - p);
    const QString inserted = next.mid(p, next.size() - suffix - p);
    const TextSelection before = selection_;
    moveMarks(p, delta);
    applyEdit(p, oldEnd, inserted);
    // The new text is already at hand in full, so it becomes the cache and the next text() need
    // not join the lines.
    text_ = next;
    textValid_ = true;
    // Clamping needs the new length_, so it follows applyEdit(); it comes before record(), which
    // stores selection_ as the state after the step.
    selection_ = clampSelection(value.selection);
    composing_ = value.composing;
    record(p, removed, inserted, kind, before);
    differs = true;
  } else if (value.selection != selection_ || value.composing != composing_) {
    // A change of the composing range alone leaves the typing run open.
    if (clampSelection(value.selection) != selection_) typingOpen_ = false;
    selection_ = clampSelection(value.selection);
    composing_ = value.composing;
    differs = true;
  }
  if (differs) notify();
}

void CodeController::setSelection(const TextSelection& selection) {
  // Comparing after the clamp means that a request past the end, made again with the caret already
  // there, neither notifies nor ends the typing run.
  const TextSelection clamped = clampSelection(selection);
  if (clamped == selection_) return;
  selection_ = clamped;
  typingOpen_ = false;
  notify();
}

void CodeController::setComposing(const TextRange& composing) {
  if (composing == composing_) return;
  composing_ = composing;
  notify();
}

// Clamps each end on its own, so a selection made backwards keeps its direction. An invalid one
// becomes the default selection.
TextSelection CodeController::clampSelection(TextSelection selection) const {
  if (!selection.isValid()) return TextSelection{};
  selection.base = std::clamp<qsizetype>(selection.base, 0, length_);
  selection.extent = std::clamp<qsizetype>(selection.extent, 0, length_);
  return selection;
}

// ---- Lines ----------------------------------------------------------------------------------

qsizetype CodeController::lineStart(qsizetype line) const {
  return starts_[size_t(line)] + (line > pendingLine_ ? pendingDelta_ : 0);
}

qsizetype CodeController::offsetOf(const LspPosition& position) const {
  if (position.line >= lines_.size()) return length_;
  const qsizetype line = std::max(0, position.line);
  return lineStart(line) + std::clamp<qsizetype>(position.character, 0, lines_[line].size());
}

EditorDiagnostic CodeController::diagnosticFromLsp(const LspPosition& start, const LspPosition& end,
                                                   const QColor& color, const QString& message,
                                                   const std::optional<QString>& source) const {
  qsizetype a = offsetOf(start);
  qsizetype b = offsetOf(end);
  if (b < a) std::swap(a, b);
  if (a == b) {
    // As fromLsp: the character after an empty range, else the one before it, never a line break.
    const qsizetype line = lineAt(a);
    const qsizetype column = a - lineStart(line);
    // Looking only within one line is what keeps the break out. On an empty line both tests fail
    // and the range stays empty.
    if (column < lines_[line].size()) {
      b = a + 1;
    } else if (column > 0) {
      a = a - 1;
    }
  }
  return EditorDiagnostic{a, b, message, color, source};
}

// Binary search for the last line that starts at or before the offset. The offset of a line break
// therefore belongs to the line it ends.
qsizetype CodeController::lineAt(qsizetype offset) const {
  offset = std::clamp<qsizetype>(offset, 0, length_);
  qsizetype low = 0;
  qsizetype high = lines_.size() - 1;
  while (low < high) {
    // Rounds up, because low = mid must make progress: with low 0 and high 1, rounding down would
    // give 0 again and loop forever.
    const qsizetype mid = (low + high + 1) / 2;
    if (lineStart(mid) <= offset) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

QString CodeController::lineBreak() const {
  // A single line that ends in "\r" has no line break after it, so it does not count as CR LF.
  return lines_.size() > 1 && lines_.front().endsWith(u'\r') ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QString CodeController::textIn(qsizetype start, qsizetype end) const {
  start = std::clamp<qsizetype>(start, 0, length_);
  // The lower bound is start, so a reversed range gives an empty text instead of a swapped one.
  end = std::clamp<qsizetype>(end, start, length_);
  if (textValid_) return text_.mid(start, end - start);
  const qsizetype first = lineAt(start);
  const qsizetype last = lineAt(end);
  QString out;
  out.reserve(end - start);
  for (qsizetype line = first; line <= last; ++line) {
    const qsizetype from = line == first ? start - lineStart(line) : 0;
    const qsizetype to = line == last ? end - lineStart(line) : lines_[line].size();
    out.append(QStringView(lines_[line]).mid(from, to - from));
    if (line < last) out.append(u'\n');
  }
  return out;
}

QChar CodeController::charAt(qsizetype offset) const {
  if (offset < 0 || offset >= length_) return QChar();
  const qsizetype line = lineAt(offset);
  const qsizetype column = offset - lineStart(line);
  // The column just past the line's text can only be its break, since offsets at or past length_
  // have returned already.
  return column < lines_[line].size() ? lines_[line].at(column) : QChar(u'\n');
}

// Makes the starts of lines up to `upTo` exact and leaves those after it short by pendingDelta_.
void CodeController::flushLineStarts(qsizetype upTo) const {
  if (upTo > pendingLine_) {
    for (qsizetype line = pendingLine_ + 1; line <= upTo; ++line) starts_[size_t(line)] += pendingDelta_;
  } else {
    for (qsizetype line = upTo + 1; line <= pendingLine_; ++line) starts_[size_t(line)] -= pendingDelta_;
  }
  pendingLine_ = upTo;
}

// ---- Edits ----------------------------------------------------------------------------------

void CodeController::applyEdit(qsizetype start, qsizetype end, const QString& text) {
  // Expects 0 <= start <= end <= length_ in the old text. All positions are worked out before
  // anything changes, because lineAt() and lineStart() read the index that is updated below.
  const qsizetype first = lineAt(start);
  const qsizetype last = lineAt(end);
  const qsizetype from = start - lineStart(first);
  const qsizetype to = end - lineStart(last);
  const qsizetype delta = text.size() - (end - start);
  if (first == last && !text.contains(u'\n')) {
    // A keystroke: one line changes in place and the starts after it move lazily.
    lines_[first].replace(from, to - from, text);
    // The border must move while pendingDelta_ still has its old value; only then may delta be
    // added, which shifts all lines after this one at once.
    flushLineStarts(first);
    pendingDelta_ += delta;
    if (tokenizer_) tokenizer_->replaceLines(first, 1, 1);
  } else {
    // The untouched head of the first line and tail of the last are joined to the new pieces. In
    // "ab\ncd", replacing 1 to 4 by "X\nY" gives "aX" and "Yd". A text without a break gives one
    // piece that takes both, which joins the lines.
    QStringList pieces = text.split(u'\n');
    pieces.front().prepend(QStringView(lines_[first]).left(from));
    pieces.back().append(QStringView(lines_[last]).mid(to));
    const qsizetype removed = last - first + 1;
    const qsizetype inserted = pieces.size();
    // Makes the starts up to the last touched line exact, so that the first one can be read
    // straight from starts_ below.
    flushLineStarts(last);
    const qsizetype lineStartOfFirst = starts_[size_t(first)];
    // Lines that exist before and after are overwritten in place; only the difference in count is
    // removed or inserted, so the lines below shift at most once.
    const qsizetype common = std::min(removed, inserted);
    for (qsizetype i = 0; i < common; ++i) lines_[first + i] = std::move(pieces[i]);
    if (removed > inserted) {
      lines_.remove(first + inserted, removed - inserted);
      starts_.erase(starts_.begin() + first + inserted, starts_.begin() + first + removed);
    } else if (inserted > removed) {
      lines_.insert(first + removed, inserted - removed, QString());
      for (qsizetype i = removed; i < inserted; ++i) lines_[first + i] = std::move(pieces[i]);
      // The zeros only hold the places; the loop below writes the start of every new line.
      starts_.insert(starts_.begin() + first + removed, size_t(inserted - removed), 0);
    }
    qsizetype at = lineStartOfFirst;
    for (qsizetype i = 0; i < inserted; ++i) {
      starts_[size_t(first + i)] = at;
      at += lines_[first + i].size() + 1;
    }
    // Lines after the new ones were short by pendingDelta_ before and move by delta now.
    pendingLine_ = first + inserted - 1;
    pendingDelta_ += delta;
    if (tokenizer_) tokenizer_->replaceLines(first, removed, inserted);
  }
  length_ += delta;
  // lineColors() compares this number to tell whether its cache still fits the text.
  ++revision_;
  text_.clear();
  textValid_ = false;
  // Lines, starts and length agree by now, so a receiver can read the new text. The selection is
  // still the old one, since the callers set it after this returns, and may lie past the new end.
  emit edited(start, end, text);
}

// Here p is the first offset where the text differs and delta the change in length. Must run
// before applyEdit(), because newLength is worked out from the old length_.
void CodeController::moveMarks(qsizetype p, qsizetype delta) {
  const qsizetype newLength = length_ + delta;
  if (!diagnostics_.isEmpty()) {
    QList<EditorDiagnostic> moved;
    moved.reserve(diagnostics_.size());
    for (const EditorDiagnostic& d : diagnostics_) {
      EditorDiagnostic copy = d;
      // Ends at or before the change, so it stays as it is.
      if (d.end <= p) {
      } else if (d.start < p) {
        // The change lies inside, so the range grows or shrinks with it: [2, 8) with p 5 and delta
        // -2 becomes [2, 6). A larger deletion stops at the diagnostic's own start, and the inner
        // max keeps the bounds of the clamp in order.
        copy.end = std::clamp<qsizetype>(d.end + delta, d.start, std::max(d.start, newLength));
      } else {
        copy.start += delta;
        copy.end += delta;
      }
      moved.append(std::move(copy));
    }
    diagnostics_ = std::move(moved);
  }
  // The link does not move with the text; any edit drops it.
  link_.reset();
  if (!semantics_.isEmpty()) {
    QList<SemanticSpan> kept;
    kept.reserve(semantics_.size());
    for (const SemanticSpan& span : semantics_) {
      if (span.end <= p) {
        kept.append(span);
      } else if (span.start < p || span.start + delta < p) {
        // Unlike a diagnostic, a span that the change cuts into is dropped. So is one whose start
        // was deleted: with p 4 and delta -3, a span starting at 5 would land at 2, before the
        // change. The spans that remain keep their order, which withSemantics() needs.
        continue;
      } else {
        kept.append(SemanticSpan{span.start + delta, span.end + delta, span.scope});
      }
    }
    semantics_ = std::move(kept);
  }
}

void CodeController::replace(qsizetype start, qsizetype end, const QString& text, EditKind kind,
                             std::optional<TextSelection> selectionAfter) {
  start = std::clamp<qsizetype>(start, 0, length_);
  end = std::clamp<qsizetype>(end, 0, length_);
  if (end < start) std::swap(start, end);
  const QString removed = textIn(start, end);
  // Replacing a text by itself makes no undo step and leaves the revision alone, but a requested
  // selection still applies.
  if (removed == text) {
    if (selectionAfter) setSelection(*selectionAfter);
    return;
  }
  const TextSelection before = selection_;
  const qsizetype delta = text.size() - removed.size();
  // The edit says where the text changes, so marks move by its position rather than by a
  // comparison of the whole text.
  moveMarks(start + commonPrefix(removed, text), delta);
  applyEdit(start, end, text);
  if (selectionAfter) {
    selection_ = clampSelection(*selectionAfter);
  } else if (selection_.isValid()) {
    // Maps an old offset to the new text. Replacing [2, 5) by one character gives a delta of -2: 1
    // stays, 5 becomes 3, and 2, 3 and 4 all land at 3, behind the new text. A plain insertion
    // needs the third test, since a caret there is not greater than start.
    const auto map = [&](qsizetype x) {
      if (x < start) return x;
      if (x >= end && x > start) return x + delta;
      if (x == start && start == end) return x + delta;
      return start + text.size();
    };
    selection_ = TextSelection{map(selection_.base), map(selection_.extent)};
  }
  composing_ = TextRange{};
  record(start, removed, text, kind, before);
  notify();
}

void CodeController::beginEdit(EditKind kind) {
  // Only the outermost call sets the kind and the selection to return to; nested calls just count.
  if (editDepth_++ > 0) return;
  groupKind_ = kind;
  groupBefore_ = selection_;
  groupStarted_ = false;
}

void CodeController::endEdit() {
  if (editDepth_ == 0) throw std::logic_error("endEdit without beginEdit");
  if (--editDepth_ > 0) return;
  // The step ends with the selection at this moment, so moves of the caret made after the last
  // edit are kept for redo. A group without edits recorded nothing, and undo_.back() would then be
  // an older step.
  if (groupStarted_) undo_.back().after = selection_;
}

// ---- Undo history ---------------------------------------------------------------------------

void CodeController::record(qsizetype start, const QString& removed, const QString& inserted, EditKind kind,
                            const TextSelection& before) {
  // Runs after the text and selection_ have changed, so selection_ is the state after the edit and
  // the argument holds the one before.
  const qint64 now = Clock::nowMs();
  Edit edit{start, removed, inserted};
  // The first edit of a group goes on below with the group's kind and selection; later ones join
  // the step it ended up in.
  if (editDepth_ > 0) {
    if (groupStarted_) {
      undo_.back().edits.push_back(std::move(edit));
      return;
    }
    groupStarted_ = true;
    kind = groupKind_;
  }
  const TextSelection stepBefore = editDepth_ > 0 ? groupBefore_ : before;
  // A run of typing is one step while the caret stays where the last keystroke left it and
  // the typist does not pause; the saved step itself is never extended.
  const bool atCaret = start <= stepBefore.extent && stepBefore.extent <= start + removed.size();
  // A step that ends at the save point must not grow: the depth would stay equal to savedDepth_
  // and isModified() would report changed text as saved.
  const bool merge = kind == EditKind::Typing && typingOpen_ && atCaret && !undo_.empty() &&
                     undo_.back().kind == EditKind::Typing && undo_.back().after == stepBefore &&
                     now - lastTypingMs_ < kTypingPauseMs && savedDepth_ != qsizetype(undo_.size());
  if (merge) {
    undo_.back().edits.push_back(std::move(edit));
    undo_.back().after = selection_;
  } else {
    Step step;
    step.kind = kind;
    step.edits.push_back(std::move(edit));
    step.before = stepBefore;
    step.after = selection_;
    undo_.push_back(std::move(step));
  }
  typingOpen_ = kind == EditKind::Typing;
  lastTypingMs_ = now;
  if (!redo_.empty()) {
    // If the save point lay among the steps now dropped, it can't be reached again. Saved at depth
    // 3 and undone to 1, a new edit makes the size 2, and 3 > 2 - 1 gives -1. A save point at
    // depth 1 stays, as undo still leads there.
    if (savedDepth_ > qsizetype(undo_.size()) - (merge ? 0 : 1)) savedDepth_ = -1;
    redo_.clear();
  }
}

bool CodeController::canUndo() const { return !undo_.empty(); }

bool CodeController::canRedo() const { return !redo_.empty(); }

// Applies the edits without record(), so the history is left to undo() and redo(). The edited
// signal comes once per edit, the notification once per step.
void CodeController::restore(const Step& step, bool forward) {
  const auto apply = [&](const Edit& edit) {
    const QString& from = forward ? edit.removed : edit.inserted;
    const QString& to = forward ? edit.inserted : edit.removed;
    moveMarks(edit.start + commonPrefix(from, to), to.size() - from.size());
    applyEdit(edit.start, edit.start + from.size(), to);
  };
  if (forward) {
    for (const Edit& edit : step.edits) apply(edit);
  } else {
    // Backwards, because each start fits only the text its edit was made in. After typing "a" at 0
    // and "b" at 1, "b" must go first; with "a" gone, "b" would no longer be at 1.
    for (auto it = step.edits.rbegin(); it != step.edits.rend(); ++it) apply(*it);
  }
  selection_ = clampSelection(forward ? step.after : step.before);
  composing_ = TextRange{};
  typingOpen_ = false;
  notify();
}

bool CodeController::undo() {
  // Refused while a group is open, since its later edits are added to undo_.back(), which must
  // still be the group's step.
  if (undo_.empty() || editDepth_ > 0) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  restore(step, false);
  redo_.push_back(std::move(step));
  return true;
}

bool CodeController::redo() {
  if (redo_.empty() || editDepth_ > 0) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  restore(step, true);
  undo_.push_back(std::move(step));
  return true;
}

void CodeController::markSaved() {
  savedDepth_ = qsizetype(undo_.size());
  // The next keystroke begins a new step, so undoing it leads back exactly to the saved text.
  typingOpen_ = false;
}

// Compares depths, not texts. Undoing back to the save point clears it, but deleting by hand what
// was typed since then does not.
bool CodeController::isModified() const { return savedDepth_ != qsizetype(undo_.size()); }

// ---- Colouring and marks --------------------------------------------------------------------

void CodeController::setGrammar(std::shared_ptr<Grammar> grammar) {
  grammar_ = std::move(grammar);
  tokenizer_.reset();
  if (grammar_) {
    tokenizer_ = std::make_unique<DocumentTokenizer>(grammar_);
    tokenizer_->resetLines(lines_.size());
    // Runs on the tokenizer's thread, which is joined before this object's QObject part goes
    // (and takes the posted call with it).
    tokenizer_->setAheadNotify([this] {
      QMetaObject::invokeMethod(this, [this] { emit aheadTokenized(); }, Qt::QueuedConnection);
    });
  }
  // The revision stays the same although the colours change, so the cache has to be dropped
  // explicitly.
  lineColorsSource_.reset();
  notify();
}

void CodeController::setTheme(const SyntaxTheme& theme) {
  if (theme == theme_) return;
  theme_ = theme;
  // Every cached style was made with the old theme and must go. The tokens can stay, because
  // scopes do not depend on the theme.
  styleCache_.clear();
  scopeStyles_->styles.clear();
  colorCache_.clear();
  baseStyle_.reset();
  lineColorsSource_.reset();
  notify();
}

void CodeController::setTabSize(int tabSize) {
  if (tabSize == tabSize_) return;
  tabSize_ = tabSize;
  notify();
}

void CodeController::setMatches(const QList<TextRange>& matches, int current) {
  matches_ = matches;
  currentMatch_ = current;
  notify();
}

void CodeController::setDiagnostics(const QList<EditorDiagnostic>& diagnostics) {
  diagnostics_ = diagnostics;
  notify();
}

QList<EditorDiagnostic> CodeController::diagnosticsAt(qsizetype offset) const {
  QList<EditorDiagnostic> out;
  for (const EditorDiagnostic& d : diagnostics_) {
    // The end counts here although it is exclusive for painting, so a caret right behind [3, 5)
    // still finds the diagnostic.
    if (d.start <= offset && d.end >= offset) out.append(d);
  }
  return out;
}

void CodeController::setSemantics(QList<SemanticSpan> spans) {
  // withSemantics() stops at the first span past a run and so needs this order. Being stable, the
  // sort keeps spans with the same start in the order given, and the earlier one wins there.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SemanticSpan& a, const SemanticSpan& b) { return a.start < b.start; });
  semantics_ = std::move(spans);
  notify();
}

void CodeController::setLink(const std::optional<TextRange>& link) {
  if (link == link_) return;
  link_ = link;
  notify();
}

// ---- Styled text ----------------------------------------------------------------------------

bool CodeController::tokenized() const { return tokenizer_ && length_ <= kMaxTokenizedLength; }

const QList<Token>& CodeController::lineTokens(qsizetype line) {
  // Gives the returned reference something lasting to refer to when there are no tokens.
  static const QList<Token> none;
  if (!tokenizer_ || line < 0 || line >= lines_.size()) return none;
  return tokenizer_->tokensAt(lines_, line);
}

bool CodeController::lineTokensReady(qsizetype line) const {
  return !tokenized() || tokenizer_->hasTokens(lines_.size(), line);
}

void CodeController::tokenizeAhead(qsizetype until, qsizetype notifyAt) {
  if (tokenized()) tokenizer_->tokenizeAhead(lines_, until, notifyAt);
}

bool CodeController::lineTokensPending(qsizetype line, qsizetype within, bool handOver) {
  return tokenized() && line >= 0 && line < lines_.size() && tokenizer_->pastKnown(lines_, line, within, handOver);
}

// The runs follow each other without holes from the first line's start, since buildTextSpan()
// draws only what a run covers. Text between tokens therefore gets runs without scopes.
QList<CodeController::ScopeRun> CodeController::scopeRuns(qsizetype firstLine, qsizetype endLine,
                                                          bool withSyntax) {
  QList<ScopeRun> runs;
  if (firstLine >= endLine) return runs;
  const qsizetype rangeStart = lineStart(firstLine);
  if (!tokenized() || !withSyntax) {
    const qsizetype rangeEnd = endLine < lines_.size() ? lineStart(endLine) : length_;
    if (rangeStart < rangeEnd) runs.append(ScopeRun{rangeStart, rangeEnd, std::nullopt});
    return runs;
  }
  qsizetype a = rangeStart;
  for (qsizetype line = firstLine; line < endLine; ++line) {
    const qsizetype b = lines_[line].size();
    qsizetype c = 0;
    const QList<Token> tokens = tokenizer_->tokensAt(lines_, line);
    for (const Token& token : tokens) {
      // For "a = 1" at offset 10 with tokens [0, 1) and [4, 5), the runs are 10 to 11, the gap 11
      // to 14, and 14 to 15; the break then takes 15 to 16.
      if (c < token.start) runs.append(ScopeRun{a + c, a + token.start, std::nullopt});
      // Capped at the line's length, so a token that reaches further does not cover the break,
      // which has a run of its own.
      const qsizetype e = std::min(token.end, b);
      if (token.start < e) runs.append(ScopeRun{a + token.start, a + e, token.scopes});
      if (c < e) c = e;
    }
    if (c < b) runs.append(ScopeRun{a + c, a + b, std::nullopt});
    if (line + 1 < lines_.size()) runs.append(ScopeRun{a + b, a + b + 1, std::nullopt});
    a += b + 1;
  }
  return runs;
}

QList<CodeController::ScopeRun> CodeController::withSemantics(const QList<ScopeRun>& runs) const {
  QList<ScopeRun> out;
  out.reserve(runs.size());
  const qsizetype count = semantics_.size();
  qsizetype i = 0;
  for (const ScopeRun& run : runs) {
    qsizetype q = run.start;
    const qsizetype r = run.end;
    while (i < count && semantics_[i].end <= q) ++i;
    // Starts at i without moving it, because one span may reach over several runs.
    for (qsizetype k = i; q < r && k < count && semantics_[k].start < r; ++k) {
      const SemanticSpan& span = semantics_[k];
      const qsizetype p2 = std::max(span.start, q);
      const qsizetype p3 = std::min(span.end, r);
      // Where spans overlap, the earlier one keeps the shared part. Over a run [0, 10), the spans
      // [2, 4) and [3, 6) give [2, 4) and [4, 6), with the rest left as it was.
      if (p3 <= p2) continue;
      if (q < p2) out.append(ScopeRun{q, p2, run.scopes});
      const QStringList inner{span.scope};
      // The semantic scope goes in as the innermost one, so the theme sees it together with the
      // grammar's scopes; on plain text it stands alone.
      out.append(ScopeRun{p2, p3, run.scopes ? run.scopes->with(inner) : ScopeList(inner)});
      q = p3;
    }
    if (q < r) out.append(ScopeRun{q, r, run.scopes});
  }
  return out;
}

SyntaxStyle CodeController::baseStyleFor(const QTextCharFormat& style) {
  // Cached styles were built over the base style, so another editor style starts them afresh.
  if (!baseStyle_ || style != styleCacheBase_) {
    styleCacheBase_ = style;
    auto base = std::make_shared<QTextCharFormat>(style);
    base->setForeground(theme_.foreground());
    baseStyle_ = std::move(base);
    styleCache_.clear();
    scopeStyles_->styles.clear();
  }
  return baseStyle_;
}

// The key holds only the scopes, so base must be the style that baseStyleFor() returned last.
// Equal lists get the same style object, which lets buildTextSpan() join neighbouring runs.
SyntaxStyle CodeController::styleOf(const ScopeList& scopes, const QTextCharFormat& base) {
  auto& styles = scopeStyles_->styles;
  if (auto it = styles.find(scopes); it != styles.end()) return it->second;
  // The lists held here keep their links alive; a file has few distinct ones, so this bound is
  // only reached by a grammar that names scopes after the text.
  if (styles.size() >= 4096) styles.clear();
  SyntaxStyle style = theme_.styleFor(scopes.toList(), base, styleCache_);
  styles.emplace(scopes, style);
  return style;
}

struct CodeController::Overlay {
  qsizetype start;
  qsizetype end;
  std::function<void(QTextCharFormat&)> change;
};

// Cuts the runs at every overlay end and restyles each piece with the overlays that cover it
// wholly, in list order; a piece that any overlay touches gets a style object of its own.
QList<StyledRun> CodeController::applyOverlays(const QList<StyledRun>& styled,
                                               const std::vector<Overlay>& overlays) {
  std::vector<qsizetype> cuts;
  cuts.reserve(overlays.size() * 2);
  for (const Overlay& o : overlays) {
    cuts.push_back(o.start);
    cuts.push_back(o.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  QList<StyledRun> cut;
  cut.reserve(styled.size() + qsizetype(cuts.size()));
  for (const StyledRun& run : styled) {
    qsizetype f = run.start;
    // Finds the first cut strictly inside or after the run; a cut at its very start would make an
    // empty piece.
    auto it = std::upper_bound(cuts.begin(), cuts.end(), run.start);
    for (;;) {
      // No piece crosses a cut, so each overlay covers it wholly or not at all. A run [0, 10) with
      // an overlay [3, 5) becomes [0, 3), [3, 5) and [5, 10).
      const qsizetype x = it != cuts.end() && *it < run.end ? *it : run.end;
      std::shared_ptr<QTextCharFormat> changed;
      for (const Overlay& o : overlays) {
        if (o.start <= f && x <= o.end) {
          // The run's style is shared with the caches and other runs, so the first overlay that
          // applies makes a copy to change.
          if (!changed) changed = std::make_shared<QTextCharFormat>(*run.style);
          o.change(*changed);
        }
      }
      cut.append(StyledRun{f, x, changed ? SyntaxStyle(std::move(changed)) : run.style});
      if (x == run.end) break;
      f = x;
      ++it;
    }
  }
  return cut;
}

QList<StyledRun> CodeController::buildTextSpan(const QTextCharFormat& style, qsizetype firstLine,
                                               qsizetype count, bool withComposing, bool withSyntax) {
  firstLine = std::clamp<qsizetype>(firstLine, 0, lines_.size());
  const qsizetype endLine =
      std::clamp<qsizetype>(firstLine + std::max<qsizetype>(count, 0), firstLine, lines_.size());
  // Must come before styleOf(), as a new editor style empties the caches that it fills.
  const SyntaxStyle base = baseStyleFor(style);
  QList<ScopeRun> runs = scopeRuns(firstLine, endLine, withSyntax);
  if (!semantics_.isEmpty()) runs = withSemantics(runs);

  QList<StyledRun> styled;
  styled.reserve(runs.size());
  for (const ScopeRun& run : runs) {
    styled.append(StyledRun{run.start, run.end, run.scopes ? styleOf(*run.scopes, *base) : base});
  }

  // Overlays, in the order in which later ones win on what they set.
  using Change = std::function<void(QTextCharFormat&)>;
  const qsizetype from = styled.isEmpty() ? 0 : styled.front().start;
  const qsizetype to = styled.isEmpty() ? 0 : styled.back().end;
  std::vector<Overlay> overlays;
  const auto add = [&](qsizetype start, qsizetype end, Change change) {
    // Overlays outside the asked lines are left out, so they cost no cuts.
    if (end >= from && start <= to) overlays.push_back(Overlay{start, end, std::move(change)});
  };
  // Matches set only the background and diagnostics only the underline, so both show on the same
  // text. The link comes later and replaces a diagnostic's underline.
  for (qsizetype j = 0; j < matches_.size(); ++j) {
    const QColor background = j == currentMatch_ ? currentMatchColor() : matchColor();
    add(matches_[j].start, matches_[j].end,
        [background](QTextCharFormat& f) { f.setBackground(background); });
  }
  for (const EditorDiagnostic& d : diagnostics_) {
    // Moving by an edit can push a diagnostic past either end of the text; clamping brings it
    // back, and one with nothing left is skipped.
    const qsizetype start = std::clamp<qsizetype>(d.start, 0, length_);
    const qsizetype end = std::clamp<qsizetype>(d.end, 0, length_);
    if (start >= end) continue;
    const QColor color = d.color;
    add(start, end, [color](QTextCharFormat& f) {
      f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
      f.setUnderlineColor(color);
      f.setProperty(kDecorationThicknessProperty, 1.4);
    });
  }
  if (link_ && link_->start >= 0 && link_->end >= 0 && link_->end <= length_ && link_->start != link_->end) {
    const QColor color = linkColor();
    add(link_->start, link_->end, [color](QTextCharFormat& f) {
      f.setForeground(color);
      f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
      f.setUnderlineColor(color);
      f.setProperty(kDecorationThicknessProperty, 1.2);
    });
  }
  if (withComposing && composing_.start >= 0 && composing_.end >= 0 && composing_.start != composing_.end &&
      composing_.end <= length_) {
    // Only the decoration: an earlier overlay's style, colour and thickness stay.
    add(composing_.start, composing_.end, [](QTextCharFormat& f) {
      if (f.underlineStyle() == QTextCharFormat::NoUnderline)
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    });
  }

  if (!overlays.empty()) styled = applyOverlays(styled, overlays);

  // Adjacent runs with the very same style object become one.
  QList<StyledRun> out;
  out.reserve(styled.size());
  for (StyledRun& run : styled) {
    if (run.end <= run.start) continue;
    if (!out.isEmpty() && out.back().style == run.style) {
      out.back().end = run.end;
    } else {
      out.append(std::move(run));
    }
  }
  return out;
}

const QList<QList<LineColorRun>>& CodeController::lineColors() {
  // The source is unset at first and after a new theme or grammar, which never equals a revision,
  // so the colours are built anew.
  if (lineColorsSource_ == revision_) return lineColorsCache_;
  QList<QList<LineColorRun>> out;
  out.reserve(lines_.size());
  const QColor foreground = theme_.foreground();
  if (!tokenized()) {
    for (const QString& line : lines_)
      out.append(QList<LineColorRun>{LineColorRun{0, line.size(), foreground}});
  } else {
    QTextCharFormat base;
    base.setForeground(foreground);
    for (qsizetype i = 0; i < lines_.size(); ++i) {
      const qsizetype length = lines_[i].size();
      QList<LineColorRun> runs;
      const QList<Token> tokens = tokenizer_->tokensAt(lines_, i);
      // Columns without a token get no run here, unlike in scopeRuns(), so a line without tokens
      // has an empty list.
      for (const Token& token : tokens) {
        if (token.start >= token.end) continue;
        const SyntaxStyle style = theme_.styleFor(token.scopes.toList(), base, colorCache_);
        const QColor color =
            style->hasProperty(QTextFormat::ForegroundBrush) ? style->foreground().color() : foreground;
        runs.append(LineColorRun{token.start, std::min(length, token.end), color});
      }
      out.append(std::move(runs));
    }
  }
  lineColorsCache_ = std::move(out);
  lineColorsSource_ = revision_;
  return lineColorsCache_;
}
