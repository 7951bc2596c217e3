#pragma once
// The editor view of one open file: gutter, text rows, presence marks of agents and the
// minimap, over a document model. It draws its own rows (each line shaped once, ahead of the
// view on a thread of its own or here when first drawn, and kept while its text and styles
// stay), edits through the model's typing assistance and line commands, and scrolls with two
// scroll bars of its own.
#include <QColor>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/code_controller.h"
#include "editor/code_input_formatter.h"
#include "editor/editing_value.h"
#include "ui/editor/assist_popups.h"
#include "ui/editor/assist_text.h"
#include "ui/editor/line_metrics.h"
#include "ui/editor/row_shaper.h"
#include "look/colors.h"
#include "lsp/lsp_protocol.h"
#include "ui/kit/menus.h"
#include "ui/kit/panels.h"

class EditorAssist;
class EditCommands;
class QScrollBar;
class Minimap;
class CodeTextArea;

// One agent at work in the file, as the editor draws it. Lines and columns count from 1.
struct EditorPresence {
  struct Lines {
    int from = 1;
    int to = 1;
    bool operator==(const Lines&) const = default;
  };
  QString name;
  QColor color;
  // Draws the agent's mark into a square; none draws nothing there.
  std::function<void(QPainter&, const QRectF&)> mark = nullptr;
  int line = 1;
  int column = 1;
  std::optional<QString> activity;
  std::optional<Lines> readRange;
  std::optional<Lines> editedRange;
  std::optional<Lines> claimedRange;
};

struct CodeEditorParams {
  TarnColors colors = TarnColors();
  double fontSize = 14.0;
  double lineHeight = 1.55;
  bool wordWrap = false;
  bool minimap = true;
  std::vector<EditorPresence> presences = {};
  // The file and language actions that follow the editing rows of the context menu.
  std::function<std::vector<MenuEntry>()> menuEntries = nullptr;
};

// The character typed by an edit from `oldText` to `newText` with the caret at `caret`: one
// character more, or two when typing assistance closed what was typed behind the caret.
std::optional<QChar> typedCharacter(QStringView oldText, QStringView newText, qsizetype caret);

// A one-shot timer of the assists that a test can run out by hand.
class AssistTimer : public QObject {
 public:
  explicit AssistTimer(std::function<void()> run, QObject* parent = nullptr);
  void start(int ms);
  void stop();
  bool isActive() const { return pending_; }
  int interval() const { return interval_; }
  // What is left of a pending wait.
  int remaining() const { return timer_.isActive() ? std::max(0, timer_.remainingTime()) : interval_; }
  // Runs a pending expiry now; nothing when none is pending.
  void fire();
  // Timers that only expire through fire(), so that tests do not race the clock.
  static void setManual(bool manual);

 private:
  QTimer timer_;
  std::function<void()> run_;
  bool pending_ = false;
  int interval_ = 0;
};

class CodeEditor : public QWidget {
  Q_OBJECT
 public:
  // `controller` and `assist` belong to the tab and outlive the view; `assist` may be null.
  CodeEditor(CodeController* controller, EditorAssist* assist, CodeEditorParams params,
             QWidget* parent = nullptr);
  ~CodeEditor() override;

  CodeController* controller() const { return controller_; }
  void setController(CodeController* controller);
  const CodeEditorParams& params() const { return params_; }
  void setParams(CodeEditorParams params);

  // ---- What the shell and other views ask.
  void focus();
  // Scrolls a 1-based line a third down the view unless it is in view already.
  void revealLine(int line);
  double lineAtOffset(double y) const;
  double topOfLine(double line) const;
  double lineHeight() const { return metrics_.rowHeight(); }
  double charWidth() const { return metrics_.charWidth(); }
  QCoro::Task<void> goToDefinition();
  QScrollBar* verticalScroll() const { return vScroll_; }
  QScrollBar* horizontalScroll() const { return hScroll_; }

