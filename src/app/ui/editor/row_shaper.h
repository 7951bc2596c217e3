#pragma once
// Shapes the editor's lines on a thread of its own, ahead of the view, and hands back plain
// data: glyph indexes, positions and the name of each run's font. Font engines stay with the
// thread that made them (each thread has its own font cache), so the window thread draws the
// glyphs through fonts of its own that have the same names, which have the same glyphs.
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What shaping depends on besides a line's text and its fonts' runs.
struct ShapeSettings {
  // The code font, as plain values: a QFont shares its engines with the thread that used it.
  QStringList families;
  int pixelSize = 0;
  int styleHint = 0;
  int hinting = 0;
  bool kerning = true;
  double tabStop = 0;
  double wrapWidth = 0;  // 0: rows do not wrap
  double rowHeight = 0;
  bool operator==(const ShapeSettings&) const = default;
  static ShapeSettings of(const QFont& font);
  QFont font() const;
};

// A font as a run names it: the same name on another thread's font cache is the same file.
struct ShapedFont {
  QString family;
  QString styleName;
  double pixelSize = 0;
  int weight = 0;
  int style = 0;
  bool operator==(const ShapedFont&) const = default;
  static ShapedFont of(const QRawFont& font);
};
size_t qHash(const ShapedFont& font, size_t seed = 0);

// An italic or bold stretch of a line: the only formats that change its shapes.
struct FontRun {
  int start = 0;
  int length = 0;
  bool italic = false;
  int weight = QFont::Normal;
  bool operator==(const FontRun&) const = default;
};

// [start, end) of a line drawn in one colour; the glyphs come back grouped by these.
struct InkPiece {
  int start = 0;
  int end = 0;
  bool operator==(const InkPiece&) const = default;
};

// Where a line's picture lands: the pixel format and scale of what the view paints on, its
// background, and the fraction of a device pixel its origin falls at, so that glyphs drawn into
// the picture fall on the same pixels as glyphs drawn in place.
struct PictureFrame {
  QImage::Format format = QImage::Format_Invalid;
  QRgb background = 0;
  double dpr = 1;
  double fx = 0;
  double fy = 0;
  bool operator==(const PictureFrame&) const = default;
};

// What a line's picture needs besides its shapes: the colours of its pieces.
struct PictureJob {
  PictureFrame frame;
  std::vector<QRgb> ink;                   // one per piece
  std::vector<std::optional<QRgb>> fills;  // a piece's background
};

struct ShapeJob {
  qsizetype line = 0;
  QString text;  // the characters laid out
  std::vector<FontRun> fonts;
  std::vector<InkPiece> pieces;
  // Set: the shaping thread also draws the line's rows into a picture.
  std::optional<PictureJob> picture;
};

// A line's rows drawn ahead: the view copies them instead of drawing their glyphs.
struct LinePicture {
  QImage image;
  PictureFrame frame;
  // The picture's top-left, in device pixels from the whole pixel the line's origin falls in.
  QPoint offset;
};

struct ShapedRun {
  int font = 0;  // index into ShapedLine::fonts
  int row = 0;   // the visual row it stands on
  QList<quint32> glyphs;
  QList<QPointF> positions;
  QRectF box;
  QGlyphRun::GlyphRunFlags flags;
};

// The run as a glyph run of `font` (the font its index names, on the thread that draws it).
QGlyphRun glyphRunOf(const ShapedRun& run, const QRawFont& font);

// One visual row of a line, as QTextLine measures it.
struct ShapedRow {
  int textStart = 0;
  int textLength = 0;
  double y = 0;
  double height = 0;
  double ascent = 0;
  double naturalWidth = 0;
};

struct ShapedLine {
  ShapeJob job;
  quint64 generation = 0;  // of the settings it was shaped with
  std::vector<ShapedFont> fonts;
  std::vector<std::vector<ShapedRun>> pieces;  // one list per job piece
  std::vector<ShapedRow> rows;
  double maximumWidth = 0;
  std::optional<LinePicture> picture;
};

// Draws a shaped line's rows on the background into a picture, on the shaping thread, with
// that thread's fonts. None when a glyph's ink leaves the line's rows: a picture would cut it.
std::optional<LinePicture> drawLine(const ShapedLine& line, const std::vector<QRawFont>& fonts,
                                    const PictureJob& job, double rowHeight);

// Lays out one line as the view does: every row at one pitch, the glyphs in its middle.
void layOutLine(QTextLayout& layout, double wrapWidth, double rowHeight);

// Shapes on a few threads of its own, each with its own fonts.
class RowShaper {
 public:
  // `ready` runs on the shaper's thread after a batch of lines was shaped.
  explicit RowShaper(std::function<void()> ready);
  ~RowShaper();
  RowShaper(const RowShaper&) = delete;
  RowShaper& operator=(const RowShaper&) = delete;

  // New settings drop every queued job and every result shaped with the old ones.
  void setSettings(const ShapeSettings& settings);
  quint64 generation() const;
  // Queues lines to shape, after dropping queued ones outside [keepFrom, keepTo]: the view
  // moved on from them.
  void submit(std::vector<ShapeJob> jobs, qsizetype keepFrom, qsizetype keepTo);
  // Drops queued lines in [from, to]: the view has laid them out itself.
  void forget(qsizetype from, qsizetype to);
  // The lines shaped since the last call, with the current settings.
  std::vector<ShapedLine> take();
  // Lines queued, being shaped or shaped and not taken.
  bool busy() const;
  // What the view lets go of that holds plain data only (no font of its thread): freed on a
  // shaping thread, whose allocator it came from.
  struct Leftovers {
    std::vector<std::vector<ShapedRun>> runs;
    std::optional<LinePicture> picture;
  };
  void discard(std::vector<Leftovers> leftovers);

 private:
  // Shapes one job, on the shaping thread, with a font of that thread's own.
  static ShapedLine shape(const ShapeJob& job, const ShapeSettings& settings);
  void run();

  std::function<void()> ready_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  ShapeSettings settings_;
  quint64 generation_ = 0;
  std::deque<ShapeJob> queue_;
  std::vector<ShapedLine> done_;
  std::vector<Leftovers> trash_;
  bool stop_ = false;
  int working_ = 0;
  // A page scrolled a frame is more lines than one thread shapes and draws in that time.
  std::vector<std::thread> threads_;
};
