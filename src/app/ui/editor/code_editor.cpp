#include "ui/editor/code_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QStringBuilder>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "asynckit/async.h"
#include "editor/edit_commands.h"
#include "editor/editor_assist.h"
#include "editor/line_position.h"
#include "ui/editor/assist_popups.h"
#include "ui/editor/minimap.h"
#include "grammar/highlight.h"
#include "lsp/fuzzy_score.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/panels.h"
#include "l10n/l10n.h"
#include "look/file_icons.h"
#include "look/theme.h"

namespace {

bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
         u == u'$';
}

int digits(qsizetype n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

QColor withAlphaF(QColor c, double a) {
  c.setAlphaF(a);
  return c;
}

// Relative luminance of an sRGB colour, 0 for black to 1 for white.
double luminance(const QColor& c) {
  const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

constexpr int kScrollBarWidth = 10;

constexpr int kMinimapMinWidth = 480;

}  // namespace

std::optional<QChar> typedCharacter(QStringView oldText, QStringView newText, qsizetype caret) {
  const qsizetype grown = newText.size() - oldText.size();
  if (caret <= 0 || caret > newText.size()) return std::nullopt;
  const qsizetype at = caret - 1;  // the character left of the caret
  if (newText.first(at) != oldText.first(std::min(at, oldText.size()))) return std::nullopt;
  if (grown == 1) return newText[at];
  if (grown == 2 && caret < newText.size() && newText.sliced(caret + 1) == oldText.sliced(at))
    return newText[at];
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Frame

CodeEditor::CodeEditor(CodeController* controller, EditorAssist* assist, CodeEditorParams params,
                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      assist_(assist),
      params_(std::move(params)),
      completionTimer_([this] {
        asynckit::detach(requestCompletion(false, std::nullopt), QStringLiteral("asking for completion"));
      }),
      hoverTimer_([this] {
        asynckit::detach(showHover(hoverPendingOffset_, hoverPending_, false), QStringLiteral("asking for a hover"));
      }),
      hideTimer_([this] {
        // The timed hide of a card left for another word keeps that word's pending hover.
        const bool pending = hoverTimer_.isActive();
        const int wait = hoverTimer_.remaining();
        hideHover();
        if (pending) hoverTimer_.start(wait);
      }),
      problemTimer_([this] { caretProblemDue(); }),
      signatureTimer_([this] {
        asynckit::detach(requestSignature(true, std::nullopt), QStringLiteral("asking for signature help"));
      }),
      semanticsTimer_([this] {
        asynckit::detach(requestSemantics(), QStringLiteral("asking for semantic colours"));
      }) {
  formatter_ = std::make_unique<CodeInputFormatter>(*controller_);
  area_ = new CodeTextArea(this);
  vScroll_ = new QScrollBar(Qt::Vertical, this);
  hScroll_ = new QScrollBar(Qt::Horizontal, this);
  minimap_ = new Minimap(controller_, vScroll_, this);
  setFocusProxy(area_);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(controller_, &CodeController::changed, this, &CodeEditor::changed);
  connect(controller_, &CodeController::edited, this, &CodeEditor::linesReplaced);
  connect(controller_, &CodeController::aheadTokenized, this, &CodeEditor::aheadTokenized);
  // Lines scrolled into view are measured before they are drawn.
  connect(vScroll_, &QScrollBar::valueChanged, this, [this] {
    if (measureRowsInView(static_cast<qsizetype>(topLineShown()))) rowsChanged();
  });
  connect(vScroll_, &QScrollBar::valueChanged, area_, qOverload<>(&QWidget::update));
  connect(hScroll_, &QScrollBar::valueChanged, area_, qOverload<>(&QWidget::update));
  connect(vScroll_, &QScrollBar::valueChanged, this, [this] {
    if (pointer_) updateLink();
  });
  // The popups follow the text as it scrolls.
  connect(vScroll_, &QScrollBar::valueChanged, this, &CodeEditor::updatePopups);
  connect(hScroll_, &QScrollBar::valueChanged, this, &CodeEditor::updatePopups);
  caretBlink_.setInterval(530);
  connect(&caretBlink_, &QTimer::timeout, this, [this] {
    caretOn_ = !caretOn_;
    area_->update(caretRectInArea().toAlignedRect().adjusted(-2, -2, 2, 2));
  });
  pressTimer_.setSingleShot(true);
  pressTimer_.setInterval(400);
  connect(&pressTimer_, &QTimer::timeout, this, [this] {
    pressing_ = false;
    // A press held still this long asks for the menu, as a long press does.
    if (leftDown_ && !movedSincePress_ && !linkPress_) showMenu(pressPoint_.toPoint());
  });
  revealAnimation_.setDuration(180);
  revealAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&revealAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { vScroll_->setValue(v.toInt()); });
  connect(&revealAnimation_, &QVariantAnimation::finished, this, [this] {
    if (rows_.estimatedLines() > 0) rowsTimer_.start();
  });
  autoScroll_.setInterval(16);
  connect(&autoScroll_, &QTimer::timeout, this, &CodeEditor::autoScroll);
  prepareTimer_.setSingleShot(true);
  prepareTimer_.setInterval(0);
  connect(&prepareTimer_, &QTimer::timeout, this, &CodeEditor::prepareSome);
  rowsTimer_.setSingleShot(true);
  rowsTimer_.setInterval(0);
  connect(&rowsTimer_, &QTimer::timeout, this, &CodeEditor::measureSomeRows);
  qApp->installEventFilter(this);
  lastSelection_ = controller_->selection();
  lastRevision_ = controller_->revision();
  tabSize_ = controller_->tabSize();
  relayout();
  scheduleSemantics(300);
}

CodeEditor::~CodeEditor() {
  *alive_ = false;
  // Its thread calls back into this object until joined.
  shaper_.reset();
  qApp->removeEventFilter(this);
  // The popups live in the window, not in the editor.
  dropPanel(completionPanel_);
  dropPanel(signaturePanel_);
  dropPanel(hoverPanel_);
  // The text area reaches the editor's timers as it loses focus, and those die before children.
  delete area_;
}

void CodeEditor::setController(CodeController* controller) {
  if (controller == controller_) return;
  disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  formatter_ = std::make_unique<CodeInputFormatter>(*controller_);
  connect(controller_, &CodeController::changed, this, &CodeEditor::changed);
  connect(controller_, &CodeController::edited, this, &CodeEditor::linesReplaced);
  connect(controller_, &CodeController::aheadTokenized, this, &CodeEditor::aheadTokenized);
  minimap_->setController(controller_);
  lastSelection_ = controller_->selection();
  lastRevision_ = controller_->revision();
  tabSize_ = controller_->tabSize();
  rowsRevision_ = ~quint64(0);
  invalidateLayouts();
  relayout();
  closeCompletion();
  hideHover();
  hideSignature();
  semanticsRetries_ = 0;
  scheduleSemantics(300);
}

void CodeEditor::setParams(CodeEditorParams params) {
  const bool reshape = params.fontSize != params_.fontSize || params.lineHeight != params_.lineHeight ||
                       params.wordWrap != params_.wordWrap || params.colors != params_.colors;
  const bool rewrap = params.wordWrap != params_.wordWrap;
  const double top = topLineShown();
  params_ = std::move(params);
  if (reshape) {
    rowsRevision_ = ~quint64(0);
    invalidateLayouts();
  }
  relayout();
  // Wrapping on or off keeps the line at the top of the view there.
  if (rewrap) showTopLine(top);
  // Rows, numbers and colours all move with the look; the geometry often stays, so nothing
  // else asks for the paint.
  area_->update();
}

void CodeEditor::focus() { area_->setFocus(Qt::OtherFocusReason); }

double CodeEditor::gutterWidth() const {
  return std::max(digits(controller_->lineCount()), 3) * metrics_.charWidth() * 0.9 + 28;
}

bool CodeEditor::minimapShown() const { return params_.minimap && width() >= kMinimapMinWidth; }

int CodeEditor::caretLine() const {
  const TextSelection& s = controller_->selection();
  if (!s.isValid()) return -1;
  return static_cast<int>(controller_->lineAt(s.extent)) + 1;
}

double CodeEditor::lineAtOffset(double y) const { return ::lineAtOffset(rows_, lineHeight(), y); }
double CodeEditor::topOfLine(double line) const { return ::topOfLine(rows_, lineHeight(), line); }

void CodeEditor::revealLine(int line) {
  if (!isVisible() || height() <= 0) return;
  const double rh = lineHeight();
  const double y = double(rows_.rowsBefore(line - 1)) * rh;
  const double offset = vScroll_->value();
  if (offset <= y && y <= offset + height() - 2 * rh) return;
  // A third down the view, eased out, so the eye can follow where the text went.
  const int target =
      static_cast<int>(std::lround(std::clamp(y - height() / 3.0, 0.0, double(vScroll_->maximum()))));
  revealAnimation_.stop();
  revealAnimation_.setStartValue(vScroll_->value());
  revealAnimation_.setEndValue(target);
  revealAnimation_.start();
}

void CodeEditor::hideEvent(QHideEvent* e) {
  // The popups stand in the window, not in the editor: a hidden tab takes them away.
  closeCompletion();
  hideHover();
  hideSignature();
  QWidget::hideEvent(e);
}

void CodeEditor::resizeEvent(QResizeEvent*) {
  relayout();
  updatePopups();
}

void CodeEditor::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ApplicationFontChange) {
    metrics_.forget();
    rowsRevision_ = ~quint64(0);
    invalidateLayouts();
    relayout();
  }
  QWidget::changeEvent(e);
}

void CodeEditor::invalidateLayouts() {
  layouts_.clear();
  formats_.clear();
  shaped_.clear();
  requested_.clear();
  pictured_.clear();
  // Fonts of other sizes are not drawn with again; the next rows shaped here name the new ones.
  rawFonts_.clear();
  ++formatsStamp_;
}

