/*
 * Asks the native library for the cursor and the displays, turns its answers into Qt values and
 * scores displays against a cursor position. A request resolves its native function on first use,
 * runs it, then reads the result from a buffer the library hands out: two doubles for the cursor,
 * JSON text for displays. A library that did not load, a missing query function or a zero return
 * becomes an empty optional in ScreenFfi, which ScreenRetriever turns into ScreenError; malformed
 * JSON raises std::invalid_argument instead.
 */
#include "viewloom/screen_retriever/screen_retriever.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWindow>

#include "viewloom/engine_views.h"
#include <cstring>

namespace viewloom {

namespace {
const char* kNoCursor = "Unable to get cursor screen point.";
const char* kNoDisplays = "Unable to get all displays.";
const char* kNoPrimary = "Unable to get primary display.";

[[noreturn]] void typeError(const QString& key) {
  throw std::invalid_argument(("display JSON: wrong type of \"" + key + "\"").toStdString());
}

// A missing key reads as Undefined, which is not a double, so an absent required number is
// reported as a wrong type too.
double number(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (!v.isDouble()) typeError(key);
  return v.toDouble();
}

// Absent and null both mean no value; anything else that is not a number still throws.
std::optional<double> optNumber(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isDouble()) typeError(key);
  return v.toDouble();
}

QJsonObject object(const QJsonValue& v, const QString& key) {
  if (!v.isObject()) typeError(key);
  return v.toObject();
}
}  // namespace

// ---- Display ----

std::optional<QRectF> Display::rectFromJson(const QJsonValue& json) {
  // Anything but an object counts as no rectangle and does not throw.
  if (!json.isObject()) return std::nullopt;
  const QJsonObject o = json.toObject();
  const QStringList keys{"x", "y", "width", "height"};
  bool all = true;
  for (const QString& k : keys) {
    const QJsonValue v = o.value(k);
    if (v.isUndefined() || v.isNull()) {
      // The scan goes on after a missing key, so a later key of the wrong type still throws
      // instead of being hidden by the gap.
      all = false;
    } else if (!v.isDouble()) {
      typeError(k);
    }
  }
  if (!all) return std::nullopt;
  const double x = o["x"].toDouble(), y = o["y"].toDouble();
  // QRectF takes two corners here, so the size is added to the origin: x 1920 with width 1280 puts
  // the right edge at 3200.
  return QRectF(QPointF(x, y), QPointF(x + o["width"].toDouble(), y + o["height"].toDouble()));
}

Display Display::fromJson(const QJsonValue& json) {
  const QJsonObject o = object(json, "display");
  Display d;
  const QJsonValue id = o.value("id");
  if (!id.isString()) typeError("id");
  d.id = id.toString();
  const QJsonValue name = o.value("name");
  if (name.isString()) d.name = name.toString();
  else if (!name.isNull() && !name.isUndefined()) typeError("name");
  const QJsonObject size = object(o.value("size"), "size");
  d.size = QSizeF(number(size, "width"), number(size, "height"));
  // Absent or null leaves the position unset, but once it is present both dx and dy must be
  // numbers.
  const QJsonValue vp = o.value("visiblePosition");
  if (!vp.isUndefined() && !vp.isNull()) {
    const QJsonObject p = object(vp, "visiblePosition");
    d.visiblePosition = QPointF(number(p, "dx"), number(p, "dy"));
  }
  const QJsonValue vs = o.value("visibleSize");
  if (!vs.isUndefined() && !vs.isNull()) {
    const QJsonObject s = object(vs, "visibleSize");
    d.visibleSize = QSizeF(number(s, "width"), number(s, "height"));
  }
  d.scaleFactor = optNumber(o, "scaleFactor");
  d.dpi = optNumber(o, "dpi");
  d.physicalBounds = rectFromJson(o.value("physicalBounds"));
  d.physicalWorkArea = rectFromJson(o.value("physicalWorkArea"));
  d.physicalWidthMm = optNumber(o, "physicalWidthMm");
  d.physicalHeightMm = optNumber(o, "physicalHeightMm");
  return d;
}

QRectF Display::logicalBounds() const {
  return QRectF(visiblePosition.value_or(QPointF(0, 0)), size);
}

// ---- ScreenFfi ----

ScreenFfi& ScreenFfi::instance() {
  // The dereference below holds because open() returns an object even when the library does not
  // load.
  static std::unique_ptr<ScreenFfi> ffi = open(QStringLiteral("viewloom_plugin"));
  return *ffi;
}