  // ---- The frame as laid out now.
  double gutterWidth() const;
  double textWidth() const { return textWidth_; }
  bool minimapShown() const;
  Minimap* minimap() const { return minimap_; }
  CodeTextArea* textArea() const { return area_; }
  const RowMap& rows() const { return rows_; }
  // The caret's 1-based line, -1 without a selection.
  int caretLine() const;
  // Top-left of the caret cell in text-area coordinates (first line's top 0, text at x 8).
  QPointF caretTopLeft() const;
  // The offset under a point of the text area (text-area coordinates), none off the text.
  std::optional<qsizetype> offsetAt(QPointF point) const;
  // The word of [A-Za-z0-9_$] characters around an offset.
  std::optional<TextRange> wordAt(qsizetype offset) const;
  // The line-number texts the last paint laid out, with their colours.
  const std::vector<std::pair<int, QRgb>>& paintedNumbers() const { return paintedNumbers_; }
  // How many line layouts were made since the view was built.
  qint64 layoutsMade() const { return layoutsMade_; }
  // How many rows were drawn without their syntax colours, which the tokenizer's thread had not
  // reached yet (they are drawn again once it has).
  qint64 rowsDrawnPlain() const { return rowsDrawnPlain_; }
  // How many rows were drawn from glyphs the shaping thread laid out ahead of the view.
  qint64 rowsDrawnShapedAhead() const { return rowsDrawnShapedAhead_; }
  // How many rows were copied from pictures the shaping thread drew.
  qint64 rowsDrawnFromPictures() const { return rowsDrawnFromPictures_; }
  // Whether the shaping thread's glyphs for a line are at hand (for tests that wait on it).
  bool shapedAheadReady(qsizetype line) const;
  // Whether the shaping thread has lines in hand that the view has not taken yet.
  bool shapingAhead() const { return shaper_ && shaper_->busy(); }
  // Where a presence's pill stands, in text-area coordinates.
  QRectF presenceLabelRect(const EditorPresence& presence) const;
  // The tooltip of the claimed strip under a point of the text area, if one is there.
  std::optional<QString> presenceTipAt(QPointF point) const;
  QRectF presenceCaretRect(const EditorPresence& presence) const;
  // The time a multi-click may take between presses, and how far apart they may be.
  static constexpr qint64 kMultiClickMs = 300;
  static constexpr double kMultiClickDistance = 100;
  int clickCount() const { return clicks_; }
  // A completion waits for a pause after a typed word character.
  bool completionPending() const { return completionTimer_.isActive(); }

  // ---- Assists: completion, hover, signature help, semantic colours.
  // Asks for suggestions at the caret, as Ctrl+Space does.
  void triggerCompletion();
  // The hover card (problems and the server's text) for the caret.
  QCoro::Task<void> showHoverAtCaret();
  bool completionOpen() const { return wordStart_ && !filtered_.isEmpty(); }
  const QList<CompletionSuggestion>& filteredSuggestions() const { return filtered_; }
  int selectedSuggestion() const { return selected_; }
  std::optional<qsizetype> completionWordStart() const { return wordStart_; }
  HoverCard* hoverCard() const { return hoverCard_; }
  std::optional<QPointF> hoverAnchor() const { return hoverAt_; }
  const std::optional<SignatureHint>& signature() const { return signature_; }
  int semanticsRetries() const { return semanticsRetries_; }
  enum class Timer { completion, hover, hide, problem, signature, semantics };
  AssistTimer& timer(Timer which);
  // The popups' panels in the window's overlay; null while not shown.
  GlassPanel* completionPanel() const { return completionPanel_; }
  GlassPanel* signaturePanel() const { return signaturePanel_; }
  GlassPanel* hoverPanel() const { return hoverPanel_; }
  CompletionPopup* completionPopup() const { return completionPopup_; }
  // The caret anchor (top-left of the completed word's start while the list is open, else of
  // the caret) in text-area coordinates.
  QPointF caretAnchor() const;
  // Top-left of the cell of an offset in text-area coordinates, from the line's own layout.
  QPointF topLeftOf(qsizetype offset) const;
  // The light bulb's box in the text area widget, none when the caret line offers no fix.
  std::optional<QRectF> lightBulbRect() const;
  // A code snippet coloured by the document's grammar in the scheme's syntax colours.
  RichText highlightCode(const QString& code, const QTextCharFormat& style) const;