QTextOption CodeEditor::textOption() const {
  QTextOption option;
  option.setWrapMode(params_.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setTabStopDistance(std::max(1, controller_->tabSize()) * metrics_.charWidth());
  option.setAlignment(Qt::AlignLeft);
  option.setTextDirection(Qt::LeftToRight);
  return option;
}

QTextCharFormat CodeEditor::baseFormat() const {
  // No font: every line's layout has the code font, and a format naming one makes the layout
  // resolve it again for each run.
  QTextCharFormat f;
  f.setForeground(params_.colors.syntax().foreground());
  return f;
}

void CodeEditor::relayout() {
  // The line at the top of the view, kept there when the rows are measured again.
  const bool sameText = rowsController_ == controller_ && rows_.lineCount() == controller_->lineCount();
  const double top = sameText ? topLineShown() : 0;
  if (metrics_.measure(params_.fontSize, params_.lineHeight)) {
    rowsRevision_ = ~quint64(0);
    invalidateLayouts();
  }
  const double gutter = gutterWidth();
  const bool mm = minimapShown();
  const int w = width();
  const int h = height();
  const double textWidth = std::max(100.0, w - gutter - 24 - (mm ? Minimap::kWidth : 0));
  if (textWidth != textWidth_ && params_.wordWrap) invalidateLayouts();
  textWidth_ = textWidth;
  const int tab = controller_->tabSize();
  std::optional<double> keepTop;
  if (params_.wordWrap) {
    if (!rowsFollow_ || !sameText || controller_->revision() != rowsRevision_ || textWidth_ != rowsWidth_ ||
        tab != rowsTab_) {
      // Every line wraps anew: those in view are measured now, the rest estimated from their
      // lengths and measured between frames.
      rows_ = metrics_.estimatedRows(*controller_, textWidth_, tab);
      rowsFollow_ = true;
      rowsController_ = controller_;
      rowsRevision_ = controller_->revision();
      rowsWidth_ = textWidth_;
      rowsTab_ = tab;
      longestLine_ = 0;
      if (sameText) keepTop = top;
    }
    measureRowsInView(static_cast<qsizetype>(keepTop ? *keepTop : topLineShown()));
    if (rows_.estimatedLines() > 0 && !rowsTimer_.isActive()) rowsTimer_.start();
  } else if (controller_->revision() != rowsRevision_ || rowsFollow_ || rowsController_ != controller_) {
    const bool typedOnly = !rowsFollow_ && rowsController_ == controller_ &&
                           rowsRevision_ + 1 == controller_->revision() && editedLines_ &&
                           controller_->lineCount() == rows_.lineCount();
    // The same one row per line is the same map: the minimap keeps its picture.
    if (rows_.lineCount() != controller_->lineCount() || !rows_.uniformRows())
      rows_ = RowMap::uniform(controller_->lineCount());
    rowsFollow_ = false;
    rowsController_ = controller_;
    rowsRevision_ = controller_->revision();
    rowsWidth_ = textWidth_;
    if (typedOnly) {
      // An edit inside known lines can only widen the text there; a narrower longest line waits
      // for the next full count, which costs the whole file.
      for (qsizetype i = editedLines_->first; i <= editedLines_->second && i < controller_->lineCount();
           ++i) {
        longestLine_ = std::max(longestLine_, std::min(controller_->lineText(i).size(), kShownLineChars + 2));
      }
    } else {
      longestLine_ = 0;
      for (qsizetype i = 0, n = controller_->lineCount(); i < n; ++i) {
        longestLine_ = std::max(longestLine_, std::min(controller_->lineText(i).size(), kShownLineChars + 2));
      }
    }
  }
  editedLines_.reset();
  // The extent grows a few characters at a time: typing at the end of the longest line then
  // changes the horizontal bar (which repaints it and the text beneath) once a step, not at
  // every key.
  constexpr qsizetype kExtentStep = 8;
  const qsizetype extent = (longestLine_ + kExtentStep - 1) / kExtentStep * kExtentStep;
  contentWidth_ = params_.wordWrap ? textWidth_
                                   : std::max(double(extent) * metrics_.charWidth() * 1.05 + 80, textWidth_);
  const int areaWidth = w - (mm ? Minimap::kWidth : 0);
  area_->setGeometry(0, 0, std::max(areaWidth, 0), h);
  minimap_->setVisible(mm);
  if (mm) {
    minimap_->setGeometry(areaWidth, 0, Minimap::kWidth, h);
    minimap_->setFrame(params_.colors, lineHeight(), rows_, caretLine(), h);
  }
  updateScrollBars();
  if (keepTop) showTopLine(*keepTop);
}

double CodeEditor::topLineShown() const {
  return ::lineAtOffset(rows_, lineHeight(), vScroll_->value() + kContentTopPadding);
}

void CodeEditor::showTopLine(double line) {
  vScroll_->setValue(
      static_cast<int>(std::lround(::topOfLine(rows_, lineHeight(), line) - kContentTopPadding)));
  topKept_ = line;
  topKeptAt_ = vScroll_->value();
}

void CodeEditor::rowsChanged() {
  updateScrollBars();
  if (minimapShown()) minimap_->setFrame(params_.colors, lineHeight(), rows_, caretLine(), height());
  area_->update();
}

void CodeEditor::linesReplaced(qsizetype start, qsizetype, const QString& text) {
  if (!params_.wordWrap || !rowsFollow_ || rowsController_ != controller_) return;
  const qsizetype inserted = text.count(u'\n') + 1;
  const qsizetype removed = inserted - (controller_->lineCount() - rows_.lineCount());
  const qsizetype first = controller_->lineAt(start);
  if (rowsRevision_ + 1 != controller_->revision() || removed < 1 || first + removed > rows_.lineCount()) {
    // An edit this view did not follow: the next layout measures the text again.
    rowsFollow_ = false;
    return;
  }
  // The long lines of a small edit are measured now; a paste of many is estimated, and its
  // lines measured as they come near.
  constexpr int kMeasuredNow = 32;
  const int columns = metrics_.columns(rowsWidth_);
  int measured = 0;
  std::vector<int> counts(static_cast<size_t>(inserted));
  for (qsizetype i = 0; i < inserted; ++i) {
    const QString& line = controller_->lineText(first + i);
    const bool now = line.size() <= columns || measured++ < kMeasuredNow;
    counts[size_t(i)] =
        now ? metrics_.measuredRows(line, rowsWidth_, rowsTab_) : metrics_.estimatedRows(line, rowsWidth_);
  }
  rows_.replace(first, removed, counts);
  rowsRevision_ = controller_->revision();
}

bool CodeEditor::measureRowsInView(qsizetype from) {
  if (!params_.wordWrap || !rowsFollow_ || rows_.estimatedLines() == 0) return false;
  const qsizetype n = rows_.lineCount();
  // The view and a page below it, for the scroll that comes next.
  const qint64 wanted = static_cast<qint64>(std::ceil(2.0 * std::max(height(), 1) / lineHeight())) + 1;
  bool changed = false;
  qint64 seen = 0;
  for (qsizetype line = std::clamp<qsizetype>(from, 0, n - 1); line < n && seen < wanted; ++line) {
    if (rows_.estimated(line)) {
      rows_.set(line, metrics_.measuredRows(controller_->lineText(line), rowsWidth_, rowsTab_));
      changed = true;
    }
    seen += rows_.rowsOf(line);
  }
  return changed;
}

void CodeEditor::measureSomeRows() {
  if (!params_.wordWrap || !rowsFollow_ || rows_.estimatedLines() == 0) return;
  // A reveal on its way aims at the rows as they were: it ends first (and starts this again).
  if (revealAnimation_.state() == QAbstractAnimation::Running) return;
  constexpr qint64 kBudgetNs = 4'000'000;
  QElapsedTimer spent;
  spent.start();
  const double top = vScroll_->value() == topKeptAt_ ? topKept_ : topLineShown();
  qsizetype line = rows_.nextEstimated(static_cast<qsizetype>(top));
  while (line >= 0 && spent.nsecsElapsed() < kBudgetNs) {
    rows_.set(line, metrics_.measuredRows(controller_->lineText(line), rowsWidth_, rowsTab_));
    line = rows_.nextEstimated(line + 1);
  }
  rowsChanged();
  // Lines measured above the view moved its text: it scrolls with them, so what shows stays.
  showTopLine(top);
  if (rows_.estimatedLines() > 0) rowsTimer_.start();
}

double CodeEditor::maxScrollY() const {
  const double h = height();
  const double content = std::max(h, 0.5 * h + double(rows_.totalRows()) * lineHeight());
  return std::max(0.0, content - h);
}

void CodeEditor::updateScrollBars() {
  const int h = height();
  const int areaWidth = area_->width();
  const int gutter = static_cast<int>(std::ceil(gutterWidth()));
  const int maxY = static_cast<int>(std::ceil(maxScrollY()));
  // The room past the longest line is for scrolling to it, not a reason to scroll: lines that
  // all fit (caret included) need no horizontal bar. The margin of the content width plays no
  // part here, and the vertical bar takes room only when it shows.
  const bool showV = maxY > 0;
  const double longest = double(longestLine_ + 1) * metrics_.charWidth() + kTextLeftPadding;
  const bool fits = longest <= areaWidth - gutter - (showV ? kScrollBarWidth : 0);
  const int maxX = params_.wordWrap || fits
                       ? 0
                       : static_cast<int>(std::ceil(std::max(0.0, contentWidth_ - textWidth_ - 24)));
  vScroll_->setRange(0, maxY);
  vScroll_->setPageStep(std::max(1, h));
  vScroll_->setSingleStep(std::max(1, static_cast<int>(lineHeight())));
  hScroll_->setRange(0, maxX);
  hScroll_->setPageStep(std::max(1, areaWidth - gutter));
  hScroll_->setSingleStep(std::max(1, static_cast<int>(charWidth() * 4)));
  const bool showH = maxX > 0;
  hScroll_->setVisible(showH);
  vScroll_->setVisible(showV);
  vScroll_->setGeometry(areaWidth - kScrollBarWidth, 0, kScrollBarWidth, h - (showH ? kScrollBarWidth : 0));
  hScroll_->setGeometry(gutter, h - kScrollBarWidth, std::max(0, areaWidth - gutter - kScrollBarWidth),
                        kScrollBarWidth);
}

void CodeEditor::changed() {
  if (controller_->tabSize() != tabSize_) {
    // Tabs stand elsewhere: every row is laid out again.
    tabSize_ = controller_->tabSize();
    rowsRevision_ = ~quint64(0);
    invalidateLayouts();
    relayout();
    area_->update();
  }
  const bool textChanged = controller_->revision() != lastRevision_;
  const bool selectionChanged = controller_->selection() != lastSelection_;
  if (!textChanged && !selectionChanged && !pendingTypedSet_) {
    // Overlays changed (problems, matches, the link, colours), or nothing did: a model may
    // notify again for a change already drawn.
    Overlays now{controller_->diagnostics(), controller_->matches(),   controller_->currentMatch(),
                 controller_->link(),        controller_->composing(), controller_->semantics()};
    if (!(now == overlays_)) {
      overlays_ = std::move(now);
      ++formatsStamp_;
      area_->update();
    }
    return;
  }
  if (textChanged) {
    // Typing within lines leaves the others' formats standing as long as their tokens do; an
    // edit that moved lines, or one this view did not make, makes every line's again.
    const bool typedHere = editedLines_ && lastRevision_ + 1 == controller_->revision() &&
                           controller_->lineCount() == formatsLineCount_;
    if (typedHere) {
      ++typedStamp_;
      for (qsizetype i = editedLines_->first; i <= editedLines_->second; ++i) formats_.remove(i);
    } else {
      ++formatsStamp_;
    }
  }
  formatsLineCount_ = controller_->lineCount();
  Overlays overlays{controller_->diagnostics(), controller_->matches(),   controller_->currentMatch(),
                    controller_->link(),        controller_->composing(), controller_->semantics()};
  if (!(overlays == overlays_)) ++formatsStamp_;
  overlays_ = std::move(overlays);
  // What this change damaged: the lines of the old and new selection and of our own edit, when
  // no line came or went and no line's rows changed (under wrap, the edit kept every line's row
  // count); anything else repaints the rows in view.
  std::optional<std::pair<qsizetype, qsizetype>> damaged;
  const TextSelection now = controller_->selection();
  const bool rowsKept = rows_.version() == rowsSeen_;
  if ((!params_.wordWrap || rowsKept) && controller_->lineCount() == rows_.lineCount() &&
      (!textChanged || editedLines_) && now.isValid() && lastSelection_.isValid()) {
    const qsizetype n = controller_->lineCount();
    const auto lineOf = [&](qsizetype offset) {
      return controller_->lineAt(std::clamp<qsizetype>(offset, 0, controller_->length()));
    };
    qsizetype a = std::min(lineOf(now.start()), lineOf(lastSelection_.start()));
    qsizetype b = std::max(lineOf(now.end()), lineOf(lastSelection_.end()));
    if (textChanged) {
      a = std::min(a, editedLines_->first);
      b = std::max(b, editedLines_->second);
    }
    if (b - a < 64)
      damaged = std::pair{std::clamp<qsizetype>(a, 0, n - 1), std::clamp<qsizetype>(b, 0, n - 1)};
  }
  // An edit can recolour the lines below it (an opened comment or string): those on screen
  // whose colours changed are damaged too, down to the first that kept its colours.
  if (damaged && textChanged) {
    const qsizetype n = controller_->lineCount();
    while (damaged->second + 1 < n && drawnDifferently(damaged->second + 1)) ++damaged->second;
  }
  // The widest the damaged lines were drawn, before their layouts are made again: when the
  // caret stays on its line, only the text's extent changes, and the rest of the row (under
  // the scroll bar, which would be repainted with it) is left alone.
  const int caretNow = caretLine();
  const bool caretStayed = caretNow == lastCaretLine_;
  std::optional<double> oldExtent;
  if (damaged && caretStayed && params_.presences.empty()) {
    oldExtent = 0.0;
    for (qsizetype i = damaged->first; i <= damaged->second && oldExtent; ++i) {
      const auto it = layouts_.constFind(i);
      if (it == layouts_.constEnd() || !it->hasRows())
        oldExtent.reset();
      else
        oldExtent = std::max(*oldExtent, it->width + markerWidth(*it));
    }
  }
  const quint64 revisionBefore = std::exchange(lastRevision_, controller_->revision());
  lastSelection_ = now;
  lastCaretLine_ = caretNow;
  if (textChanged) {
    hideHover();
    scheduleSemantics(450);
    problemTimer_.start(1400);
  }
  const std::optional<QChar> typed = textChanged && pendingTypedSet_ ? pendingTyped_ : std::nullopt;
  pendingTypedSet_ = false;
  pendingTyped_.reset();
  if (!accepting_) afterEdit(typed);
  if (signature_) signatureTimer_.start(120);
  // What lies behind an open popup changed: a glass must not show the text as it was.
  invalidatePopupBackdrops();
  caretOn_ = true;
  if (area_->hasFocus()) caretBlink_.start();
  const int scrollX = hScroll_->value();
  const int scrollY = vScroll_->value();
  const quint64 rowsVersion = rows_.version();
  relayout();
  rowsSeen_ = rows_.version();
  if (damaged && scrollX == hScroll_->value() && scrollY == vScroll_->value() && rowsVersion == rowsSeen_) {
    const double rh = lineHeight();
    const double y0 = kContentTopPadding - vScroll_->value();
    double right = area_->width();
    if (oldExtent) {
      double extent = *oldExtent;
      for (qsizetype i = damaged->first; i <= damaged->second; ++i)
        extent = std::max(extent, layoutFor(i).width + markerWidth(layoutFor(i)));
      // The caret and a selected line break stand up to one cell past the text.
      const double textRight =
          gutterWidth() - hScroll_->value() + kTextLeftPadding + extent + charWidth() + 4;
      const double clear = area_->width() - (vScroll_->isVisible() ? kScrollBarWidth : 0);
      if (textRight < clear) right = std::ceil(textRight);
    }
    // The same lines with the caret on the same one keep their numbers: the gutter stays, and
    // so does the column it shares with the text area.
    const double left = caretStayed ? std::ceil(gutterWidth()) + 1 : 0;
    const QRectF rows(left, y0 + double(rows_.rowsBefore(damaged->first)) * rh, std::max(right - left, 0.0),
                      double(rows_.rowsBefore(damaged->second + 1) - rows_.rowsBefore(damaged->first)) * rh);
    area_->update(rows.toAlignedRect().adjusted(0, -1, 0, 1));
    if (textChanged)
      minimap_->linesEdited(damaged->first, damaged->second, revisionBefore, controller_->revision());
  } else {
    area_->update();
  }
}

void CodeEditor::afterEdit(std::optional<QChar> typed) {
  const std::optional<qsizetype> caret = caretOffset();
  if (!caret) {
    closeCompletion();
    return;
  }
  if (!assist_) return;
  const std::optional<QString> ch = typed ? std::optional<QString>(QString(*typed)) : std::nullopt;
  const bool trigger = ch && assist_->triggerCharacters().contains(*ch);
  if (ch && assist_->signatureTriggerCharacters().contains(*ch))
    asynckit::detach(requestSignature(false, ch), QStringLiteral("asking for signature help"));
  if (wordStart_) {
    if (trigger) {
      asynckit::detach(requestCompletion(false, ch), QStringLiteral("asking for completion"));
    } else if (*caret < *wordStart_ || (typed && !isWordChar(*typed))) {
      closeCompletion();
    } else if (incomplete_) {
      asynckit::detach(requestCompletion(false, std::nullopt), QStringLiteral("asking for completion"));
    } else {
      filterCompletion(false);
    }
    return;
  }
  // Only a word typed on keeps the pause running: after a blank, a deletion or a caret move
  // it would ask at a place nobody is completing.
  if (!typed || !isWordChar(*typed)) completionTimer_.stop();
  if (!typed || !assist_->canComplete()) return;
  if (trigger) {
    asynckit::detach(requestCompletion(false, ch), QStringLiteral("asking for completion"));
    return;
  }
  if (!isWordChar(*typed)) return;
  // A word that starts with a digit is a number: nothing to complete.
  const QChar first = controller_->charAt(startOfWord(*caret));
  if (first >= u'0' && first <= u'9') return;
  completionTimer_.start(220);
}

// ---------------------------------------------------------------------------------------------
// Line layouts

QList<QTextLayout::FormatRange> CodeEditor::formatsFor(
    qsizetype line, std::vector<QTextLayout::FormatRange>* underlines, bool* plain) const {
  const QString& text = controller_->lineText(line);
  const qsizetype shown = shownLength(text);
  const qsizetype lineStart = controller_->lineStart(line);
  CodeController* controller = const_cast<CodeController*>(controller_);
  // The window never runs the grammar over the lines between the tokenized ones and this.
  const bool pending = colourPending(line);
  if (plain) *plain = pending;
  const QList<StyledRun> runs = controller->buildTextSpan(baseFormat(), line, 1, true, !pending);
  QList<QTextLayout::FormatRange> formats;
  formats.reserve(runs.size());
  for (const StyledRun& run : runs) {
    const qsizetype start = std::max<qsizetype>(run.start - lineStart, 0);
    const qsizetype end = std::min<qsizetype>(run.end - lineStart, shown);
    if (end <= start) continue;
    QTextCharFormat f = *run.style;
    if (f.underlineStyle() != QTextCharFormat::NoUnderline) {
      // Drawn by the view at the thickness the model asks for.
      if (underlines) underlines->push_back({static_cast<int>(start), static_cast<int>(end - start), f});
      f.setUnderlineStyle(QTextCharFormat::NoUnderline);
    }
    formats.append({static_cast<int>(start), static_cast<int>(end - start), f});
  }
  return formats;
}

void CodeEditor::checkFormatsSource() const {
  // A grammar or a theme set on the model changes colours without an edit.
  if (controller_->tokenizer() != formatsTokenizer_ || !(controller_->theme() == formatsTheme_)) {
    formatsTokenizer_ = controller_->tokenizer();
    formatsTheme_ = controller_->theme();
    ++formatsStamp_;
  }
}

const CodeEditor::LineFormats& CodeEditor::formatsOf(qsizetype line) const {
  auto it = formats_.find(line);
  // A line drawn plain is looked at again: the tokenizer's thread may have got there.
  if (it != formats_.end() && it->stamp == formatsStamp_ && !it->plain &&
      (it->typed == typedStamp_ || formatsStillHold(*it, line))) {
    it->typed = typedStamp_;
    return *it;
  }
  LineFormats f;
  f.stamp = formatsStamp_;
  f.typed = typedStamp_;
  f.formats = formatsFor(line, &f.underlines, &f.plain);
  f.coloured = !f.plain && controller_->tokenized();
  if (f.coloured) f.tokens = const_cast<CodeController*>(controller_)->lineTokens(line);
  if (it != formats_.end()) {
    *it = std::move(f);
    return *it;
  }
  return *formats_.emplace(line, std::move(f));
}

bool CodeEditor::formatsStillHold(const LineFormats& f, qsizetype line) const {
  CodeController* controller = const_cast<CodeController*>(controller_);
  const bool tokenized = controller->tokenized();
  if (!f.coloured) return !tokenized;
  // Tokens made anew (the grammar's state carried the edit down here) are other storage.
  if (!tokenized || colourPending(line)) return false;
  const QList<Token>& now = controller->lineTokens(line);
  return now.constData() == f.tokens.constData() && now.size() == f.tokens.size();
}

namespace {

// Two texts of a line that draw alike: the same laid-out characters, both cut or neither.
bool drawnAlike(const QString& a, const QString& b) {
  const qsizetype n = shownLength(a);
  if (n != shownLength(b) || (n < a.size()) != (n < b.size())) return false;
  return QStringView(a).first(n) == QStringView(b).first(n);
}

const QString kLineMarker = QStringLiteral(" \u2026");

std::vector<FontRun> fontRunsOf(const QList<QTextLayout::FormatRange>& formats) {
  std::vector<FontRun> fonts;
  for (const QTextLayout::FormatRange& f : formats) {
    const bool italic = f.format.fontItalic();
    const int weight = f.format.fontWeight();
    if (!italic && weight == QFont::Normal) continue;
    fonts.push_back({f.start, f.length, italic, weight});
  }
  return fonts;
}

// Neighbouring runs of one colour (scopes that differ but colour alike, text no rule colours)
// are laid as one: each piece costs a glyph run to find and one to draw.
struct Piece {
  int start;
  int end;
  QColor color;
  std::optional<QBrush> background;
};

std::vector<Piece> piecesOf(const QList<QTextLayout::FormatRange>& formats, int shown, const QColor& base) {
  std::vector<Piece> pieces;
  const auto add = [&](int start, int end, const QColor& color, std::optional<QBrush> background) {
    if (end <= start) return;
    if (!pieces.empty() && pieces.back().end == start && !pieces.back().background && !background &&
        pieces.back().color == color) {
      pieces.back().end = end;
      return;
    }
    pieces.push_back({start, end, color, std::move(background)});
  };
  int covered = 0;
  for (const QTextLayout::FormatRange& f : formats) {
    if (f.start > covered) add(covered, f.start, base, std::nullopt);
    const QColor color =
        f.format.hasProperty(QTextFormat::ForegroundBrush) ? f.format.foreground().color() : base;
    std::optional<QBrush> background;
    if (f.format.hasProperty(QTextFormat::BackgroundBrush)) background = f.format.background();
    add(f.start, f.start + f.length, color, std::move(background));
    covered = std::max(covered, f.start + f.length);
  }
  if (covered < shown) add(covered, shown, base, std::nullopt);
  return pieces;
}

std::vector<InkPiece> inkPiecesOf(const std::vector<Piece>& pieces) {
  std::vector<InkPiece> out;
  out.reserve(pieces.size());
  for (const Piece& p : pieces) out.push_back({p.start, p.end});
  return out;
}

std::vector<QRgb> inkOf(const std::vector<Piece>& pieces) {
  std::vector<QRgb> out;
  out.reserve(pieces.size());
  for (const Piece& p : pieces) out.push_back(p.color.rgba());
  return out;
}

std::vector<std::optional<QRgb>> fillsOf(const std::vector<Piece>& pieces) {
  std::vector<std::optional<QRgb>> out;
  out.reserve(pieces.size());
  for (const Piece& p : pieces)
    out.push_back(p.background ? std::optional(p.background->color().rgba()) : std::nullopt);
  return out;
}

// Frames alike up to rounding: the same origin computed after a scroll of whole pixels.
bool sameFrame(const PictureFrame& a, const PictureFrame& b) {
  return a.format == b.format && a.background == b.background && a.dpr == b.dpr &&
         std::abs(a.fx - b.fx) < 1e-6 && std::abs(a.fy - b.fy) < 1e-6;
}

// The pixel format a painter draws in, where pictures of the same format can stand for glyphs.
QImage::Format formatOf(QPainter& p) {
  QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice())
    return QImage::Format_Invalid;
  QPaintDevice* device = engine->paintDevice();
  // A picture lands pixel for pixel only without a transform beyond the device's scale.
  if (!p.worldTransform().isIdentity()) return QImage::Format_Invalid;
  if (device->devType() == QInternal::Image) return static_cast<QImage*>(device)->format();
  if (device->devType() == QInternal::Pixmap && device->depth() == 32)
    return static_cast<QPixmap*>(device)->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                            : QImage::Format_RGB32;
  return QImage::Format_Invalid;
}

}  // namespace

