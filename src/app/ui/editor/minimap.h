#pragma once
// The strip at the editor's right edge that draws the whole document small: each visual row as
// 2 px of coloured bars, the caret line, search matches and problems, and while the pointer is
// over it or drags it a slider for the part in view. Pressing, dragging and the wheel scroll
// the editor. It paints from the controller and the scroll bar at paint time.
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <unordered_map>

#include "editor/code_controller.h"
#include "grammar/textmate.h"
#include "ui/editor/line_metrics.h"
#include "look/colors.h"

// The editor's background as one opaque colour.
QColor editorBackground(const TarnColors& colors);

// The minimap's picture against the editor's scroll position, in px.
struct MinimapGeometry {
  double offset = 0;     // the editor's scroll offset
  double maxExtent = 0;  // its largest scroll offset
  double viewport = 0;   // the height of the editor's visible area
  double height = 0;     // the minimap's height
  double rowHeight = 1;  // the editor's row height

  double scale() const { return 2.0 / rowHeight; }
  double contentHeight() const { return (maxExtent + viewport) * scale(); }
  double scrollTop() const;
  double sliderTop() const { return offset * scale() - scrollTop(); }
  double sliderHeight() const;
  // Editor px per minimap px of drag.
  double dragFactor() const;
  // The editor offset that centres the view on minimap position y.
  double offsetFor(double y) const;
};

class Minimap : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 96;
  static constexpr int kColumns = 120;

  Minimap(CodeController* controller, QScrollBar* scroll, QWidget* parent = nullptr);
  void setController(CodeController* controller);
  // What the editor knows of its rows: colours, row height, visual rows, the 1-based caret line
  // (-1 for none) and the editor's viewport height. The rows are the editor's own, read until
  // the next call: a long file's map is not copied at every frame.
  void setFrame(const TarnColors& colors, double rowHeight, const RowMap& rows, int caretLine,
                double viewport);

  // Lines [first, last] are all that changed between the text at revision `from` and the
  // text at `to`: a picture drawn at `from` is redrawn for those rows only.
  void linesEdited(qsizetype first, qsizetype last, quint64 from, quint64 to);

  std::optional<MinimapGeometry> geometryNow() const;
  bool sliderShown() const { return hovered_ || dragging_; }
  bool dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void jump(double offset);
  // The lines' picture (background, caret line, bars) is kept between paints: a keystroke
  // redraws the rows of its lines and a scroll only the rows it brings into view.
  void refreshPicture(const MinimapGeometry& g);
  void drawLines(QPainter& p, const MinimapGeometry& g, double scrollTop, double top, double bottom);
  double lineTop(const MinimapGeometry& g, double scrollTop, qsizetype line) const;
  static size_t lineKey(const QString& text, const QList<LineColorRun>& runs);
  // The colour runs of one line, resolved here for the lines in view only: a keystroke in a long
  // file then costs the minimap its visible lines, not the whole document.
  QList<LineColorRun> colorsOf(qsizetype line);
  // Lines drawn in the plain colour because their tokens were not at hand: the grammar runs
  // for them between frames, a few milliseconds at a time, and they are drawn again.
  void colourSome();
  std::vector<qsizetype> uncoloured_;
  std::vector<qsizetype> recoloured_;
  QTimer colourTimer_;
  SyntaxStyleCache styles_;
  // Each token's colour by its scopes: a scroll draws the same few scope lists over and over.
  std::unordered_map<ScopeList, QColor, ScopeListHash> scopeColors_;
  SyntaxTheme stylesTheme_;  // the theme styles_ was resolved with
  QTextCharFormat styleBase_;

  QPointer<CodeController> controller_;
  QScrollBar* scroll_;
  TarnColors colors_;
  double rowHeight_ = 20;
  const RowMap* rows_;
  quint64 rowsVersion_ = 0;
  int caretLine_ = -1;
  double viewport_ = 0;
  QImage picture_;
  bool pictureStale_ = true;
  double pictureScrollTop_ = 0;  // whole device pixels
  quint64 pictureRevision_ = 0;
  int pictureCaretLine_ = -1;
  const void* pictureTokenizer_ = nullptr;
  SyntaxTheme pictureTheme_;
  // What each line in the picture was drawn from (its text and colours), to find the lines
  // below an edit that it recoloured.
  QHash<qsizetype, size_t> drawnLines_;
  std::optional<std::pair<qsizetype, qsizetype>> editedLines_;
  quint64 editedFrom_ = 0;
  quint64 editedRevision_ = 0;
  bool hovered_ = false;
  bool dragging_ = false;
  double dragStartY_ = 0;
  double dragStartOffset_ = 0;
};