 signals:
  // A frame was painted (for measurements).
  void painted();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  friend class CodeTextArea;
  struct LineLayout {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // Shaped with the fonts of its runs only; colours and backgrounds are laid on the shaped
    // glyphs when drawn, so a coloured line is shaped once, not once per colour.
    std::shared_ptr<QTextLayout> layout;
    std::vector<QTextLayout::FormatRange> underlines;
    struct Ink {
      QColor color;
      QGlyphRun run;
    };
    struct Band {
      QRectF rect;  // from the layout's origin
      QBrush brush;
    };
    std::vector<Ink> ink;
    std::vector<Band> backgrounds;
    bool inked = false;
    // Drawn without syntax colours while the tokenizer's thread had not reached the line.
    bool plain = false;
    // The italic and bold runs the layout was shaped with.
    std::vector<FontRun> fonts;
    // Its visual rows and widest row, with or without `layout`.
    std::vector<ShapedRow> geometry;
    double width = 0;
    // Drawn from the shaping thread's glyphs: no `layout` until something asks for one.
    bool ahead = false;
    // Its rows as the shaping thread drew them, copied where nothing lies under or on them.
    std::optional<LinePicture> picture;
    // Asked of the shaping thread once laid out here, and none came (a glyph leaves its rows).
    bool pictureRefused = false;
    // With a picture, the shaping thread's glyphs are kept as it gave them and made into glyph
    // runs only if the line is drawn without its picture.
    std::vector<std::vector<ShapedRun>> shapedRuns;
    std::vector<ShapedFont> shapedFonts;
    bool hasRows() const { return layout || ahead; }
    int shown = 0;  // characters laid out: fewer than the text's past the bound
    bool cut() const { return shown < text.size(); }
  };
  // The width of the marker after a cut line, nothing for a whole one.
  double markerWidth(const LineLayout& l) const;