std::unique_ptr<ScreenFfi> ScreenFfi::open(const QString& library) {
  auto lib = std::make_unique<QLibrary>(library);
  if (!lib->load()) return std::unique_ptr<ScreenFfi>(new ScreenFfi(nullptr));
  std::unique_ptr<ScreenFfi> ffi(new ScreenFfi(std::move(lib)));
  // Clears the library's screen event callback. The lookup also acts as a probe: if this symbol is
  // missing, unsupported_ is set and later lookups give null.
  if (auto fn = ffi->lookup(ffi->screenCallbackN_, "vlm_set_screen_event_callback")) fn(nullptr);
  return ffi;
}

ScreenFfi::ScreenFfi(std::unique_ptr<QLibrary> lib) : lib_(std::move(lib)) {}

template <typename F>
F ScreenFfi::lookup(F& slot, const char* name) {
  // One missing symbol turns off the whole interface for this object, including functions already
  // resolved, because this test comes before the slot is looked at.
  if (!lib_ || unsupported_) return nullptr;
  if (!slot) {
    slot = reinterpret_cast<F>(lib_->resolve(name));
    if (!slot) unsupported_ = true;
  }
  return slot;
}

// Needs a loaded library, since lib_ is used unchecked; getCursorScreenPoint() meets this by
// calling it only after lookup() succeeded. The pointer is fetched once and kept.
double* ScreenFfi::buf() {
  if (!buf_) {
    getRectBufPtr_ = reinterpret_cast<abi::RectBufPtrFn>(lib_->resolve("vlm_screen_rect_buf_ptr"));
    if (!getRectBufPtr_) throw std::invalid_argument("viewloom_plugin has no function vlm_screen_rect_buf_ptr");
    double* p = getRectBufPtr_();
    // The buffer is read as doubles, so an address that is not a multiple of 8 is refused before
    // the first read.
    if (reinterpret_cast<uintptr_t>(p) % 8 != 0) throw std::runtime_error("screen buffer is not 8-byte aligned");
    buf_ = p;
  }
  return buf_;
}

uint8_t* ScreenFfi::str() {
  if (!str_) {
    getStrBufPtr_ = reinterpret_cast<abi::StrBufPtrFn>(lib_->resolve("vlm_screen_str_buf_ptr"));
    if (!getStrBufPtr_) throw std::invalid_argument("viewloom_plugin has no function vlm_screen_str_buf_ptr");
    str_ = getStrBufPtr_();
  }
  return str_;
}

std::optional<QPointF> ScreenFfi::getCursorScreenPoint(double ratio) {
  auto fn = lookup(cursorN_, "vlm_get_cursor_screen_point");
  if (!fn) return std::nullopt;
  // Fetched before the native call, so a missing buffer function throws before the query runs; the
  // values are read only after a nonzero return.
  double* b = buf();
  if (fn(ratio) == 0) return std::nullopt;
  return QPointF(b[0], b[1]);
}

std::optional<QString> ScreenFfi::readText() {
  const uint8_t* s = str();
  // The search stops at the buffer size, so text that fills the buffer with no terminator is taken
  // whole and nothing past the end is read. Empty text counts as no answer.
  const void* end = std::memchr(s, 0, abi::kStrBufSize);
  const qsizetype n = end ? static_cast<const uint8_t*>(end) - s : abi::kStrBufSize;
  if (n == 0) return std::nullopt;
  return QString::fromUtf8(reinterpret_cast<const char*>(s), n);
}

std::optional<QString> ScreenFfi::allDisplaysJson() {
  auto fn = lookup(allN_, "vlm_get_all_displays");
  if (!fn) return std::nullopt;
  // Resolves the text buffer ahead of the query. Both display queries read their answer from this
  // one buffer, and readText() copies it into a QString before another query can run.
  str();
  if (fn() == 0) return std::nullopt;
  return readText();
}

std::optional<QString> ScreenFfi::primaryDisplayJson() {
  auto fn = lookup(primaryN_, "vlm_get_primary_display");
  if (!fn) return std::nullopt;
  str();
  if (fn() == 0) return std::nullopt;
  return readText();
}

// ---- ScreenRetriever ----

ScreenRetriever& ScreenRetriever::instance() {
  static ScreenRetriever r(ScreenFfi::instance());
  return r;
}

double ScreenRetriever::devicePixelRatio() {
  // The ratio of the first view the process shows, as the engine reports it.
  const QList<qint64> ids = engine::viewIds();
  // Falls through to the primary screen when there is no view or the first one has no window, and
  // to 1.0 when there is no screen either.
  if (!ids.isEmpty()) {
    if (QWidget* w = engine::window(ids.first())) return w->devicePixelRatioF();
  }
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->devicePixelRatio();
  return 1.0;
}

QPointF ScreenRetriever::getCursorScreenPoint() {
  auto p = ffi_.getCursorScreenPoint(devicePixelRatio());
  if (!p) throw ScreenError(kNoCursor);
  return *p;
}