double CodeEditor::markerWidth(const LineLayout& l) const {
  return l.cut() ? QFontMetricsF(metrics_.font()).horizontalAdvance(kLineMarker) : 0.0;
}

bool CodeEditor::drawnDifferently(qsizetype line) const {
  const auto it = layouts_.constFind(line);
  if (it == layouts_.constEnd() || !it->hasRows()) return false;
  return !drawnAlike(it->text, controller_->lineText(line)) || it->formats != formatsOf(line).formats;
}

CodeEditor::LineLayout& CodeEditor::layoutFor(qsizetype line) const { return rowFor(line, true); }

CodeEditor::LineLayout& CodeEditor::rowFor(qsizetype line, bool needLayout) const {
  const QString& text = controller_->lineText(line);
  const LineFormats& lf = formatsOf(line);
  // Underlines are placed by the layout's cursor positions.
  needLayout = needLayout || !lf.underlines.empty();
  auto it = layouts_.find(line);
  if (it != layouts_.end() && (it->layout || (it->ahead && !needLayout)) && it->formats == lf.formats) {
    // A line the grammar leaves in the plain colour draws the same either way.
    it->plain = lf.plain;
    if (it->text == text) return *it;
    // An edit past the bound of a long line leaves what is drawn as it was.
    if (drawnAlike(it->text, text)) {
      it->text = text;
      return *it;
    }
  }
  std::vector<FontRun> fonts = fontRunsOf(lf.formats);
  if (it != layouts_.end() && it->layout && it->fonts == fonts && it->text == text) {
    // Other colours on the same shapes (a line coloured after it was drawn plain, or inside a
    // comment opened above it): only the ink is laid again.
    it->formats = lf.formats;
    it->underlines = lf.underlines;
    it->plain = lf.plain;
    it->ink.clear();
    it->backgrounds.clear();
    it->inked = false;
    return *it;
  }
  if (!needLayout) {
    if (LineLayout* adopted = adoptShaped(line, lf)) return *adopted;
  }
  LineLayout entry;
  entry.text = text;
  entry.shown = int(shownLength(text));
  entry.formats = lf.formats;
  entry.underlines = lf.underlines;
  entry.plain = lf.plain;
  entry.layout = std::make_shared<QTextLayout>(text.left(entry.shown), metrics_.font());
  entry.layout->setTextOption(textOption());
  QList<QTextLayout::FormatRange> fontFormats;
  for (const FontRun& f : fonts) {
    QTextCharFormat font;
    if (f.italic) font.setFontItalic(true);
    if (f.weight != QFont::Normal) font.setFontWeight(f.weight);
    fontFormats.append({f.start, f.length, font});
  }
  entry.fonts = std::move(fonts);
  entry.layout->setFormats(fontFormats);
  entry.layout->setCacheEnabled(true);
  // Every row has the one pitch; the glyphs sit in its middle.
  layOutLine(*entry.layout, params_.wordWrap ? textWidth_ : 0, lineHeight());
  for (int k = 0; k < entry.layout->lineCount(); ++k) {
    const QTextLine tl = entry.layout->lineAt(k);
    entry.geometry.push_back(
        {tl.textStart(), tl.textLength(), tl.y(), tl.height(), tl.ascent(), tl.naturalTextWidth()});
  }
  entry.width = entry.layout->maximumWidth();
  ++layoutsMade_;
  return *layouts_.emplace(line, std::move(entry));
}

void CodeEditor::rememberFonts(const QGlyphRun& run) const {
  const QRawFont raw = run.rawFont();
  if (!raw.isValid()) return;
  const ShapedFont named = ShapedFont::of(raw);
  if (!rawFonts_.contains(named)) rawFonts_.insert(named, raw);
}

void CodeEditor::ink(LineLayout& l) const {
  if (l.inked) return;
  l.inked = true;
  if (!l.shapedRuns.empty()) {
    std::vector<QRawFont> fonts;
    for (const ShapedFont& named : l.shapedFonts) fonts.push_back(rawFonts_.value(named));
    inkShaped(l, std::exchange(l.shapedRuns, {}), fonts);
    l.shapedFonts.clear();
    return;
  }
  if (!l.layout) return;
  const QColor base = params_.colors.syntax().foreground();
  for (const Piece& piece : piecesOf(l.formats, l.shown, base)) {
    for (int k = 0; k < l.layout->lineCount(); ++k) {
      const QTextLine tl = l.layout->lineAt(k);
      const int a = std::max(piece.start, tl.textStart());
      const int b = std::min(piece.end, tl.textStart() + tl.textLength());
      if (b <= a) continue;
      for (const QGlyphRun& run : tl.glyphRuns(a, b - a)) {
        if (piece.background) {
          const QRectF box = run.boundingRect();
          l.backgrounds.push_back({QRectF(box.x(), tl.y(), box.width(), tl.height()), *piece.background});
        }
        if (!run.glyphIndexes().isEmpty()) {
          rememberFonts(run);
          l.ink.push_back({piece.color, run});
        }
      }
    }
  }
}

std::optional<PictureFrame> CodeEditor::pictureFrame(double originX, double originY) const {
  const double dpr = paintedScale_;
  // At a fractional scale the raster engine places a copied picture a rounding away from where it
  // places glyphs.
  if (paintedFormat_ == QImage::Format_Invalid || dpr != std::round(dpr)) return std::nullopt;
  const double x = originX * dpr;
  const double y = originY * dpr;
  return PictureFrame{paintedFormat_, editorBackground(params_.colors).rgba(), dpr, x - std::floor(x),
                      y - std::floor(y)};
}

void CodeEditor::inkShaped(LineLayout& l, const std::vector<std::vector<ShapedRun>>& runs,
                           const std::vector<QRawFont>& fonts) const {
  const std::vector<Piece> pieces = piecesOf(l.formats, l.shown, params_.colors.syntax().foreground());
  for (size_t p = 0; p < pieces.size() && p < runs.size(); ++p) {
    for (const ShapedRun& run : runs[p]) {
      const ShapedRow& row = l.geometry[size_t(run.row)];
      if (pieces[p].background)
        l.backgrounds.push_back(
            {QRectF(run.box.x(), row.y, run.box.width(), row.height), *pieces[p].background});
      if (!run.glyphs.isEmpty()) l.ink.push_back({pieces[p].color, glyphRunOf(run, fonts[size_t(run.font)])});
    }
  }
}

ShapeSettings CodeEditor::shapeSettings() const {
  ShapeSettings s = ShapeSettings::of(metrics_.font());
  s.tabStop = textOption().tabStopDistance();
  s.wrapWidth = params_.wordWrap ? textWidth_ : 0;
  s.rowHeight = lineHeight();
  return s;
}

bool CodeEditor::shapedAheadReady(qsizetype line) const {
  takeShaped();
  const auto it = layouts_.constFind(line);
  return shaped_.contains(line) || (it != layouts_.constEnd() && it->ahead);
}

void CodeEditor::takeShaped() const {
  if (!shaper_) return;
  // Lines shaped with settings since changed (a zoom, the tab width) are dropped here.
  shaper_->setSettings(shapeSettings());
  const quint64 generation = shaper_->generation();
  std::vector<RowShaper::Leftovers> leftovers;
  for (ShapedLine& line : shaper_->take()) {
    if (line.generation != generation) continue;
    const qsizetype at = line.job.line;
    // A line shaped again before its last result was taken: the old one is freed where it was
    // made, not in this frame.
    if (const auto old = shaped_.find(at); old != shaped_.end())
      leftovers.push_back({std::move(old->pieces), std::move(old->picture)});
    shaped_.emplace(at, std::move(line));
  }
  if (!leftovers.empty()) shaper_->discard(std::move(leftovers));
}

CodeEditor::LineLayout* CodeEditor::adoptShaped(qsizetype line, const LineFormats& lf) const {
  const auto found = shaped_.find(line);
  if (found == shaped_.end()) return nullptr;
  ShapedLine shaped = shaped_.take(line);
  // A result not taken leaves the line free to be asked for again as it is now.
  requested_.remove(line);
  if (!shaper_ || shaped.generation != shaper_->generation()) return nullptr;
  // Shaped from what the line was when it was asked for: an edit, other fonts or other colour
  // pieces since, and this thread shapes it again.
  const QString& text = controller_->lineText(line);
  const int shown = int(shownLength(text));
  if (shaped.job.text.size() != shown || QStringView(text).first(shown) != shaped.job.text) return nullptr;
  if (shaped.job.fonts != fontRunsOf(lf.formats)) return nullptr;
  const QColor base = params_.colors.syntax().foreground();
  const std::vector<Piece> pieces = piecesOf(lf.formats, shown, base);
  if (shaped.job.pieces != inkPiecesOf(pieces) || shaped.pieces.size() != pieces.size()) return nullptr;
  std::vector<QRawFont> fonts;
  for (const ShapedFont& named : shaped.fonts) {
    const auto raw = rawFonts_.constFind(named);
    // A font this thread has not drawn with yet (a fallback for other scripts): shaped here once.
    if (raw == rawFonts_.constEnd()) return nullptr;
    fonts.push_back(*raw);
  }
  LineLayout entry;
  entry.text = text;
  entry.shown = shown;
  entry.formats = lf.formats;
  entry.underlines = lf.underlines;
  entry.plain = lf.plain;
  entry.fonts = shaped.job.fonts;
  entry.geometry = shaped.rows;
  entry.width = shaped.maximumWidth;
  entry.ahead = true;
  entry.inked = true;
  // A picture holds the colours it was drawn in: other ones since (a scheme switched), and the
  // glyphs are drawn here instead.
  if (shaped.picture && shaped.job.picture && shaped.job.picture->ink == inkOf(pieces) &&
      shaped.job.picture->fills == fillsOf(pieces)) {
    entry.picture = std::move(shaped.picture);
    pictured_.insert(line);
    // Most such rows are only ever copied: their glyph runs are made when first drawn.
    entry.inked = false;
    entry.shapedRuns = std::move(shaped.pieces);
    entry.shapedFonts = std::move(shaped.fonts);
  } else {
    inkShaped(entry, shaped.pieces, fonts);
  }
  ++layoutsMade_;
  return &*layouts_.emplace(line, std::move(entry));
}

void CodeEditor::shapeAhead(qsizetype from, qsizetype to, qsizetype keepFrom, qsizetype keepTo, bool pictures) {
  const qsizetype count = controller_->lineCount();
  from = std::max<qsizetype>(from, 0);
  to = std::min(to, count - 1);
  if (from > to) return;
  if (!shaper_) {
    shaper_ = std::make_unique<RowShaper>([this] {
      // On the shaping thread: the editor takes the lines on its own thread.
      QMetaObject::invokeMethod(this, &CodeEditor::shapedReady, Qt::QueuedConnection);
    });
  }
  shaper_->setSettings(shapeSettings());
  const quint64 generation = shaper_->generation();
  const QColor base = params_.colors.syntax().foreground();
  const double originX = gutterWidth() - hScroll_->value() + kTextLeftPadding;
  std::vector<ShapeJob> jobs;
  for (qsizetype i = from; i <= to; ++i) {
    const QString& text = controller_->lineText(i);
    const auto asked = requested_.constFind(i);
    if (asked != requested_.constEnd() && asked->stamp == formatsStamp_ && asked->generation == generation &&
        asked->text == text)
      continue;
    const auto kept = layouts_.constFind(i);
    const bool laidOut = kept != layouts_.constEnd() && kept->hasRows() && kept->text == text && !kept->plain;
    if (pictures ? !laidOut || kept->picture || kept->pictureRefused : laidOut) continue;
    // Shaped once its colours are at hand: the grammar never runs here for a line not shown.
    if (!controller_->lineTokensReady(i)) continue;
    const LineFormats& lf = formatsOf(i);
    if (!lf.underlines.empty()) continue;
    const int shown = int(shownLength(text));
    const std::vector<Piece> pieces = piecesOf(lf.formats, shown, base);
    std::optional<PictureJob> picture;
    const double originY =
        kContentTopPadding - vScroll_->value() + double(rows_.rowsBefore(i)) * lineHeight();
    if (const std::optional<PictureFrame> frame = pictureFrame(originX, originY)) {
      std::vector<std::optional<QRgb>> fills = fillsOf(pieces);
      const bool solid = std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
        return !piece.background || piece.background->style() == Qt::SolidPattern;
      });
      if (solid) picture = PictureJob{*frame, inkOf(pieces), std::move(fills)};
    }
    if (pictures && !picture) continue;
    jobs.push_back(ShapeJob{i, text.left(shown), fontRunsOf(lf.formats), inkPiecesOf(pieces), std::move(picture)});
    requested_.insert(i, {text, formatsStamp_, generation});
  }
  if (!jobs.empty()) shaper_->submit(std::move(jobs), keepFrom, keepTo);
}

