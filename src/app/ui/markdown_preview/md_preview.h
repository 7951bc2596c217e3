#pragma once
// The rendered Markdown of a source text: a column of block views (headings, paragraphs,
// fenced code with colouring and a copy button, quotes, lists with task boxes, tables, rules
// and raw HTML). It follows its source controller, re-parsing at most once a loop turn, and
// writes task toggles back into it.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "look/colors.h"
#include "markdown/md_document.h"
#include "ui/markdown_preview/md_geometry.h"
#include "ui/markdown_preview/md_styles.h"

#include "editor/code_controller.h"
class Grammar;
class QScrollArea;
class QScrollBar;
class MdBlockView;
class MdColumn;
class MdLiveController;
class MdLiveField;
class MdTableEditor;
class QKeyEvent;

struct MarkdownPreviewParams {
  TarnColors colors = TarnColors();
  // Agent replies: no scroll view, margins, width cap or empty-state text, 8 px between blocks.
  bool compact = false;
  // A compact view whose host scrolls it and tells it what shows (setShownSpan).
  bool hostScrolls = false;
  bool editable = false;
  double fontSize = 15;
  MdCodeLink codeLink = nullptr;
  std::function<void(const QString& target)> onLink = nullptr;
  // Bytes of an image that is not a web address; none when it cannot be had.
  std::function<QCoro::Task<std::optional<QByteArray>>(QString source)> loadImage = nullptr;
  std::function<std::shared_ptr<Grammar>(const QString& language)> grammarFor = nullptr;
  std::function<void(bool editing)> onEditingChanged = nullptr;
};

class MarkdownPreview : public QWidget {
  Q_OBJECT
 public:
  // `source` belongs to the host and outlives the view.
  MarkdownPreview(CodeController* source, MarkdownPreviewParams params, QWidget* parent = nullptr);
  ~MarkdownPreview() override;

  CodeController* source() const { return source_; }
  void setSource(CodeController* source);
  const MarkdownPreviewParams& params() const { return params_; }
  void setParams(MarkdownPreviewParams params);
  MdStyles styles() const { return MdStyles(params_.colors, params_.fontSize); }

  // The y in the block column at which a (fractional) source line shows, and back; 0 before
  // the first layout.
  double offsetForLine(double line) const;
  double lineForOffset(double y) const;
  QList<MdAnchor> anchors() const;

  // The vertical scroll bar of the page; none when compact.
  QScrollBar* verticalScroll() const;
  // Where the column's top sits in the scrolled page (the page margin).
  double columnTop() const;

  // A compact view inside its host's scrolling: the stretch of it that shows (its own
  // coordinates). Only the blocks within a screen of it are laid out; without one, all are.
  // Returns how much the blocks above the stretch's top grew in the layout this caused.
  double setShownSpan(double top, double bottom);

  // Parses now when the text changed since the last parse.
  void parseNow();
  const QList<MdBlock>& blocks() const { return blocks_; }
  MdBlockView* blockView(int index) const;
  QWidget* column() const;
  // Block views made since the view was built (kept views are not counted again).
  qint64 viewsMade() const { return viewsMade_; }
  // Texts shaped since the view was built (a long table shapes only its rows near the viewport).
  qint64 layoutsMade() const { return layoutsMade_; }

  // The source offset of a tap at a point of a block view (its own coordinates).
  int sourceOffsetForTap(int index, QPointF point) const;
  // Flips the task box whose bracket character is at `offset`.
  void toggleTask(int offset);
  // The link handler with the rendered targets of one block (for tests and hosts).
  void openLink(const QString& target);

  // Editing in place: starts editing the block that holds `offset` (or a new empty one there),
  // with the caret there or the given selection (document offsets). Not when read-only.
  void editAt(int offset, std::optional<TextSelection> selection = std::nullopt);
  // The editor's selection in document offsets; none when no edit is under way.
  std::optional<TextSelection> absoluteSelection() const;
  bool editing() const { return live_ != nullptr; }
  MdLiveController* live() const { return live_.get(); }
  // The editor shown now: a text block's field in its box, or the table grid.
  QWidget* editor() const { return editor_; }
  MdLiveField* editorField() const;
  MdTableEditor* tableEditor() const;
  // The edited source range.
  int editStart() const { return editStart_; }
  int editEnd() const { return editEnd_; }
  // The tap below the last block: a new paragraph after a blank line.
  void appendBlock();
  // Ends an edit; with `notify` the preview shows the blocks again at once.
  void stopEditing(bool notify);

  // The state of a loaded image: none while it loads or when it failed.
  std::optional<QImage> imageFor(const QString& source);

  // A read-only view selects its rendered text with the pointer, across blocks: a place is a
  // block, one of its laid-out texts and a character of it.
  struct TextPlace {
    int block = 0;
    int item = 0;
    int at = 0;
    auto operator<=>(const TextPlace&) const = default;
  };
  bool hasSelection() const { return selectFrom_ && selectTo_ && *selectFrom_ != *selectTo_; }
  // The rendered text selected (texts of one block on lines of their own, blocks a blank line
  // apart), or empty.
  QString selectedText() const;
  void selectAll();
  void clearSelection();
  // The selection as it would be after a drag between two points of the column.
  void selectBetween(QPointF from, QPointF to);