QPointF ScreenRetriever::getCursorPhysicalPoint() {
  // A ratio of 1.0 asks for the point with no scaling, which makes it the physical one.
  auto p = ffi_.getCursorScreenPoint(1.0);
  if (!p) throw ScreenError(kNoCursor);
  return *p;
}

ScreenRetriever::CursorPoints ScreenRetriever::getCursorPoints() {
  // The logical point is the physical one over the views' ratio, as the library computes it.
  const QPointF physical = getCursorPhysicalPoint();
  // One native query serves both points, so they cannot differ by a pointer move: physical (3000,
  // 1500) at ratio 1.5 gives logical (2000, 1000).
  return {physical, physical / devicePixelRatio()};
}

QList<Display> ScreenRetriever::getAllDisplays() {
  auto text = ffi_.allDisplaysJson();
  if (!text) throw ScreenError(kNoDisplays);
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
  if (err.error != QJsonParseError::NoError) throw std::invalid_argument("display JSON: " + err.errorString().toStdString());
  QJsonArray list;
  // Accepts a bare array or an object holding it under "displays". A null or absent "displays"
  // leaves the list empty, which ends in ScreenError below rather than a type error.
  if (doc.isArray()) {
    list = doc.array();
  } else {
    if (!doc.isObject()) throw std::invalid_argument("display JSON: not an object");
    const QJsonValue d = doc.object().value("displays");
    if (d.isArray()) list = d.toArray();
    else if (!d.isNull() && !d.isUndefined()) typeError("displays");
  }
  QList<Display> out;
  for (const QJsonValue& v : list) {
    if (!v.isObject()) typeError("displays");
    out.append(Display::fromJson(v));
  }
  if (out.isEmpty()) throw ScreenError(kNoDisplays);
  return out;
}

Display ScreenRetriever::getPrimaryDisplay() {
  auto text = ffi_.primaryDisplayJson();
  if (!text) throw ScreenError(kNoPrimary);
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
  if (err.error != QJsonParseError::NoError) throw std::invalid_argument("display JSON: " + err.errorString().toStdString());
  // For a document that is not an object, object() gives an empty one, and fromJson() then throws
  // over the missing id.
  return Display::fromJson(doc.object());
}

// ---- DisplayMatcher ----

bool DisplayMatcher::contains(const QRectF& r, QPointF p) {
  // Left and top edges belong to the rectangle, right and bottom do not, so displays side by side
  // never both claim a point: with a border at x 1920, that x lies in the right-hand one.
  return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

// Falls off with the horizontal plus vertical gap, halving at 500 units: weight 40 gives 20 at
// distance 500 and 10 at 1500. A point exactly on the right or bottom edge has distance 0 and
// keeps the full weight.
double DisplayMatcher::nearness(const QRectF& r, QPointF p, double weight) {
  if (contains(r, p)) return weight;
  double dx = 0, dy = 0;
  if (p.x() < r.left()) dx = r.left() - p.x();
  else if (p.x() > r.right()) dx = p.x() - r.right();
  if (p.y() < r.top()) dy = r.top() - p.y();
  else if (p.y() > r.bottom()) dy = p.y() - r.bottom();
  const double d = dx + dy;
  return d > 0 ? weight / (1 + d / 500.0) : weight;
}

// Physical bounds outweigh logical ones. A display holding the physical point gets at least 80,
// while one that misses it gets at most 40 + 30 = 70, so the logical point only decides among
// displays equal on the physical test. Without physicalBounds the most is 30.
double DisplayMatcher::scoreOf(const Display& display, QPointF logical, QPointF physical) {
  double score = 0;
  if (display.physicalBounds) {
    score += contains(*display.physicalBounds, physical) ? 80 : nearness(*display.physicalBounds, physical, 40);
  }
  const QRectF lb = display.logicalBounds();
  score += contains(lb, logical) ? 30 : nearness(lb, logical, 15);
  return score;
}

Display DisplayMatcher::pick(const QList<Display>& displays, const Display& primary, QPointF logical,
                             QPointF physical) {
  if (displays.isEmpty()) return primary;
  const Display* best = nullptr;
  // Scores are not negative, so starting at -1 lets the first display be taken; the strict
  // comparison below then keeps the earlier display on a tie.
  double bestScore = -1;
  for (const Display& d : displays) {
    const double s = scoreOf(d, logical, physical);
    if (s > bestScore) {
      bestScore = s;
      best = &d;
    }
  }
  return best ? *best : primary;
}

ViewloomScreen& ViewloomScreen::instance() {
  static ViewloomScreen s;
  return s;
}

QPointF ViewloomScreen::cursorPoint() { return ScreenRetriever::instance().getCursorScreenPoint(); }

}  // namespace viewloom