void CodeEditor::shapedReady() {
  takeShaped();
  if (!isVisible() || rows_.lineCount() != controller_->lineCount()) return;
  // The threads ran dry: the rows in view may have their pictures drawn next.
  if (!prepareTimer_.isActive()) prepareTimer_.start();
  // Taken into the kept rows now, between frames, so that a scroll there finds them drawn.
  if (shaped_.isEmpty()) return;
  checkFormatsSource();
  const std::vector<qsizetype> lines(shaped_.keyBegin(), shaped_.keyEnd());
  for (const qsizetype line : lines) {
    if (line >= controller_->lineCount()) {
      shaped_.remove(line);
      continue;
    }
    const auto kept = layouts_.find(line);
    const bool laidOut = kept != layouts_.end() && kept->hasRows() && kept->text == controller_->lineText(line);
    // A line laid out in a frame takes only the picture drawn for it since.
    const bool forPicture = laidOut && !kept->plain && !kept->picture;
    if (laidOut && !forPicture) {
      shaped_.remove(line);
      continue;
    }
    // Never runs the grammar here: a line whose tokens went (an edit above) waits for its frame.
    if (!controller_->lineTokensReady(line)) continue;
    const LineFormats& lf = formatsOf(line);
    const LineLayout* taken = lf.underlines.empty() ? adoptShaped(line, lf) : nullptr;
    const bool adopted = taken && taken->picture;
    // Not asked for again until the line is laid out anew.
    if (forPicture && !adopted) {
      shaped_.remove(line);
      if (const auto still = layouts_.find(line); still != layouts_.end()) still->pictureRefused = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Geometry of points and offsets

QPointF CodeEditor::toTextArea(QPointF p) const {
  return QPointF(p.x() - gutterWidth() + hScroll_->value(), p.y() - kContentTopPadding + vScroll_->value());
}

std::optional<qsizetype> CodeEditor::offsetAt(QPointF point) const {
  if (params_.wordWrap) return std::nullopt;
  const double rh = lineHeight();
  const double row = std::floor(point.y() / rh);
  if (row < 0 || row >= double(controller_->lineCount())) return std::nullopt;
  const qsizetype line = static_cast<qsizetype>(row);
  const double x = point.x() - kTextLeftPadding;
  if (x < 0) return std::nullopt;
  LineLayout& l = layoutFor(line);
  const QTextLine tl = l.layout->lineAt(0);
  if (!tl.isValid() || x >= tl.naturalTextWidth()) return std::nullopt;
  const int col = tl.xToCursor(x, QTextLine::CursorOnCharacter);
  if (col < 0 || col >= l.shown) return std::nullopt;
  return controller_->lineStart(line) + col;
}

qsizetype CodeEditor::offsetAtClamped(QPointF point) const {
  const double rh = lineHeight();
  const qint64 row = static_cast<qint64>(std::floor(point.y() / rh));
  if (row < 0) return 0;
  if (row >= rows_.totalRows()) return controller_->length();
  const qsizetype line = rows_.lineOfRow(row);
  LineLayout& l = layoutFor(line);
  const int sub = std::clamp<int>(static_cast<int>(row - rows_.rowsBefore(line)), 0,
                                  std::max(0, l.layout->lineCount() - 1));
  const QTextLine tl = l.layout->lineAt(sub);
  if (!tl.isValid()) return controller_->lineStart(line);
  int col = tl.xToCursor(point.x() - kTextLeftPadding, QTextLine::CursorBetweenCharacters);
  // A wrapped row ends before the next row's first character.
  if (sub + 1 < l.layout->lineCount() && col >= tl.textStart() + tl.textLength())
    col = tl.textStart() + tl.textLength() - 1;
  // On the marker of a cut line: its end.
  if (l.cut() && col >= l.shown) col = static_cast<int>(l.text.size());
  return controller_->lineStart(line) + std::clamp<int>(col, 0, l.text.size());
}

std::optional<TextRange> CodeEditor::wordAt(qsizetype offset) const {
  if (offset < 0 || offset >= controller_->length() || !isWordChar(controller_->charAt(offset)))
    return std::nullopt;
  qsizetype start = offset;
  qsizetype end = offset;
  while (start > 0 && isWordChar(controller_->charAt(start - 1))) --start;
  while (end < controller_->length() && isWordChar(controller_->charAt(end))) ++end;
  return TextRange{start, end};
}

QPointF CodeEditor::caretTopLeft() const {
  const TextSelection& s = controller_->selection();
  return topLeftOf(s.isValid() ? s.extent : 0);
}

QPointF CodeEditor::topLeftOf(qsizetype offset) const {
  offset = std::clamp<qsizetype>(offset, 0, controller_->length());
  const qsizetype line = controller_->lineAt(offset);
  LineLayout& l = const_cast<CodeEditor*>(this)->layoutFor(line);
  // Past the bound of a long line the caret stands at the marker.
  const int col = std::min(static_cast<int>(offset - controller_->lineStart(line)), l.shown);
  const QTextLine tl = l.layout->lineForTextPosition(col);
  const double x = tl.isValid() ? tl.cursorToX(col) : 0;
  const int sub = tl.isValid() ? tl.lineNumber() : 0;
  return QPointF(x + kTextLeftPadding, double(rows_.rowsBefore(line) + sub) * lineHeight());
}

QRectF CodeEditor::caretRectInArea() const {
  const QPointF tl = caretTopLeft();
  return QRectF(gutterWidth() - hScroll_->value() + tl.x() - 1,
                kContentTopPadding - vScroll_->value() + tl.y(), 2, lineHeight());
}

void CodeEditor::ensureCaretVisible() {
  const QPointF c = caretTopLeft();
  const double rh = lineHeight();
  const double top = c.y() + kContentTopPadding;
  const int v = vScroll_->value();
  if (top < v) {
    vScroll_->setValue(static_cast<int>(std::floor(top)));
  } else if (top + rh > v + height()) {
    vScroll_->setValue(static_cast<int>(std::ceil(top + rh - height())));
  }
  if (!params_.wordWrap) {
    const double visible = area_->width() - gutterWidth() - kScrollBarWidth;
    const int hOff = hScroll_->value();
    if (c.x() - kTextLeftPadding < hOff) {
      hScroll_->setValue(static_cast<int>(std::max(0.0, c.x() - kTextLeftPadding - 4 * charWidth())));
    } else if (c.x() + 2 > hOff + visible) {
      hScroll_->setValue(static_cast<int>(std::ceil(c.x() + 4 * charWidth() - visible)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Editing

void CodeEditor::userReplace(qsizetype start, qsizetype end, const QString& text, EditKind kind) {
  const TextSelection sel = controller_->selection();
  const qsizetype lo = std::min(start, sel.isValid() ? sel.start() : start);
  const qsizetype hi = std::max(end, sel.isValid() ? sel.end() : end);
  // Typing assistance reads the edited lines only, so it is handed just those: the rest of a
  // long file is neither copied nor compared.
  const qsizetype w0 = controller_->lineStart(controller_->lineAt(lo));
  const qsizetype w1 = controller_->lineEnd(controller_->lineAt(hi));
  EditingValue old;
  old.text = controller_->textIn(w0, w1);
  old.selection = sel.isValid() ? TextSelection{sel.base - w0, sel.extent - w0} : TextSelection{};
  EditingValue next;
  next.text = old.text.first(start - w0) % text % old.text.sliced(end - w0);
  next.selection = TextSelection::caret(start - w0 + text.size());
  const EditingValue out = formatter_->formatEditUpdate(old, next);
  qsizetype p = 0;
  const qsizetype most = std::min(old.text.size(), out.text.size());
  while (p < most && old.text[p] == out.text[p]) ++p;
  qsizetype suffix = 0;
  while (suffix < most - p &&
         old.text[old.text.size() - 1 - suffix] == out.text[out.text.size() - 1 - suffix])
    ++suffix;
  const TextSelection after{out.selection.base + w0, out.selection.extent + w0};
  pendingTyped_ =
      out.selection.isCollapsed() ? typedCharacter(old.text, out.text, out.selection.extent) : std::nullopt;
  pendingTypedSet_ = true;
  desiredX_ = -1;
  if (p == old.text.size() - suffix && p == out.text.size() - suffix) {
    controller_->setSelection(after);
  } else {
    controller_->replace(w0 + p, w0 + old.text.size() - suffix, out.text.mid(p, out.text.size() - suffix - p),
                         kind, after);
    editedLines_ = std::pair{controller_->lineAt(w0), controller_->lineAt(w0 + out.text.size())};
  }
  controller_->notifyNow();
  ensureCaretVisible();
}

void CodeEditor::moveCaret(qsizetype offset, bool extend) {
  const TextSelection& s = controller_->selection();
  offset = std::clamp<qsizetype>(offset, 0, controller_->length());
  controller_->setSelection(extend && s.isValid() ? TextSelection{s.base, offset}
                                                  : TextSelection::caret(offset));
  controller_->notifyNow();
  ensureCaretVisible();
}

void CodeEditor::runCommand(const std::function<void(EditCommands&)>& command) {
  EditCommands commands(*controller_);
  command(commands);
  controller_->notifyNow();
  ensureCaretVisible();
}

qsizetype CodeEditor::verticalMove(qsizetype offset, int rowsDown) {
  const qsizetype line = controller_->lineAt(offset);
  LineLayout& l = layoutFor(line);
  const int col = std::min(static_cast<int>(offset - controller_->lineStart(line)), l.shown);
  const QTextLine tl = l.layout->lineForTextPosition(col);
  if (desiredX_ < 0) desiredX_ = tl.isValid() ? tl.cursorToX(col) : 0;
  const qint64 row = rows_.rowsBefore(line) + (tl.isValid() ? tl.lineNumber() : 0) + rowsDown;
  if (row < 0) return 0;
  if (row >= rows_.totalRows()) return controller_->length();
  return offsetAtClamped(QPointF(desiredX_ + kTextLeftPadding, (double(row) + 0.5) * lineHeight()));
}

void CodeEditor::copySelection() {
  const TextSelection& s = controller_->selection();
  if (!s.isValid() || s.isCollapsed()) return;
  QGuiApplication::clipboard()->setText(controller_->textIn(s.start(), s.end()));
}

void CodeEditor::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  const TextSelection& s = controller_->selection();
  if (text.isEmpty() || !s.isValid()) return;
  const qsizetype start = s.start();
  controller_->replace(start, s.end(), text, EditKind::Paste, TextSelection::caret(start + text.size()));
  pendingTypedSet_ = true;
  controller_->notifyNow();
  ensureCaretVisible();
}

bool CodeEditor::onKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool ctrl = m & Qt::ControlModifier;
  const bool meta = m & Qt::MetaModifier;
  const bool alt = m & Qt::AltModifier;
  const bool shift = m & Qt::ShiftModifier;
  const int key = e->key();
  if (key == Qt::Key_Space && shift && (ctrl || meta)) {
    asynckit::detach(requestSignature(false, std::nullopt), QStringLiteral("asking for signature help"));
    return true;
  }
  if (key == Qt::Key_Space && (ctrl || (meta && alt))) {
    triggerCompletion();
    return true;
  }
  if (key == Qt::Key_F12 && !shift) {
    asynckit::detach(goToDefinition(), QStringLiteral("going to a definition"));
    return true;
  }
  // Escape peels one layer at a time: the hover card, the list, the signature card.
  if (key == Qt::Key_Escape && hoverCard_) {
    hideHover();
    return true;
  }
  if (!completionOpen()) {
    if (key == Qt::Key_Escape && signature_) {
      hideSignature();
      return true;
    }
    return false;
  }
  const int n = static_cast<int>(filtered_.size());
  switch (key) {
    case Qt::Key_Down:
      moveSelection((selected_ + 1) % n);
      return true;
    case Qt::Key_Up:
      moveSelection((selected_ + n - 1) % n);
      return true;
    case Qt::Key_PageDown:
      moveSelection(std::min(n - 1, selected_ + 8));
      return true;
    case Qt::Key_PageUp:
      moveSelection(std::max(0, selected_ - 8));
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
      // With a modifier the key is the shortcut's or the text field's.
      if (shift || ctrl || meta) return false;
      acceptCompletion(selected_);
      return true;
    case Qt::Key_Escape:
      closeCompletion();
      return true;
    default:
      return false;
  }
}

bool CodeEditor::shortcut(QKeyEvent* e) {
  constexpr Qt::KeyboardModifiers kMods =
      Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
  Qt::KeyboardModifiers mods = e->modifiers() & kMods;
  int key = e->key();
  if (key == Qt::Key_Backtab) {
    key = Qt::Key_Tab;
    mods |= Qt::ShiftModifier;
  }
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  using Command = std::function<void(EditCommands&)>;
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    bool ctrlOrMeta;
    Command command;
  };
  static const std::vector<Row> table = {
      {Qt::Key_Tab, Qt::NoModifier, false, [](EditCommands& c) { c.indent(); }},
      {Qt::Key_Tab, Qt::ShiftModifier, false, [](EditCommands& c) { c.outdent(); }},
      {Qt::Key_Up, Qt::AltModifier, false, [](EditCommands& c) { c.moveLines(-1); }},
      {Qt::Key_Down, Qt::AltModifier, false, [](EditCommands& c) { c.moveLines(1); }},
      {Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier, false, [](EditCommands& c) { c.duplicateLines(); }},
      {Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier, false, [](EditCommands& c) { c.duplicateLines(); }},
      {Qt::Key_Slash, Qt::NoModifier, true, [](EditCommands& c) { c.toggleComment(); }},
      {Qt::Key_BracketRight, Qt::NoModifier, true, [](EditCommands& c) { c.indent(); }},
      {Qt::Key_BracketLeft, Qt::NoModifier, true, [](EditCommands& c) { c.outdent(); }},
      {Qt::Key_K, Qt::ShiftModifier, true, [](EditCommands& c) { c.deleteLines(); }},
      {Qt::Key_Return, Qt::NoModifier, true, [](EditCommands& c) { c.insertLineBelow(); }},
  };
  for (const Row& row : table) {
    if (row.key != key) continue;
    const bool match =
        row.ctrlOrMeta ? (mods == (row.mods | Qt::ControlModifier) || mods == (row.mods | Qt::MetaModifier))
                       : mods == row.mods;
    if (!match) continue;
    runCommand(row.command);
    return true;
  }
  return false;
}

bool CodeEditor::editingKey(QKeyEvent* e) {
  CodeController& c = *controller_;
  const TextSelection s = c.selection();
  if (!s.isValid()) {
    if (e->text().isEmpty()) return false;
    c.setSelection(TextSelection::caret(0));
  }
  const TextSelection sel = c.selection();
  const qsizetype caret = sel.extent;
  const auto wordLeft = [&](qsizetype o) {
    while (o > 0 && c.charAt(o - 1).isSpace() && c.charAt(o - 1) != u'\n') --o;
    if (o > 0 && isWordChar(c.charAt(o - 1))) {
      while (o > 0 && isWordChar(c.charAt(o - 1))) --o;
    } else if (o > 0) {
      --o;
    }
    return o;
  };
  const auto wordRight = [&](qsizetype o) {
    const qsizetype n = c.length();
    while (o < n && c.charAt(o).isSpace() && c.charAt(o) != u'\n') ++o;
    if (o < n && isWordChar(c.charAt(o))) {
      while (o < n && isWordChar(c.charAt(o))) ++o;
    } else if (o < n) {
      ++o;
    }
    return o;
  };
  const qsizetype line = c.lineAt(caret);
  const qsizetype pageRows = std::max(1, static_cast<int>(height() / lineHeight()) - 1);
  struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    std::function<qsizetype()> target;
    bool vertical;
  };
  const std::vector<Move> moves = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
       [&] { return !sel.isCollapsed() && !(e->modifiers() & Qt::ShiftModifier) ? sel.end() : caret + 1; },
       false},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
       [&] { return !sel.isCollapsed() && !(e->modifiers() & Qt::ShiftModifier) ? sel.start() : caret - 1; },
       false},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, [&] { return wordRight(caret); }, false},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, [&] { return wordLeft(caret); },
       false},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
       [&] {
         // First to the indentation's end, then to the line's start.
         const qsizetype start = c.lineStart(line);
         qsizetype first = start;
         while (first < c.lineEnd(line) && (c.charAt(first) == u' ' || c.charAt(first) == u'\t')) ++first;
         return caret == first ? start : first;
       },
       false},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, [&] { return c.lineEnd(line); }, false},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return qsizetype(0); },
       false},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return c.length(); },
       false},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return verticalMove(caret, 1); },
       true},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
       [&] { return verticalMove(caret, -1); }, true},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
       [&] { return verticalMove(caret, static_cast<int>(pageRows)); }, true},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
       [&] { return verticalMove(caret, -static_cast<int>(pageRows)); }, true},
  };
  for (const Move& m : moves) {
    const bool select = e->matches(m.select);
    if (!select && !e->matches(m.move)) continue;
    if (!m.vertical) desiredX_ = -1;
    moveCaret(m.target(), select);
    return true;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    c.setSelection({0, c.length()});
    c.notifyNow();
    return true;
  }
  if (e->matches(QKeySequence::Undo)) {
    if (c.undo()) c.notifyNow();
    ensureCaretVisible();
    return true;
  }
  if (e->matches(QKeySequence::Redo)) {
    if (c.redo()) c.notifyNow();
    ensureCaretVisible();
    return true;
  }
  if (e->matches(QKeySequence::Copy)) {
    copySelection();
    return true;
  }
  if (e->matches(QKeySequence::Cut)) {
    if (sel.isCollapsed()) return true;
    copySelection();
    c.replace(sel.start(), sel.end(), QString(), EditKind::Other, TextSelection::caret(sel.start()));
    c.notifyNow();
    ensureCaretVisible();
    return true;
  }
  if (e->matches(QKeySequence::Paste)) {
    paste();
    return true;
  }
  if (e->matches(QKeySequence::DeleteStartOfWord)) {
    if (sel.isCollapsed())
      userReplace(wordLeft(caret), caret, QString(), EditKind::Typing);
    else
      userReplace(sel.start(), sel.end(), QString(), EditKind::Typing);
    return true;
  }
  if (e->matches(QKeySequence::DeleteEndOfWord)) {
    if (sel.isCollapsed())
      userReplace(caret, wordRight(caret), QString(), EditKind::Typing);
    else
      userReplace(sel.start(), sel.end(), QString(), EditKind::Typing);
    return true;
  }
  const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (e->key() == Qt::Key_Backspace && (mods == Qt::NoModifier)) {
    if (!sel.isCollapsed())
      userReplace(sel.start(), sel.end(), QString(), EditKind::Typing);
    else if (caret > 0)
      userReplace(caret - 1 - (c.charAt(caret - 1).isLowSurrogate() && caret > 1 ? 1 : 0), caret, QString(),
                  EditKind::Typing);
    return true;
  }
  if (e->key() == Qt::Key_Delete && mods == Qt::NoModifier) {
    if (!sel.isCollapsed())
      userReplace(sel.start(), sel.end(), QString(), EditKind::Typing);
    else if (caret < c.length())
      userReplace(caret, caret + (c.charAt(caret).isHighSurrogate() ? 2 : 1), QString(), EditKind::Typing);
    return true;
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
    userReplace(sel.start(), sel.end(), QStringLiteral("\n"), EditKind::Typing);
    return true;
  }
  const QString text = e->text();
  const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!text.isEmpty() && !command &&
      std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isPrint() || ch == u'\t'; })) {
    userReplace(sel.start(), sel.end(), text, EditKind::Typing);
    return true;
  }
  return false;
}