  void changed();
  // Follows each edit of the text in the row counts: the lines it replaced, not the file.
  void linesReplaced(qsizetype start, qsizetype end, const QString& text);
  void relayout();
  // Measures the estimated lines from `from` down to a page past the view's bottom; true when
  // any was. The lines above stay, so nothing in view moves.
  bool measureRowsInView(qsizetype from);
  // Measures estimated lines between frames, a few milliseconds at a time, from the view down
  // and then from the top; the view keeps its top line as the lines above it change.
  void measureSomeRows();
  void rowsChanged();
  // The fractional line at the view's top, and the scroll that puts it there.
  double topLineShown() const;
  void showTopLine(double line);
  void updateScrollBars();
  double maxScrollY() const;
  QTextOption textOption() const;
  QTextCharFormat baseFormat() const;
  // The line's rows with a QTextLayout, shaped here if need be.
  LineLayout& layoutFor(qsizetype line) const;
  // The line's rows for drawing: with `needLayout` unset, glyphs shaped ahead will do.
  LineLayout& rowFor(qsizetype line, bool needLayout) const;
  void ink(LineLayout& l) const;
  // Glyph runs and backgrounds from the shaping thread's glyphs, in the colours of `pieces`.
  void inkShaped(LineLayout& l, const std::vector<std::vector<ShapedRun>>& runs,
                 const std::vector<QRawFont>& fonts) const;
  // The line's formats, kept until the text, its overlays or its colours change.
  struct LineFormats {
    quint64 stamp = 0;
    quint64 typed = 0;  // typedStamp_ when last known to be current
    QList<QTextLayout::FormatRange> formats;
    std::vector<QTextLayout::FormatRange> underlines;
    bool plain = false;
    // Built from the grammar's tokens (these), not in the plain colour of an untokenized text.
    bool coloured = false;
    QList<Token> tokens;
  };
  const LineFormats& formatsOf(qsizetype line) const;
  // Whether formats made before the last typed edit still hold: the line has the very tokens
  // they were made from.
  bool formatsStillHold(const LineFormats& f, qsizetype line) const;
  void checkFormatsSource() const;
  // Shaping ahead: lines near the view go to the shaping thread, whose glyphs are drawn
  // through fonts of this thread with the same names; a line whose text, fonts or colour
  // pieces changed since is shaped here instead.
  ShapeSettings shapeSettings() const;
  // Where a line's rows fall on the device now, for its picture; none when pictures cannot
  // stand for its glyphs (a paint device other than an image).
  std::optional<PictureFrame> pictureFrame(double originX, double originY) const;
  // `pictures`: only lines already laid out without a picture, for one drawn on the thread.
  void shapeAhead(qsizetype from, qsizetype to, qsizetype keepFrom, qsizetype keepTo, bool pictures = false);
  void takeShaped() const;
  LineLayout* adoptShaped(qsizetype line, const LineFormats& lf) const;
  void shapedReady();
  void rememberFonts(const QGlyphRun& run) const;
  // Without syntax colours (`plain` set) while the line's tokens wait for the tokenizer's thread.
  QList<QTextLayout::FormatRange> formatsFor(qsizetype line, std::vector<QTextLayout::FormatRange>* underlines,
                                             bool* plain = nullptr) const;
  // The tokenizer's thread went past lines drawn plain: those in view are drawn again.
  void aheadTokenized();
  // Whether a line waits for the tokenizer's thread: the grammar runs here over no more than
  // about a page of lines for a line drawn.
  bool colourPending(qsizetype line) const;
  // The line is on screen with another text or other colours than it has now.
  bool drawnDifferently(qsizetype line) const;
  void invalidateLayouts();

  // Assists.
  std::optional<qsizetype> caretOffset() const;
  QCoro::Task<void> requestCompletion(bool explicitly, std::optional<QString> trigger);
  qsizetype startOfWord(qsizetype offset) const;
  void filterCompletion(bool explicitly);
  void acceptCompletion(int index);
  void closeCompletion();
  void moveSelection(int to);
  void onHover(QPointF textPoint);
  bool sameWord(qsizetype a, qsizetype b) const;
  QCoro::Task<void> showHover(qsizetype offset, QPointF anchor, bool problemsOnly);
  void hideHover();
  void scheduleHide();
  void caretProblemDue();
  QCoro::Task<void> requestSignature(bool retrigger, std::optional<QString> trigger);
  void hideSignature();
  void scheduleSemantics(int ms);
  QCoro::Task<void> requestSemantics();
  std::optional<double> lightBulbAt() const;
  void updatePopups();
  void invalidatePopupBackdrops();
  QRectF anchorInWindow(QPointF textAreaPoint) const;
  void dropPanel(QPointer<GlassPanel>& panel);

  // Editing.
  void userReplace(qsizetype start, qsizetype end, const QString& text, EditKind kind);
  void afterEdit(std::optional<QChar> typed);
  void moveCaret(qsizetype offset, bool extend);
  void ensureCaretVisible();
  bool onKey(QKeyEvent* e);
  bool shortcut(QKeyEvent* e);
  bool editingKey(QKeyEvent* e);
  void runCommand(const std::function<void(EditCommands&)>& command);
  qsizetype verticalMove(qsizetype offset, int rowsDown);
  void copySelection();
  void paste();