 signals:
  // A tap asks to edit the source at this offset (the in-place editor listens).
  void editRequested(int offset);
  void rendered();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Whether block i lies in the edited range and so shows as the editor.
  bool insideEdit(int i) const;
  friend class MdBlockView;
  friend class MdColumn;
  void sourceChanged();
  void sourceEdited(qsizetype start, qsizetype end, const QString& text);
  // The folded stretch of the edits not parsed yet, in the parsed text and the source's.
  MdTextChange pendingChange() const;
  void applyText(const QString& text);
  void keepViews(const MdReparse& re);
  // The blocks after an edit inside one row of a table that leaves it a row: that row's cells
  // alone are split again; none when the edit may change more.
  std::optional<MdReparse> reparseTableRow(const MdTextChange& change);
  MdBlockView* viewAt(int index);
  void beginEdit(std::optional<int> index, int start, int end, TextSelection selection);
  void dropEditor();
  void liveChanged();
  void applyLive(const std::function<EditingValue(const EditingValue&)>& fn);
  void fieldKey(QKeyEvent* event);
  void revealCaret();
  void focusLeft(MdLiveController* live);
  void render();
  void layoutPage();
  // The place in the rendered texts nearest to a point of the column.
  std::optional<TextPlace> placeAt(QPointF columnPoint);
  // The selected characters of one laid-out text, as [start, end).
  std::optional<std::pair<int, int>> selectedIn(int block, int item, int length) const;
  void selectionChanged();
  std::optional<TextPlace> selectFrom_;
  std::optional<TextPlace> selectTo_;
  // Where a drag that selects began, in the column.
  std::optional<QPointF> pressedAt_;
  void schedule();
  QCoro::Task<void> loadImage(QString source);

  QPointer<CodeController> source_;
  MarkdownPreviewParams params_;
  QList<MdBlock> blocks_;
  // The text the blocks were parsed from, brought up to the source's by the edits it reported
  // since (so a keystroke costs its edit, not assembling the source's whole text); when too many
  // came in one turn the whole text is taken again.
  QString parsedText_;
  int parsedLines_ = 1;
  struct PendingEdit {
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
  };
  QList<PendingEdit> edits_;
  bool editsLost_ = false;
  static constexpr qsizetype kMaxPendingEdits = 64;
  bool parsed_ = false;
  bool scheduled_ = false;
  // One entry per block: its view (made when first laid out), the view's height with the gap
  // below it for the column's width (-1: none yet), how that height was had and its top in the
  // column. Only blocks near the viewport are laid out; the others stand at a guess from their
  // text until they come near, so opening a long document lays out one screen of it.
  QList<MdBlockView*> views_;
  QList<double> heights_;
  enum class Height : quint8 { guessed, measured, stale };
  QList<Height> measured_;
  QList<double> tops_;
  double laidWidth_ = -1;
  // Pages of at most this many blocks are measured whole.
  static constexpr qsizetype kMeasureAll = 64;
  // What the blocks above the viewport that were measured in the last layout grew by.
  double shiftAbove_ = 0;
  bool guessesMeasured_ = false;
  // The layout follows a scroll into blocks not measured yet.
  bool scrolledTo_ = false;
  bool laying_ = false;
  std::optional<std::pair<double, double>> span_;
  bool windowNeedsMeasure() const;
  // The stretch of the column around the viewport that is measured and placed.
  std::pair<double, double> window() const;
  // The stretch of it in which a long table lays out its rows.
  std::pair<double, double> rowWindow() const;
  // The views shown last, so that those that left the window around the viewport hide again.
  QList<MdBlockView*> shown_;
  void placeVisible();
  QScrollArea* scroll_ = nullptr;
  QWidget* page_ = nullptr;
  MdColumn* column_ = nullptr;
  QWidget* empty_ = nullptr;
  struct ImageEntry {
    bool done = false;
    std::optional<QImage> image;
    bool svg = false;
    QByteArray bytes;
  };
  QHash<QString, ImageEntry> images_;
  qint64 viewsMade_ = 0;
  qint64 layoutsMade_ = 0;

  std::unique_ptr<MdLiveController> live_;
  std::optional<int> editIndex_;
  int editStart_ = 0;
  int editEnd_ = 0;
  QPointer<QWidget> editor_;
  QPointer<MdLiveField> field_;
  QPointer<MdTableEditor> table_;
  int editorKey_ = -1;
  int editorHeight_ = -1;
  QMetaObject::Connection focusWatch_;
};

// True when an image source names an SVG: its text before the first "?" ends in ".svg".
bool mdIsSvgSource(const QString& source);
// The table's column weights (longest visible cell text, clamped to 4..60) and natural width.
QList<int> mdTableWeights(const MdBlock& table);
double mdTableNaturalWidth(const QList<int>& weights, double fontSize);
// The columns' widths: each its intrinsic width (its widest cell on one line, with the padding)
// while they all fit; else the table is max(available, 120 x columns) wide, each column at
// least its `least` (its widest word) and the rest shared by what each lacks of its intrinsic
// width; wider when the words alone are wider.
QList<double> mdTableColumnWidths(const QList<double>& least, const QList<double>& intrinsic, double available);
// The table's width: fixed at max(available, 120 x columns) when narrower than natural.
double mdTableWidth(const MdBlock& table, double fontSize, double available);
// The new text for a task toggle at `offset`; none when it is not inside the text.
std::optional<QString> mdToggledTask(const QString& text, int offset);