QCoro::Task<void> CodeEditor::goToDefinition() {
  const TextSelection s = controller_->selection();
  if (!s.isValid() || !assist_) co_return;
  const qsizetype offset = s.extent;
  co_await assist_->goToDefinition(offset);
}

// ---------------------------------------------------------------------------------------------
// Pointer

void CodeEditor::press(QMouseEvent* e) {
  closeCompletion();
  hideHover();
  if (const std::optional<QRectF> bulb = lightBulbRect();
      bulb && bulb->contains(e->position()) && (e->buttons() & Qt::LeftButton) && assist_) {
    // The bulb stands on the line of the selection's moving end, which is what it fixes.
    const TextSelection s = controller_->selection();
    if (s.isValid()) asynckit::detach(assist_->quickFix(s.extent), QStringLiteral("offering quick fixes"));
    return;
  }
  pressing_ = true;
  pressTimer_.start();
  secondary_ = e->buttons() & Qt::RightButton;
  leftDown_ = e->buttons() == Qt::LeftButton;
  movedSincePress_ = false;
  pressPoint_ = e->position();
  const Qt::KeyboardModifiers m = e->modifiers();
  linkMods_ = m;
  linkPress_ = m & (Qt::ControlModifier | Qt::MetaModifier);
  const QPointF point = toTextArea(e->position());
  linkOffset_ = linkPress_ ? offsetAt(point) : std::nullopt;
  // Counted here, not by the platform: presses under 300 ms and 100 px apart.
  const qint64 t = static_cast<qint64>(e->timestamp());
  const QPointF at = e->globalPosition();
  if (lastPressTime_ && lastPressAt_ && t - *lastPressTime_ < kMultiClickMs &&
      QLineF(at, *lastPressAt_).length() < kMultiClickDistance) {
    ++clicks_;
  } else {
    clicks_ = 1;
  }
  lastPressTime_ = t;
  lastPressAt_ = at;

  const qsizetype offset = offsetAtClamped(point);
  const TextSelection sel = controller_->selection();
  desiredX_ = -1;
  if (secondary_) {
    if (!sel.isValid() || offset < sel.start() || offset > sel.end()) moveCaret(offset, false);
    showMenu(e->position().toPoint());
    return;
  }
  if (!(e->buttons() & Qt::LeftButton)) return;
  const bool mouse = e->source() == Qt::MouseEventNotSynthesized;
  if ((m & Qt::ShiftModifier) && sel.isValid()) {
    moveCaret(offset, true);
    dragging_ = mouse && e->buttons() == Qt::LeftButton;
    anchorRange_ = {sel.base, sel.base};
    return;
  }
  TextRange range{offset, offset};
  if (clicks_ == 2 && !linkPress_) {
    if (const auto word = wordAt(offset)) {
      range = *word;
    } else if (const auto left = offset > 0 ? wordAt(offset - 1) : std::nullopt) {
      range = *left;
    }
  } else if (clicks_ >= 3 && !linkPress_) {
    const qsizetype line = controller_->lineAt(offset);
    range = {controller_->lineStart(line), std::min(controller_->lineEnd(line) + 1, controller_->length())};
  }
  anchorRange_ = range;
  controller_->setSelection({range.start, range.end});
  controller_->notifyNow();
  dragging_ = mouse && e->buttons() == Qt::LeftButton && !linkPress_;
  dragPoint_ = e->position();
}

void CodeEditor::drag(QPointF areaPoint) {
  dragPoint_ = areaPoint;
  const qsizetype offset = offsetAtClamped(toTextArea(areaPoint));
  // The base is a document offset, so scrolling under the drag never moves it.
  qsizetype base = anchorRange_.start;
  qsizetype extent = offset;
  if (anchorRange_.start != anchorRange_.end) {
    if (offset < anchorRange_.start) {
      base = anchorRange_.end;
    } else if (offset <= anchorRange_.end) {
      extent = anchorRange_.end;
    }
  }
  const TextSelection next{base, extent};
  if (next != controller_->selection()) {
    controller_->setSelection(next);
    controller_->notifyNow();
  }
  const QRectF inside(gutterWidth(), 0, area_->width() - gutterWidth(), area_->height());
  if (inside.contains(areaPoint))
    autoScroll_.stop();
  else if (!autoScroll_.isActive())
    autoScroll_.start();
}

void CodeEditor::autoScroll() {
  if (!dragging_) {
    autoScroll_.stop();
    return;
  }
  const double rh = lineHeight();
  const QPointF p = dragPoint_;
  double dy = 0;
  if (p.y() < 0) dy = std::min(-rh / 2, p.y());
  if (p.y() > area_->height()) dy = std::max(rh / 2, p.y() - area_->height());
  double dx = 0;
  if (p.x() < gutterWidth()) dx = std::min(-charWidth(), p.x() - gutterWidth());
  if (p.x() > area_->width()) dx = std::max(charWidth(), p.x() - area_->width());
  vScroll_->setValue(vScroll_->value() + static_cast<int>(std::lround(dy)));
  if (!params_.wordWrap) hScroll_->setValue(hScroll_->value() + static_cast<int>(std::lround(dx)));
  drag(p);
}

void CodeEditor::release(QMouseEvent*) {
  dragging_ = false;
  leftDown_ = false;
  autoScroll_.stop();
  if (!linkPress_) return;
  linkPress_ = false;
  controller_->setLink(std::nullopt);
  linkRange_.reset();
  const std::optional<qsizetype> offset = linkOffset_;
  QPointer<CodeEditor> self(this);
  QTimer::singleShot(0, this, [self, offset] {
    if (!self) return;
    if (offset && self->assist_) {
      asynckit::detach(self->assist_->goToDefinition(*offset), QStringLiteral("going to a definition"));
    } else {
      asynckit::detach(self->goToDefinition(), QStringLiteral("going to a definition"));
    }
  });
}

void CodeEditor::showMenu(QPoint areaPoint) {
  const TextSelection sel = controller_->selection();
  const bool hasSelection = sel.isValid() && !sel.isCollapsed();
  const AppLocalizations& t = AppLocalizations::current();
  QPointer<CodeEditor> self(this);
  std::vector<MenuEntry> entries;
  const auto row = [&](QString label, Qt::Key key, const char* icon, bool enabled,
                       std::function<void()> action) {
    MenuEntry entry;
    entry.label = std::move(label);
    entry.shortcut = menuKey(key);
    entry.icon = materialGlyph(QString::fromLatin1(icon));
    entry.enabled = enabled;
    entry.action = [self, action] {
      if (self) action();
    };
    entries.push_back(std::move(entry));
  };
  row(t.cut(), Qt::Key_X, "content_cut", hasSelection, [this] {
    const TextSelection s = controller_->selection();
    if (!s.isValid() || s.isCollapsed()) return;
    copySelection();
    controller_->replace(s.start(), s.end(), QString(), EditKind::Other, TextSelection::caret(s.start()));
    controller_->notifyNow();
  });
  row(t.copy(), Qt::Key_C, "content_copy", hasSelection, [this] { copySelection(); });
  row(t.paste(), Qt::Key_V, "content_paste", !QGuiApplication::clipboard()->text().isEmpty(),
      [this] { paste(); });
  row(t.selectAll(), Qt::Key_A, "select_all", controller_->length() > 0, [this] {
    controller_->setSelection({0, controller_->length()});
    controller_->notifyNow();
  });
  entries.push_back(MenuEntry::divider());
  if (params_.menuEntries) {
    for (MenuEntry& entry : params_.menuEntries()) entries.push_back(std::move(entry));
  }
  QWidget* window = area_->window();
  showTarnContextMenu(area_, area_->mapTo(window, areaPoint), std::move(entries), params_.colors);
}

void CodeEditor::hover(QPointF areaPoint) {
  pointer_ = toTextArea(areaPoint);
  updateLink();
  const std::optional<QRectF> bulb = lightBulbRect();
  area_->setCursor(controller_->link() || linkPress_ || (bulb && bulb->contains(areaPoint))
                       ? Qt::PointingHandCursor
                       : Qt::IBeamCursor);
  onHover(*pointer_);
}

void CodeEditor::leave() {
  pointer_.reset();
  updateLink();
  hoverTimer_.stop();
  if (hoverCard_) scheduleHide();
}