  // Pointer.
  QPointF toTextArea(QPointF areaPoint) const;
  qsizetype offsetAtClamped(QPointF textPoint) const;
  void press(QMouseEvent* e);
  void drag(QPointF areaPoint);
  void release(QMouseEvent* e);
  void autoScroll();
  void showMenu(QPoint areaPoint);
  void hover(QPointF areaPoint);
  void leave();
  void updateLink();
  QCoro::Task<void> checkLink(TextRange range, qint64 seq, quint64 revision);

  // Painting (of the text area).
  // Draws the rows `dirty` touches, not every row of its bounding box: an edit and the strip
  // under a scroll bar far below it paint those two.
  void paintArea(QPainter& p, const QRegion& dirty);
  // Has the lines a page below and above the view shaped between frames (by the shaping
  // thread) and coloured, a few milliseconds at a time, so that a scroll finds them ready.
  void prepareSome();
  void paintGutter(QPainter& p, const QRegion& dirty, qsizetype first, qsizetype last);
  void paintPresenceBands(QPainter& p, const EditorPresence& presence, double x0, double y0, double width);
  void paintPresenceCaret(QPainter& p, const EditorPresence& presence, double x0, double y0);
  double yOfLine(int line) const;
  QRectF caretRectInArea() const;

  CodeController* controller_;
  EditorAssist* assist_;
  CodeEditorParams params_;
  std::unique_ptr<CodeInputFormatter> formatter_;
  LineMetrics metrics_;
  RowMap rows_;
  double textWidth_ = 100;
  double contentWidth_ = 100;
  quint64 rowsRevision_ = ~quint64(0);
  int tabSize_ = 0;  // the model's tab width the rows were laid out with
  double rowsWidth_ = -1;
  int rowsTab_ = 0;
  // rows_ wraps the text of rowsController_ and each edit updates it.
  bool rowsFollow_ = false;
  const CodeController* rowsController_ = nullptr;
  QTimer rowsTimer_;
  // The top line showTopLine() last kept at scroll value topKeptAt_: measuring between frames
  // keeps that line, not one read back from the rounded scroll value, so the view does not creep.
  double topKept_ = 0;
  int topKeptAt_ = -1;
  // The rows as the last change found them, to tell an edit that kept every line's rows.
  quint64 rowsSeen_ = 0;
  qsizetype longestLine_ = 0;
  // The lines the last edit of our own touched, while the view has not laid out since.
  std::optional<std::pair<qsizetype, qsizetype>> editedLines_;

  CodeTextArea* area_;
  Minimap* minimap_;
  QScrollBar* vScroll_;
  QScrollBar* hScroll_;

  mutable QHash<qsizetype, LineLayout> layouts_;
  mutable qint64 layoutsMade_ = 0;
  qint64 rowsDrawnPlain_ = 0;
  qint64 rowsDrawnShapedAhead_ = 0;
  qint64 rowsDrawnFromPictures_ = 0;
  // The pixel format and scale the text area was last painted on; pictures are drawn in them.
  QImage::Format paintedFormat_ = QImage::Format_Invalid;
  double paintedScale_ = 1;
  // Lines whose kept rows hold a picture.
  mutable QSet<qsizetype> pictured_;
  mutable QHash<qsizetype, LineFormats> formats_;
  mutable quint64 formatsStamp_ = 1;
  // Typed edits that kept the line count: they leave the formats of other lines to be checked
  // against their tokens instead of made again.
  quint64 typedStamp_ = 0;
  qsizetype formatsLineCount_ = -1;
  mutable const void* formatsTokenizer_ = nullptr;
  mutable SyntaxTheme formatsTheme_;
  std::unique_ptr<RowShaper> shaper_;
  mutable QHash<qsizetype, ShapedLine> shaped_;
  struct Requested {
    QString text;
    quint64 stamp = 0;
    quint64 generation = 0;
  };
  mutable QHash<qsizetype, Requested> requested_;
  // Fonts this thread shaped with, by name: the glyphs of the shaping thread are drawn in them.
  mutable QHash<ShapedFont, QRawFont> rawFonts_;
  mutable std::vector<std::pair<int, QRgb>> paintedNumbers_;
  NumberGlyphs numberGlyphs_;