void CodeEditor::updateLink() {
  if (assist_ && assist_->canFindDefinition() && pointer_ && linkModifier()) {
    const std::optional<qsizetype> offset = offsetAt(*pointer_);
    const std::optional<TextRange> range = offset ? wordAt(*offset) : std::nullopt;
    if (range) {
      if (linkRange_ && *linkRange_ == *range) return;
      linkRange_ = range;
      controller_->setLink(std::nullopt);
      const qint64 seq = ++linkSeq_;
      asynckit::detach(checkLink(*range, seq, controller_->revision()),
                       QStringLiteral("asking for a definition"));
      return;
    }
  }
  linkRange_.reset();
  ++linkSeq_;
  if (controller_->link()) controller_->setLink(std::nullopt);
  area_->setCursor(linkPress_ ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

QCoro::Task<void> CodeEditor::checkLink(TextRange range, qint64 seq, quint64 revision) {
  QPointer<CodeEditor> self(this);
  EditorAssist* assist = assist_;
  bool has = false;
  try {
    has = co_await assist->hasDefinition(range.start);
  } catch (...) {
    co_return;  // no link when the server cannot tell
  }
  if (!self || linkSeq_ != seq || !has || controller_->revision() != revision || !linkModifier()) co_return;
  controller_->setLink(range);
  controller_->notifyNow();
  area_->setCursor(Qt::PointingHandCursor);
}

bool CodeEditor::eventFilter(QObject* watched, QEvent* e) {
  // The pointer may travel from the word into the card to read it.
  if (hoverPanel_ && watched == hoverPanel_.data()) {
    if (e->type() == QEvent::Enter) hideTimer_.stop();
    if (e->type() == QEvent::Leave) scheduleHide();
  }
  // Control and Meta anywhere in the application switch the link under a resting pointer.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Control || k->key() == Qt::Key_Meta) {
      const Qt::KeyboardModifier flag = k->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::MetaModifier;
      Qt::KeyboardModifiers mods = k->modifiers();
      if (e->type() == QEvent::KeyPress)
        mods |= flag;
      else
        mods &= ~flag;
      if (mods != linkMods_) {
        linkMods_ = mods;
        QPointer<CodeEditor> self(this);
        QTimer::singleShot(0, this, [self] {
          if (self) self->updateLink();
        });
      }
    }
  }
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------------------------
// Painting

double CodeEditor::yOfLine(int line) const { return double(rows_.rowsBefore(line - 1)) * lineHeight(); }

QRectF CodeEditor::presenceCaretRect(const EditorPresence& presence) const {
  return QRectF((presence.column - 1) * charWidth() + kTextLeftPadding - 1, yOfLine(presence.line) + 1, 2,
                lineHeight() - 2);
}

namespace {

QFont labelFont() {
  QFont f(reportedFontFamily(QStringLiteral("NunitoSans")));
  f.setPixelSize(11);
  f.setWeight(QFont::ExtraBold);
  return f;
}

QString labelText(const EditorPresence& p) { return p.activity ? p.name % u" · " % *p.activity : p.name; }

}  // namespace

QRectF CodeEditor::presenceLabelRect(const EditorPresence& presence) const {
  const qsizetype line = presence.line - 1;
  const qsizetype length =
      line >= 0 && line < controller_->lineCount() ? controller_->lineText(line).size() : 0;
  const double x =
      double(std::max<qsizetype>(presence.column - 1, length)) * charWidth() + kTextLeftPadding + 14;
  const double textWidth = QFontMetricsF(labelFont()).horizontalAdvance(labelText(presence));
  return QRectF(x, yOfLine(presence.line) + (lineHeight() - 20) / 2, 3 + 15 + 5 + textWidth + 8, 20);
}

std::optional<QString> CodeEditor::presenceTipAt(QPointF point) const {
  const double x0 = gutterWidth() - hScroll_->value();
  const double y0 = kContentTopPadding - vScroll_->value();
  for (const EditorPresence& presence : params_.presences) {
    if (!presence.claimedRange) continue;
    const double top = y0 + yOfLine(presence.claimedRange->from);
    const double bottom = y0 + yOfLine(presence.claimedRange->to + 1);
    // A little wider than the 4-pixel strip, so the pointer finds it.
    if (QRectF(x0 - 2, top, 8, bottom - top).contains(point))
      return AppLocalizations::current().holdsTheseLines(presence.name);
  }
  return std::nullopt;
}

void CodeEditor::paintPresenceBands(QPainter& p, const EditorPresence& presence, double x0, double y0,
                                    double width) {
  const auto band = [&](const std::optional<EditorPresence::Lines>& lines, double fill, double edge) {
    if (!lines) return;
    const double top = y0 + yOfLine(lines->from);
    const double bottom = y0 + yOfLine(lines->to + 1);
    p.fillRect(QRectF(x0, top, width, bottom - top), withAlphaF(presence.color, fill));
    p.fillRect(QRectF(x0, top, 2, bottom - top), withAlphaF(presence.color, edge));
  };
  band(presence.readRange, 0.05, 0.35);
  band(presence.editedRange, 0.11, 0.9);
  if (presence.claimedRange) {
    const double top = y0 + yOfLine(presence.claimedRange->from);
    const double bottom = y0 + yOfLine(presence.claimedRange->to + 1);
    QPainterPath path;
    path.addRoundedRect(QRectF(x0, top, 4, bottom - top), 2, 2);
    p.fillPath(path, withAlphaF(presence.color, 0.7));
  }
}

void CodeEditor::paintPresenceCaret(QPainter& p, const EditorPresence& presence, double x0, double y0) {
  p.fillRect(presenceCaretRect(presence).translated(x0, y0), presence.color);
  const QRectF pill = presenceLabelRect(presence).translated(x0, y0);
  QPainterPath path;
  path.addRoundedRect(pill, 10, 10);
  p.fillPath(path, presence.color);
  const QRectF circle(pill.x() + 3, pill.center().y() - 7.5, 15, 15);
  p.setPen(Qt::NoPen);
  p.setBrush(params_.colors.dark() ? QColor::fromRgba(0xFF17191E) : QColor(Qt::white));
  p.drawEllipse(circle);
  if (presence.mark) presence.mark(p, QRectF(circle.center().x() - 5.5, circle.center().y() - 5.5, 11, 11));
  p.setFont(labelFont());
  p.setPen(luminance(presence.color) > 0.4 ? QColor::fromRgba(0xFF17191E) : QColor(Qt::white));
  p.drawText(QRectF(circle.right() + 5, pill.y(), pill.right() - circle.right() - 5, pill.height()),
             Qt::AlignLeft | Qt::AlignVCenter, labelText(presence));
}

void CodeEditor::paintGutter(QPainter& p, const QRegion& region, qsizetype first, qsizetype last) {
  const QRect dirty = region.boundingRect();
  const double gutter = gutterWidth();
  const double rh = lineHeight();
  const double y0 = kContentTopPadding - vScroll_->value();
  p.fillRect(QRectF(0, dirty.top(), gutter, dirty.height()), editorBackground(params_.colors));
  QColor muted = QColor::fromRgba(params_.colors.muted());
  muted.setAlphaF(muted.alphaF() * 0.7);
  const QColor accent = QColor::fromRgba(params_.colors.accent());
  const int caret = caretLine();
  p.setFont(metrics_.font());
  paintedNumbers_.clear();
  for (qsizetype i = first; i <= last && i < controller_->lineCount(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const QColor color = number == caret ? accent : muted;
    const QRectF box(0, y0 + double(rows_.rowsBefore(i)) * rh, gutter - 16, rh);
    if (!region.intersects(QRectF(0, box.top(), gutter, rows_.rowsOf(i) * rh).toAlignedRect())) continue;
    p.setPen(color);
    if (!numberGlyphs_.draw(p, metrics_.font(), box, number))
      p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
    paintedNumbers_.emplace_back(number, color.rgba());
  }
}

void CodeEditor::paintArea(QPainter& p, const QRegion& region) {
  const QRect dirty = region.boundingRect();
  const double rh = lineHeight();
  const double gutter = gutterWidth();
  const double x0 = gutter - hScroll_->value();  // text-area origin
  const double y0 = kContentTopPadding - vScroll_->value();
  p.fillRect(dirty, editorBackground(params_.colors));
  const qsizetype count = controller_->lineCount();
  const double contentTop = vScroll_->value() + dirty.top();
  const double contentBottom = vScroll_->value() + dirty.bottom() + 1;
  const qsizetype first =
      std::clamp<qsizetype>(static_cast<qsizetype>(::lineAtOffset(rows_, rh, contentTop)), 0, count - 1);
  const qsizetype last =
      std::clamp<qsizetype>(static_cast<qsizetype>(::lineAtOffset(rows_, rh, contentBottom)), 0, count - 1);
  // While these rows are drawn, the grammar goes on over the pages below them; rows it has not
  // reached are drawn plain, and again once it has.
  if (last - first > 4) controller_->tokenizeAhead(last + 1 + 10 * (last - first + 1), last);
  qsizetype lastPlain = -1;
  checkFormatsSource();
  takeShaped();
  paintedFormat_ = formatOf(p);
  if (QPaintEngine* engine = p.paintEngine(); engine && engine->paintDevice())
    paintedScale_ = engine->paintDevice()->devicePixelRatioF();
  const auto inPresence = [&](qsizetype line) {
    const auto in = [&](const std::optional<EditorPresence::Lines>& lines) {
      return lines && line + 1 >= lines->from && line + 1 <= lines->to;
    };
    return std::any_of(
        params_.presences.begin(), params_.presences.end(), [&](const EditorPresence& presence) {
          return in(presence.readRange) || in(presence.editedRange) || in(presence.claimedRange);
        });
  };

  p.save();
  p.setClipRect(QRectF(gutter, dirty.top(), area_->width() - gutter, dirty.height()));
  const double areaRight = std::max<double>(area_->width(), x0 + contentWidth_);
  const int caret = caretLine();
  if (caret >= 1) {
    const double top = y0 + double(rows_.rowsBefore(caret - 1)) * rh;
    p.fillRect(QRectF(gutter, top, areaRight - gutter, rows_.rowsOf(caret - 1) * rh),
               QColor::fromRgba(params_.colors.lineHighlight()));
  }
  for (const EditorPresence& presence : params_.presences)
    paintPresenceBands(p, presence, x0, y0, areaRight - x0);
  const auto drawMarker = [&](const LineLayout& l, QPointF at) {
    const ShapedRow& tl = l.geometry.back();
    p.setFont(metrics_.font());
    p.setPen(QColor::fromRgba(params_.colors.subtext()));
    p.drawText(QPointF(at.x() + tl.naturalWidth, at.y() + tl.y + tl.ascent), kLineMarker);
  };

  const TextSelection sel = controller_->selection();
  QTextCharFormat selected;
  selected.setBackground(QColor::fromRgba(params_.colors.selection()));
  for (qsizetype i = first; i <= last; ++i) {
    const double rowTop = y0 + double(rows_.rowsBefore(i)) * rh;
    if (!region.intersects(QRectF(0, rowTop, area_->width(), rows_.rowsOf(i) * rh).toAlignedRect())) continue;
    const qsizetype start = controller_->lineStart(i);
    const qsizetype end = start + controller_->lineText(i).size();
    const bool selectedHere = sel.isValid() && !sel.isCollapsed() && sel.start() <= end && sel.end() > start;
    // Selected rows find their boxes through the layout.
    LineLayout& l = rowFor(i, selectedHere);
    const QPointF at(x0 + kTextLeftPadding, rowTop);
    if (l.plain) {
      lastPlain = i;
      ++rowsDrawnPlain_;
    }
    if (l.ahead) ++rowsDrawnShapedAhead_;
    // Rows with nothing under them but the background are copied as the shaping thread drew them.
    if (l.picture && !selectedHere && i + 1 != caret && !inPresence(i)) {
      if (const std::optional<PictureFrame> frame = pictureFrame(at.x(), at.y());
          frame && sameFrame(*frame, l.picture->frame)) {
        const double dpr = frame->dpr;
        p.drawImage(QPointF((std::floor(at.x() * dpr) + l.picture->offset.x()) / dpr,
                            (std::floor(at.y() * dpr) + l.picture->offset.y()) / dpr),
                    l.picture->image);
        ++rowsDrawnFromPictures_;
        if (l.cut()) drawMarker(l, at);
        continue;
      }
    }
    ink(l);
    for (const LineLayout::Band& band : l.backgrounds) p.fillRect(band.rect.translated(at), band.brush);
    if (selectedHere) {
      const int s = static_cast<int>(std::max(sel.start(), start) - start);
      const int e = static_cast<int>(std::min(sel.end(), end) - start);
      for (int k = 0; k < l.layout->lineCount() && e > s; ++k) {
        const QTextLine tl = l.layout->lineAt(k);
        const int a = std::max(s, tl.textStart());
        const int b = std::min(e, tl.textStart() + tl.textLength());
        if (b <= a) continue;
        // The glyphs' own boxes: right-to-left runs select where they are drawn.
        for (const QGlyphRun& run : tl.glyphRuns(a, b - a)) {
          const QRectF box = run.boundingRect();
          p.fillRect(QRectF(at.x() + box.x(), at.y() + tl.y(), box.width(), tl.height()),
                     selected.background());
        }
      }
      const QTextLine lastRow = l.layout->lineAt(l.layout->lineCount() - 1);
      // Selected text past the bound shows on the marker.
      if (l.cut() && e > l.shown)
        p.fillRect(QRectF(at.x() + lastRow.naturalTextWidth(), at.y() + lastRow.lineNumber() * rh, markerWidth(l), rh),
                   selected.background());
      // A selected line break shows as one cell after the text.
      if (sel.end() > end && i + 1 < count) {
        p.fillRect(QRectF(at.x() + lastRow.naturalTextWidth() + markerWidth(l), at.y() + lastRow.lineNumber() * rh,
                          charWidth(), rh),
                   selected.background());
      }
    }
    for (const LineLayout::Ink& ink : l.ink) {
      p.setPen(ink.color);
      p.drawGlyphRun(at, ink.run);
    }
    if (l.cut()) drawMarker(l, at);
    for (const QTextLayout::FormatRange& u : l.underlines) {
      const double thickness = u.format.property(kDecorationThicknessProperty).toDouble();
      QPen pen(
          u.format.underlineColor().isValid() ? u.format.underlineColor() : u.format.foreground().color(),
          thickness > 0 ? thickness : 1.0);
      pen.setCapStyle(Qt::FlatCap);
      p.setPen(pen);
      for (int k = 0; k < l.layout->lineCount(); ++k) {
        const QTextLine tl = l.layout->lineAt(k);
        const int a = std::max(u.start, tl.textStart());
        const int b = std::min(u.start + u.length, tl.textStart() + tl.textLength());
        if (b <= a) continue;
        const double left = at.x() + tl.cursorToX(a);
        const double right = at.x() + tl.cursorToX(b);
        const double base = at.y() + tl.y() + tl.ascent() + 2;
        if (u.format.underlineStyle() == QTextCharFormat::WaveUnderline) {
          QPainterPath wave;
          wave.moveTo(left, base);
          const double step = 2.0;
          bool up = true;
          for (double x = left + step; x <= right + 0.01; x += step, up = !up)
            wave.lineTo(x, base + (up ? -1.2 : 1.2));
          p.setBrush(Qt::NoBrush);
          p.drawPath(wave);
        } else {
          p.drawLine(QPointF(left, base), QPointF(right, base));
        }
      }
    }
  }
  if (sel.isValid() && sel.isCollapsed() && caretOn_ && area_->hasFocus()) {
    p.fillRect(caretRectInArea(), QColor::fromRgba(params_.colors.accent()));
  }
  for (const EditorPresence& presence : params_.presences) paintPresenceCaret(p, presence, x0, y0);
  p.restore();
  if (dirty.left() < gutter) paintGutter(p, region, first, last);
  if (const std::optional<QRectF> bulb = lightBulbRect(); bulb && bulb->intersects(dirty)) {
    paintGlyph(p, lightBulbGlyph(), *bulb, std::min(rh, 16.0), 0xFFE5A33B);
  }
  if (lastPlain >= 0) controller_->tokenizeAhead(std::max(last, lastPlain) + 1, lastPlain);
  // A scroll or a whole repaint moves on to what comes next; a keystroke's row leaves the lines
  // around as they were.
  if (last - first > 4 && !prepareTimer_.isActive()) prepareTimer_.start();
  // Keep the layouts of rows near the view; the rest are made again when scrolled to. A frame
  // frees a page's worth at most, so that no one frame pays for many pages scrolled past.
  const qsizetype page = last - first + 1;
  const qsizetype viewFirst = std::clamp<qsizetype>(
      static_cast<qsizetype>(::lineAtOffset(rows_, rh, vScroll_->value())), 0, count - 1);
  const qsizetype viewLast = std::clamp<qsizetype>(
      static_cast<qsizetype>(::lineAtOffset(rows_, rh, vScroll_->value() + area_->height())), 0, count - 1);
  const qsizetype viewPage = viewLast - viewFirst + 1;
  if (page > 4) {
    // Rows this frame laid out itself, queued for a page ahead that the shaping threads had not
    // reached: shaping them again would keep those threads behind the view.
    if (shaper_) {
      shaper_->forget(first, last);
      // Asked for again should they be shaped ahead once more (their kept rows freed).
      for (qsizetype i = first; i <= last; ++i) requested_.remove(i);
    }
    // Lines the grammar's thread finished while this frame was drawn are taken in first, so
    // that they are shaped ahead too.
    controller_->tokenizeAhead(last + 1 + 10 * page, last);
    // The next two pages down and one up go to the shaping thread, nearest first.
    shapeAhead(last + 1, last + 2 * page, first - page, last + 2 * page);
    shapeAhead(first - page, first - 1, first - page, last + 2 * page);
  }
  std::vector<RowShaper::Leftovers> leftovers;
  const auto trim = [&](auto& kept) {
    if (kept.size() <= 4 * page + 200) return;
    qsizetype freed = 0;
    const qsizetype most = 2 * page + 8;
    for (auto it = kept.begin(); it != kept.end() && freed < most;) {
      if (it.key() < first - 100 || it.key() > last + 100) {
        if constexpr (std::is_same_v<std::decay_t<decltype(*it)>, LineLayout>) {
          if (shaper_ && (it->picture || !it->shapedRuns.empty()))
            leftovers.push_back({std::move(it->shapedRuns), std::move(it->picture)});
        }
        it = kept.erase(it);
        ++freed;
      } else {
        ++it;
      }
    }
  };
  trim(layouts_);
  // Pictures are kept for the pages around the view only: a row's picture weighs more than
  // its glyphs.
  if (pictured_.size() > 8 * viewPage + 64) {
    for (auto it = pictured_.begin(); it != pictured_.end();) {
      if (*it < viewFirst - 2 * viewPage || *it > viewLast + 3 * viewPage) {
        if (const auto kept = layouts_.find(*it); kept != layouts_.end() && kept->picture && shaper_)
          leftovers.push_back({{}, std::exchange(kept->picture, std::nullopt)});
        it = pictured_.erase(it);
      } else {
        ++it;
      }
    }
  }
  trim(formats_);
  trim(shaped_);
  trim(requested_);
  // Freed where they were made, on a shaping thread: no frame waits on another thread's allocator.
  if (!leftovers.empty()) shaper_->discard(std::move(leftovers));
}

bool CodeEditor::colourPending(qsizetype line) const {
  const qsizetype page = std::max<qsizetype>(1, static_cast<qsizetype>(std::ceil(area_->height() / lineHeight())));
  return const_cast<CodeController*>(controller_)->lineTokensPending(line, page);
}

void CodeEditor::aheadTokenized() {
  const qsizetype count = controller_->lineCount();
  if (!isVisible() || count == 0 || rows_.lineCount() != count) return;
  const double rh = lineHeight();
  const auto lineAt = [&](double y) {
    return std::clamp<qsizetype>(static_cast<qsizetype>(::lineAtOffset(rows_, rh, y)), 0, count - 1);
  };
  const qsizetype first = lineAt(vScroll_->value());
  const qsizetype last = lineAt(vScroll_->value() + area_->height());
  std::optional<std::pair<qsizetype, qsizetype>> ready;
  qsizetype waiting = -1;
  for (qsizetype i = first; i <= last; ++i) {
    const auto it = layouts_.constFind(i);
    if (it == layouts_.constEnd() || !it->plain) continue;
    if (colourPending(i)) {
      waiting = i;
    } else {
      ready = ready ? std::pair{ready->first, i} : std::pair{i, i};
    }
  }
  if (ready) {
    const double y0 = kContentTopPadding - vScroll_->value();
    area_->update(QRectF(0, y0 + double(rows_.rowsBefore(ready->first)) * rh, area_->width(),
                         double(rows_.rowsBefore(ready->second + 1) - rows_.rowsBefore(ready->first)) * rh)
                      .toAlignedRect()
                      .adjusted(0, -1, 0, 1));
  }
  // An edit may have stopped the thread short of them.
  if (waiting >= 0) controller_->tokenizeAhead(waiting + 1, waiting);
  // The lines below the view that preparing waited for may be in now.
  if (std::exchange(prepareWaiting_, false) && !prepareTimer_.isActive()) prepareTimer_.start();
}

void CodeEditor::prepareSome() {
  const qsizetype count = controller_->lineCount();
  // Rows not yet counted again after an edit: the next paint lays out and comes back here.
  if (!isVisible() || count == 0 || rows_.lineCount() != count) return;
  constexpr qint64 kBudgetNs = 4'000'000;
  QElapsedTimer spent;
  spent.start();
  const double rh = lineHeight();
  const double top = vScroll_->value();
  const double h = area_->height();
  const auto lineAt = [&](double y) {
    return std::clamp<qsizetype>(static_cast<qsizetype>(::lineAtOffset(rows_, rh, y)), 0, count - 1);
  };
  const qsizetype first = lineAt(top);
  const qsizetype last = lineAt(top + h);
  // Down first: that is where reading goes, and tokenizing runs down from the known lines.
  std::vector<qsizetype> order;
  for (qsizetype i = last + 1, end = lineAt(top + 2 * h); i <= end; ++i) order.push_back(i);
  for (qsizetype i = first - 1, end = lineAt(top - h); i >= end && i >= 0; --i) order.push_back(i);
  checkFormatsSource();
  takeShaped();
  // The furthest line still waiting for the tokenizer's thread: its arrival brings this back.
  qsizetype waiting = -1;
  for (const qsizetype i : order) {
    const auto it = layouts_.constFind(i);
    if (it != layouts_.constEnd() && it->hasRows() && it->text == controller_->lineText(i)) continue;
    // Shaped once its colours are in: the tokenizer's thread is on its way there.
    if (colourPending(i) || !controller_->lineTokensReady(i)) {
      waiting = std::max(waiting, i);
      continue;
    }
    // Lines the shaping thread has done are taken as they come; the rest go to it.
    if (shaped_.contains(i) && controller_->lineTokensReady(i)) {
      const LineFormats& lf = formatsOf(i);
      if (lf.underlines.empty() && adoptShaped(i, lf)) continue;
    }
    shapeAhead(i, i, lineAt(top - h), lineAt(top + 2 * h));
    if (spent.nsecsElapsed() >= kBudgetNs) {
      prepareTimer_.start();
      return;
    }
  }
  // The rows in view that a frame laid out itself are drawn glyph by glyph again at every
  // repaint of the page (a sideways scroll, a selection over it): the shaping threads draw them
  // into pictures once they have nothing else to do, after the pages around the view, which a
  // scroll needs first (their results come back only when the threads run dry). The caret's
  // line is drawn by glyphs (the caret and its band are on it) and changes as it is typed in.
  if (shaper_ && !shaper_->busy()) {
    const qsizetype caret = caretLine() - 1;
    shapeAhead(first, std::min(last, caret - 1), lineAt(top - h), lineAt(top + 2 * h), true);
    shapeAhead(std::max(first, caret + 1), last, lineAt(top - h), lineAt(top + 2 * h), true);
  }
  // Without this, lines the thread finishes after this pass wait for the next frame to be taken
  // in, and the page below is not ready when scrolled to.
  if (waiting >= 0) {
    controller_->tokenizeAhead(waiting + 1, waiting);
    // Taken in by that call: another pass now; else when the thread calls back.
    if (controller_->lineTokensReady(waiting))
      prepareTimer_.start();
    else
      prepareWaiting_ = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Assists

namespace {
bool manualTimers = false;
}

void AssistTimer::setManual(bool manual) { manualTimers = manual; }

AssistTimer::AssistTimer(std::function<void()> run, QObject* parent) : QObject(parent), run_(std::move(run)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    pending_ = false;
    run_();
  });
}

void AssistTimer::start(int ms) {
  timer_.stop();
  pending_ = true;
  interval_ = ms;
  if (!manualTimers) timer_.start(ms);
}

void AssistTimer::stop() {
  timer_.stop();
  pending_ = false;
}

void AssistTimer::fire() {
  if (!pending_) return;
  stop();
  run_();
}

AssistTimer& CodeEditor::timer(Timer which) {
  switch (which) {
    case Timer::completion:
      return completionTimer_;
    case Timer::hover:
      return hoverTimer_;
    case Timer::hide:
      return hideTimer_;
    case Timer::problem:
      return problemTimer_;
    case Timer::signature:
      return signatureTimer_;
    case Timer::semantics:
      break;
  }
  return semanticsTimer_;
}

std::optional<qsizetype> CodeEditor::caretOffset() const {
  const TextSelection& s = controller_->selection();
  if (!s.isValid() || !s.isCollapsed() || s.extent < 0 || s.extent > controller_->length()) return std::nullopt;
  return s.extent;
}

RichText CodeEditor::highlightCode(const QString& code, const QTextCharFormat& style) const {
  const StyledSpan root = highlightText(code, controller_->grammar(), params_.colors.syntax(), style);
  RichText out;
  // Flattened in text order; a span's children follow its own text.
  std::function<void(const StyledSpan&, const QTextCharFormat&)> walk = [&](const StyledSpan& span,
                                                                           const QTextCharFormat& outer) {
    QTextCharFormat f = outer;
    if (span.style) f.merge(*span.style);
    // The snippet keeps the card's font and size; the grammar gives colours and weights.
    f.setFontFamilies(style.fontFamilies().toStringList());
    if (style.hasProperty(QTextFormat::FontPointSize)) f.setFontPointSize(style.fontPointSize());
    out.append(span.text, f);
    for (const StyledSpan& child : span.children) walk(child, f);
  };
  walk(root, style);
  return out;
}

void CodeEditor::triggerCompletion() {
  asynckit::detach(requestCompletion(true, std::nullopt), QStringLiteral("asking for completion"));
}

qsizetype CodeEditor::startOfWord(qsizetype offset) const {
  offset = std::clamp<qsizetype>(offset, 0, controller_->length());
  while (offset > 0 && isWordChar(controller_->charAt(offset - 1))) --offset;
  return offset;
}

QCoro::Task<void> CodeEditor::requestCompletion(bool explicitly, std::optional<QString> trigger) {
  completionTimer_.stop();
  const std::optional<qsizetype> caret = caretOffset();
  if (!caret || !assist_ || !assist_->canComplete()) co_return;
  const qint64 seq = ++completionSeq_;
  QPointer<CodeEditor> self(this);
  EditorAssist* assist = assist_;
  CompletionAnswer answer;
  try {
    QCoro::Task<CompletionAnswer> asking = assist->complete(*caret, trigger);
    answer = co_await std::move(asking);
  } catch (...) {
    co_return;  // a failed request changes nothing
  }
  if (!self || completionSeq_ != seq || caretOffset() != caret) co_return;
  suggestions_ = std::move(answer.suggestions);
  incomplete_ = answer.incomplete;
  requestLength_ = controller_->length();
  wordStart_ = startOfWord(*caret);
  selected_ = 0;
  filterCompletion(explicitly);
}

void CodeEditor::filterCompletion(bool explicitly) {
  const std::optional<qsizetype> caret = caretOffset();
  if (!wordStart_ || !caret || *caret < *wordStart_) {
    closeCompletion();
    return;
  }
  const qsizetype ws = *wordStart_;
  const QString typed = controller_->textIn(ws, *caret);
  QList<CompletionSuggestion> next = rankCompletions(
      suggestions_, ws, *caret, [this](qsizetype a, qsizetype b) { return controller_->textIn(a, b); });
  if (next.isEmpty()) {
    closeCompletion();
    return;
  }
  if (!explicitly && next.size() == 1 && !incomplete_) {
    // A single suggestion that would put in what is already there completes nothing.
    const CompletionSuggestion& only = next.front();
    if (only.insertText == typed) {
      closeCompletion();
      return;
    }
    if (only.replaceStart && *only.replaceStart >= 0 && *only.replaceStart < ws &&
        controller_->textIn(*only.replaceStart, *caret) == only.insertText) {
      closeCompletion();
      return;
    }
  }
  filtered_ = std::move(next);
  selected_ = std::clamp(selected_, 0, static_cast<int>(filtered_.size()) - 1);
  updatePopups();
}

void CodeEditor::acceptCompletion(int index) {
  if (index < 0 || index >= filtered_.size()) return;
  const std::optional<qsizetype> caret = caretOffset();
  if (!caret) {
    closeCompletion();
    return;
  }
  const CompletionSuggestion s = filtered_[index];
  const qsizetype length = controller_->length();
  qsizetype start = s.replaceStart ? *s.replaceStart : wordStart_ ? *wordStart_ : *caret;
  if (start > *caret || start < 0) start = wordStart_ ? *wordStart_ : *caret;
  qsizetype end = *caret;
  if (s.replaceEnd) {
    // The range was given for the text of the answer; what was typed since moves its end.
    const qsizetype moved = *s.replaceEnd + (length - requestLength_);
    if (moved >= *caret && moved <= length) end = moved;
  }
  accepting_ = true;
  controller_->replace(start, end, s.insertText, EditKind::Other, TextSelection::caret(start + s.insertText.size()));
  controller_->notifyNow();
  accepting_ = false;
  closeCompletion();
  focus();
  ensureCaretVisible();
  if (s.retrigger) asynckit::detach(requestCompletion(false, std::nullopt), QStringLiteral("asking for completion"));
}

void CodeEditor::closeCompletion() {
  completionTimer_.stop();
  ++completionSeq_;
  if (!wordStart_ && filtered_.isEmpty()) return;
  wordStart_.reset();
  suggestions_.clear();
  filtered_.clear();
  incomplete_ = false;
  updatePopups();
}

void CodeEditor::moveSelection(int to) {
  selected_ = to;
  updatePopups();
}

// ---- hover

bool CodeEditor::sameWord(qsizetype a, qsizetype b) const {
  if (a == b) return true;
  const qsizetype lo = std::min(a, b);
  const qsizetype hi = std::max(a, b);
  if (controller_->length() < hi) return false;
  for (qsizetype i = lo; i < hi; ++i)
    if (!isWordChar(controller_->charAt(i))) return false;
  return lo < controller_->length() && isWordChar(controller_->charAt(lo));
}

void CodeEditor::onHover(QPointF textPoint) {
  const std::optional<qsizetype> offset = offsetAt(textPoint);
  if (!offset) {
    hoverTimer_.stop();
    if (hoverCard_ && !(hoverAt_ && QLineF(*hoverAt_, textPoint).length() <= 40)) scheduleHide();
    return;
  }
  if (hoverOffset_ && sameWord(*offset, *hoverOffset_)) {
    hideTimer_.stop();
    return;
  }
  hoverTimer_.stop();
  const bool shown = hoverCard_ != nullptr;
  if (shown) scheduleHide();
  const double rh = lineHeight();
  hoverPendingOffset_ = *offset;
  hoverPending_ = QPointF(textPoint.x(), std::floor(textPoint.y() / rh) * rh);
  hoverTimer_.start(shown ? 600 : 450);
}

QCoro::Task<void> CodeEditor::showHover(qsizetype offset, QPointF anchor, bool problemsOnly) {
  const qint64 seq = ++hoverSeq_;
  hideTimer_.stop();
  hoverOffset_ = offset;
  QList<HoverProblem> problems;
  for (const EditorDiagnostic& d : controller_->diagnosticsAt(offset)) {
    QString line = d.message;
    if (d.source && !d.source->isEmpty()) line += QStringLiteral("  · ") + *d.source;
    problems.append({line, d.color.rgba()});
  }
  std::optional<QString> text;
  QPointer<CodeEditor> self(this);
  if (!problemsOnly && assist_) {
    EditorAssist* assist = assist_;
    try {
      QCoro::Task<std::optional<QString>> asking = assist->hover(offset);
      text = co_await std::move(asking);
    } catch (...) {
      text.reset();  // a failed hover is no text
    }
  }
  if (!self || hoverSeq_ != seq) co_return;
  const bool hasText = text && !text->trimmed().isEmpty();
  if (problems.isEmpty() && !hasText) co_return;
  if (!hasText) text.reset();
  hoverAt_ = anchor;
  std::function<void()> quickFix;
  if (!problems.isEmpty() && assist_ && assist_->canQuickFix()) {
    quickFix = [self, offset] {
      if (!self) return;
      self->hideHover();
      if (self->assist_)
        asynckit::detach(self->assist_->quickFix(offset), QStringLiteral("offering quick fixes"));
    };
  }
  hoverCard_ = nullptr;
  dropPanel(hoverPanel_);
  const CodeHighlighter highlight = [self](const QString& code, const QTextCharFormat& style) {
    return self ? self->highlightCode(code, style) : RichText{};
  };
  hoverCard_ = new HoverCard(params_.colors, std::move(problems), std::move(text), highlight, std::move(quickFix));
  GlassPanel::Options options;
  options.radius = 10;
  hoverPanel_ = new GlassPanel(params_.colors, hoverCard_, options, window());
  hoverPanel_->setFocusPolicy(Qt::NoFocus);
  hoverPanel_->setAttribute(Qt::WA_ShowWithoutActivating);
  updatePopups();
}

void CodeEditor::hideHover() {
  hoverTimer_.stop();
  hideTimer_.stop();
  ++hoverSeq_;
  hoverOffset_.reset();
  if (!hoverPanel_ && !hoverAt_) return;
  hoverAt_.reset();
  hoverCard_ = nullptr;  // goes with its panel
  dropPanel(hoverPanel_);
}

void CodeEditor::scheduleHide() {
  if (!hideTimer_.isActive()) hideTimer_.start(350);
}

QCoro::Task<void> CodeEditor::showHoverAtCaret() {
  const TextSelection s = controller_->selection();
  if (!s.isValid()) co_return;
  const qsizetype offset = std::clamp<qsizetype>(s.extent, 0, controller_->length());
  co_await showHover(offset, topLeftOf(offset), false);
}

void CodeEditor::caretProblemDue() {
  if (!area_->hasFocus() || hoverCard_ || completionOpen() || signature_) return;
  const std::optional<qsizetype> caret = caretOffset();
  if (!caret) return;
  std::optional<qsizetype> offset;
  if (!controller_->diagnosticsAt(*caret).isEmpty())
    offset = *caret;
  else if (*caret > 0 && !controller_->diagnosticsAt(*caret - 1).isEmpty())
    offset = *caret - 1;
  if (!offset) return;
  asynckit::detach(showHover(*offset, topLeftOf(*caret), true), QStringLiteral("showing a problem"));
}

std::optional<double> CodeEditor::lightBulbAt() const {
  const TextSelection& s = controller_->selection();
  if (!s.isValid() || !assist_ || !assist_->canQuickFix() || controller_->diagnostics().isEmpty())
    return std::nullopt;
  const qsizetype line = controller_->lineAt(std::clamp<qsizetype>(s.extent, 0, controller_->length()));
  const qsizetype start = controller_->lineStart(line);
  const qsizetype end = controller_->lineEnd(line);
  const bool touched = std::any_of(controller_->diagnostics().begin(), controller_->diagnostics().end(),
                                   [&](const EditorDiagnostic& d) { return d.start <= end && d.end >= start; });
  if (!touched) return std::nullopt;
  if (params_.wordWrap) return -18.0;
  // Behind the line's last character as drawn (tabs and wide characters included).
  LineLayout& l = const_cast<CodeEditor*>(this)->layoutFor(line);
  const QTextLine tl = l.layout->lineAt(0);
  return (tl.isValid() ? tl.naturalTextWidth() : 0.0) + markerWidth(l) + kTextLeftPadding + 12;
}

std::optional<QRectF> CodeEditor::lightBulbRect() const {
  const std::optional<double> x = lightBulbAt();
  if (!x) return std::nullopt;
  const double rh = lineHeight();
  const double left = gutterWidth() - hScroll_->value() + *x;
  // At the top of the caret line, one row high; the icon is centred in it.
  const double y = kContentTopPadding - vScroll_->value() + double(rows_.rowsBefore(caretLine() - 1)) * rh;
  return QRectF(left, y, std::min(rh, 16.0), rh);
}

// ---- signature help

QCoro::Task<void> CodeEditor::requestSignature(bool retrigger, std::optional<QString> trigger) {
  signatureTimer_.stop();
  const std::optional<qsizetype> caret = caretOffset();
  if (!caret || !assist_) co_return;
  const qint64 seq = ++signatureSeq_;
  QPointer<CodeEditor> self(this);
  EditorAssist* assist = assist_;
  std::optional<SignatureHint> hint;
  try {
    QCoro::Task<std::optional<SignatureHint>> asking = assist->signatureHelp(*caret, retrigger, trigger);
    hint = co_await std::move(asking);
  } catch (...) {
    hint.reset();  // a failed request is no answer
  }
  if (!self || signatureSeq_ != seq) co_return;
  if (!hint) {
    hideSignature();
    co_return;
  }
  if (signature_ == hint && signaturePanel_) co_return;
  signature_ = std::move(hint);
  signatureCard_ = nullptr;
  dropPanel(signaturePanel_);
  const CodeHighlighter highlight = [self](const QString& code, const QTextCharFormat& style) {
    return self ? self->highlightCode(code, style) : RichText{};
  };
  signatureCard_ = new SignatureCard(params_.colors, *signature_, highlight);
  GlassPanel::Options options;
  options.radius = 10;
  signaturePanel_ = new GlassPanel(params_.colors, signatureCard_, options, window());
  signaturePanel_->setFocusPolicy(Qt::NoFocus);
  signaturePanel_->setAttribute(Qt::WA_ShowWithoutActivating);
  // The card is read, not pointed at: the text under it keeps the pointer.
  signaturePanel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  updatePopups();
}

void CodeEditor::hideSignature() {
  signatureTimer_.stop();
  ++signatureSeq_;
  if (!signature_) return;
  signature_.reset();
  signatureCard_ = nullptr;
  dropPanel(signaturePanel_);
}

// ---- semantic colours

void CodeEditor::scheduleSemantics(int ms) { semanticsTimer_.start(ms); }

QCoro::Task<void> CodeEditor::requestSemantics() {
  if (!assist_) co_return;
  QPointer<CodeEditor> self(this);
  QPointer<CodeController> controller(controller_);
  // The revision names the text: equal revisions are the same text, with no copy kept.
  const quint64 revision = controller_->revision();
  EditorAssist* assist = assist_;
  std::optional<QList<SemanticSpan>> spans;
  try {
    QCoro::Task<std::optional<QList<SemanticSpan>>> asking = assist->semanticTokens();
    spans = co_await std::move(asking);
  } catch (...) {
    spans.reset();
  }
  if (!self || !controller || controller_ != controller.data()) co_return;
  if (!spans) {
    const int n = semanticsRetries_++;
    if (n < 6) scheduleSemantics((n + 1) * 2000);
    co_return;
  }
  semanticsRetries_ = 0;
  if (controller_->revision() != revision) co_return;  // the edit has asked again
  controller_->setSemantics(std::move(*spans));
  controller_->notifyNow();
}

// ---- the popups

QPointF CodeEditor::caretAnchor() const {
  const TextSelection& s = controller_->selection();
  if (!s.isValid()) return QPointF(kTextLeftPadding, 0);
  if (completionOpen()) {
    // Under the word's start, at the row the word starts on.
    return topLeftOf(*wordStart_);
  }
  return topLeftOf(s.extent);
}

QRectF CodeEditor::anchorInWindow(QPointF textAreaPoint) const {
  const QPointF inArea(gutterWidth() - hScroll_->value() + textAreaPoint.x(),
                       kContentTopPadding - vScroll_->value() + textAreaPoint.y());
  const QPointF inWindow = area_->mapTo(window(), inArea);
  return QRectF(inWindow, QSizeF(1, lineHeight()));
}

void CodeEditor::dropPanel(QPointer<GlassPanel>& panel) {
  if (!panel) return;
  GlassPanel* p = panel;
  panel = nullptr;
  p->hide();
  p->deleteLater();
}

void CodeEditor::invalidatePopupBackdrops() {
  // Only glass shows what lies behind; a plain panel is the same over any text.
  if (!params_.colors.glass()) return;
  for (GlassPanel* panel : {completionPanel_.data(), signaturePanel_.data(), hoverPanel_.data()})
    if (panel && panel->isVisible()) panel->invalidateBackdrop();
}

void CodeEditor::updatePopups() {
  QWidget* overlay = window();
  if (!overlay || overlay == this) return;
  const QSizeF size = overlay->size();
  const auto adopt = [&](GlassPanel* panel) {
    // A body moved to a pop-out window takes its popups along.
    if (panel->parentWidget() != overlay) panel->setParent(overlay);
  };
  const auto put = [&](GlassPanel* panel, const QRectF& anchor, const std::optional<PopupPlacement>& at,
                       QSizeF wanted) {
    if (!at || !isVisible()) {
      panel->hide();
      return;
    }
    const QRect box = followAnchor(anchor, *at, wanted).toAlignedRect();
    if (panel->geometry() != box) panel->setGeometry(box);
    if (!panel->isVisible()) {
      panel->show();
      panel->raise();
    }
  };
  bool listAbove = false;
  // The list.
  if (completionOpen()) {
    if (!completionPanel_) {
      completionPopup_ = new CompletionPopup;
      QPointer<CodeEditor> self(this);
      completionPopup_->setOnAccept([self](int row) {
        if (self) self->acceptCompletion(row);
      });
      GlassPanel::Options options;
      options.radius = 10;
      // The list stands over the very text being typed: a glass would blur it again on every
      // key (measured: about a millisecond each), so the list has the kit's plain panel.
      const TarnColors& c = params_.colors;
      const TarnColors plain = c.customised(std::nullopt, false, c.frost(), c.glow(), c.roundness());
      completionPanel_ = new GlassPanel(plain, completionPopup_, options, overlay);
      completionPanel_->setFocusPolicy(Qt::NoFocus);
      completionPanel_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    adopt(completionPanel_);
    completionPopup_->setState(filtered_, selected_, params_.colors);
    const QRectF anchor = anchorInWindow(caretAnchor());
    const double rows = std::min<double>(filtered_.size(), 8) * CompletionPopup::kRowHeight;
    const bool doc = completionPopup_->documentationShown();
    PopupRequest r;
    r.height = rows + (doc ? 100 : 0) + 4;
    r.width = 400;
    r.shiftX = -28;
    const std::optional<PopupPlacement> at = placePopup(anchor, size, r);
    if (at) listAbove = !at->below;
    put(completionPanel_, anchor, at, completionPopup_->sizeHint());
  } else if (completionPanel_) {
    completionPopup_ = nullptr;
    dropPanel(completionPanel_);
  }
  // The signature card.
  if (signature_ && signaturePanel_) {
    adopt(signaturePanel_);
    const QRectF anchor = anchorInWindow(caretAnchor());
    PopupRequest r;
    r.height = 140;
    r.width = 560;
    r.maxHeight = 220;
    r.preferAbove = !listAbove;
    const std::optional<PopupPlacement> at = placePopup(anchor, size, r);
    const int w = std::min<int>(SignatureCard::kMaxWidth, static_cast<int>(size.width()) - 16);
    put(signaturePanel_, anchor, at, QSizeF(w, signatureCard_->heightFor(w)));
  }
  // The hover card, over the others.
  if (hoverCard_ && hoverPanel_ && hoverAt_) {
    adopt(hoverPanel_);
    const QRectF anchor = anchorInWindow(*hoverAt_);
    const double w = std::clamp(0.55 * size.width(), 320.0, 720.0);
    PopupRequest r;
    r.height = 360;
    r.width = w;
    r.maxHeight = std::min(0.6 * size.height(), 460.0);
    r.preferAbove = true;
    r.shiftX = -12;
    const std::optional<PopupPlacement> at = placePopup(anchor, size, r);
    put(hoverPanel_, anchor, at, QSizeF(w, std::min<double>(hoverCard_->heightFor(static_cast<int>(w)), r.maxHeight)));
  }
}

// ---------------------------------------------------------------------------------------------
// The text area widget

CodeTextArea::CodeTextArea(CodeEditor* editor) : QWidget(editor), editor_(editor) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
}

void CodeTextArea::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  editor_->paintArea(p, e->region());
  emit editor_->painted();
}

bool CodeTextArea::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const std::optional<QRectF> bulb = editor_->lightBulbRect();
    if (bulb && bulb->contains(help->pos()))
      QToolTip::showText(help->globalPos(), AppLocalizations::current().quickFix(), this);
    else if (const std::optional<QString> tip = editor_->presenceTipAt(help->pos()))
      QToolTip::showText(help->globalPos(), *tip, this);
    else
      QToolTip::hideText();
    return true;
  }
  if (e->type() == QEvent::ShortcutOverride) {
    // The editor's own keys win over the window's shortcuts while it has focus.
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::Cut) || k->matches(QKeySequence::Paste) ||
        k->matches(QKeySequence::Undo) || k->matches(QKeySequence::Redo) ||
        k->matches(QKeySequence::SelectAll)) {
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

void CodeTextArea::keyPressEvent(QKeyEvent* e) {
  // The focused control first: popups and assists, then the line commands, then editing.
  if (editor_->onKey(e) || editor_->shortcut(e) || editor_->editingKey(e)) {
    e->accept();
    return;
  }
  e->ignore();
}

void CodeTextArea::inputMethodEvent(QInputMethodEvent* e) {
  CodeController& c = *editor_->controller_;
  const TextSelection sel = c.selection().isValid() ? c.selection() : TextSelection::caret(0);
  const TextRange composing = c.composing();
  const bool hasComposing = composing.isValid() && !composing.isEmpty();
  const qsizetype start = hasComposing ? composing.start : sel.start();
  const qsizetype end = hasComposing ? composing.end : sel.end();
  const QString commit = e->commitString();
  const QString preedit = e->preeditString();
  if (preedit.isEmpty()) {
    c.setComposing({});
    if (!commit.isEmpty() || hasComposing) {
      if (hasComposing) {
        c.replace(start, end, QString(), EditKind::Typing, TextSelection::caret(start));
      }
      if (!commit.isEmpty())
        editor_->userReplace(start, start, commit, EditKind::Typing);
      else
        c.notifyNow();
    }
    e->accept();
    return;
  }
  // Composing text lives in the document, marked, until the input method commits it.
  const QString text = commit + preedit;
  qsizetype caret = start + text.size();
  for (const QInputMethodEvent::Attribute& a : e->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) caret = start + commit.size() + a.start;
  }
  c.replace(start, end, text, EditKind::Typing, TextSelection::caret(caret));
  c.setComposing({start + commit.size(), start + text.size()});
  c.notifyNow();
  editor_->ensureCaretVisible();
  e->accept();
}

QVariant CodeTextArea::inputMethodQuery(Qt::InputMethodQuery query) const {
  const CodeController& c = *editor_->controller_;
  const TextSelection sel = c.selection();
  const qsizetype caret = sel.isValid() ? sel.extent : 0;
  const qsizetype line = c.lineAt(caret);
  const qsizetype lineStart = c.lineStart(line);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return editor_->caretRectInArea();
    case Qt::ImFont:
      return editor_->metrics_.font();
    case Qt::ImCursorPosition:
      return static_cast<int>(caret - lineStart);
    case Qt::ImAnchorPosition:
      return static_cast<int>(std::clamp(sel.isValid() ? sel.base : caret, lineStart, c.lineEnd(line)) -
                              lineStart);
    case Qt::ImSurroundingText:
      return c.lineText(line);
    case Qt::ImCurrentSelection:
      return sel.isValid() ? c.textIn(sel.start(), sel.end()) : QString();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void CodeTextArea::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  editor_->press(e);
}

void CodeTextArea::mouseDoubleClickEvent(QMouseEvent* e) { editor_->press(e); }

void CodeTextArea::mouseMoveEvent(QMouseEvent* e) {
  if (QLineF(e->position(), editor_->pressPoint_).length() > 3) editor_->movedSincePress_ = true;
  editor_->linkMods_ = e->modifiers();
  if (editor_->dragging_ && (e->buttons() & Qt::LeftButton)) {
    editor_->drag(e->position());
    return;
  }
  editor_->hover(e->position());
}