  // The marks over the text as last drawn.
  struct Overlays {
    QList<EditorDiagnostic> diagnostics;
    QList<TextRange> matches;
    int currentMatch = -1;
    std::optional<TextRange> link;
    TextRange composing;
    QList<SemanticSpan> semantics;
    bool operator==(const Overlays&) const = default;
  };
  Overlays overlays_;
  TextSelection lastSelection_;
  int lastCaretLine_ = -1;
  quint64 lastRevision_ = 0;
  std::optional<QChar> pendingTyped_;
  bool pendingTypedSet_ = false;
  AssistTimer completionTimer_;
  QTimer caretBlink_;
  QTimer prepareTimer_;
  // Preparing the page below waits for the tokenizer's thread, which calls back when it is there.
  bool prepareWaiting_ = false;
  bool caretOn_ = true;
  double desiredX_ = -1;

  // Pointer state.
  QTimer pressTimer_;
  bool pressing_ = false;
  bool secondary_ = false;
  int clicks_ = 0;
  std::optional<qint64> lastPressTime_;
  std::optional<QPointF> lastPressAt_;
  bool dragging_ = false;
  TextRange anchorRange_;
  QPointF dragPoint_;
  QTimer autoScroll_;
  QVariantAnimation revealAnimation_;
  bool leftDown_ = false;
  bool movedSincePress_ = false;
  QPointF pressPoint_;
  Qt::KeyboardModifiers linkMods_ = Qt::NoModifier;
  bool linkModifier() const { return linkMods_ & (Qt::ControlModifier | Qt::MetaModifier); }
  bool eventFilter(QObject* watched, QEvent* e) override;

  // Link state.
  std::optional<QPointF> pointer_;
  std::optional<TextRange> linkRange_;
  qint64 linkSeq_ = 0;
  bool linkPress_ = false;
  std::optional<qsizetype> linkOffset_;

  // Completion.
  QList<CompletionSuggestion> suggestions_;
  QList<CompletionSuggestion> filtered_;
  int selected_ = 0;
  std::optional<qsizetype> wordStart_;
  bool incomplete_ = false;
  qsizetype requestLength_ = 0;
  qint64 completionSeq_ = 0;
  bool accepting_ = false;
  // Hover and problems at the caret.
  AssistTimer hoverTimer_;
  AssistTimer hideTimer_;
  AssistTimer problemTimer_;
  std::optional<qsizetype> hoverOffset_;
  std::optional<QPointF> hoverAt_;
  QPointF hoverPending_;
  qsizetype hoverPendingOffset_ = 0;
  qint64 hoverSeq_ = 0;
  // Signature help.
  std::optional<SignatureHint> signature_;
  qint64 signatureSeq_ = 0;
  AssistTimer signatureTimer_;
  // Semantic colours.
  AssistTimer semanticsTimer_;
  int semanticsRetries_ = 0;
  // The popups, children of the window that holds the editor.
  QPointer<GlassPanel> completionPanel_;
  QPointer<CompletionPopup> completionPopup_;
  QPointer<GlassPanel> signaturePanel_;
  QPointer<SignatureCard> signatureCard_;
  QPointer<GlassPanel> hoverPanel_;
  QPointer<HoverCard> hoverCard_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The widget the rows are drawn on; it takes focus, keys, input methods and the pointer.
class CodeTextArea : public QWidget {
  Q_OBJECT
 public:
  explicit CodeTextArea(CodeEditor* editor);
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void inputMethodEvent(QInputMethodEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }
  bool event(QEvent*) override;

 private:
  CodeEditor* editor_;
};