void CodeTextArea::mouseReleaseEvent(QMouseEvent* e) { editor_->release(e); }

void CodeTextArea::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar =
      (e->modifiers() & Qt::ShiftModifier) || std::abs(e->angleDelta().x()) > std::abs(e->angleDelta().y())
          ? editor_->hScroll_
          : editor_->vScroll_;
  const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta();
  const int d = bar == editor_->hScroll_ ? (delta.x() ? delta.x() : delta.y()) : delta.y();
  const double px = e->pixelDelta().isNull() ? d / 120.0 * 3 * editor_->lineHeight() : d;
  bar->setValue(bar->value() - static_cast<int>(std::lround(px)));
  // A drag goes on over the text that scrolled under the pointer.
  if (editor_->dragging_) editor_->drag(e->position());
  e->accept();
}

void CodeTextArea::leaveEvent(QEvent*) { editor_->leave(); }

void CodeTextArea::focusInEvent(QFocusEvent*) {
  // A file just opened has no selection yet; without a caret the arrows and the other keys
  // that type nothing would do nothing until a click.
  CodeController& c = *editor_->controller_;
  if (!c.selection().isValid()) {
    c.setSelection(TextSelection::caret(0));
    c.notifyNow();
  }
  editor_->caretOn_ = true;
  editor_->caretBlink_.start();
  update();
}

void CodeTextArea::focusOutEvent(QFocusEvent*) {
  editor_->caretBlink_.stop();
  editor_->closeCompletion();
  editor_->hideSignature();
  update();
}
