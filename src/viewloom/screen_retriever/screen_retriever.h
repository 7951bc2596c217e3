/*
 * Declares the path from the native screen functions to typed displays and cursor points.
 * ScreenFfi holds the library handle and returns raw text or points, ScreenRetriever parses them
 * and throws when there is no answer, and DisplayMatcher picks a display for a cursor position
 * without touching the library.
 */
#pragma once
// Displays and the cursor, as the native library reports them.
#include <QJsonValue>
#include <QLibrary>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "viewloom/ffi/vlm_abi.h"

namespace viewloom {

// Means the library gave no usable answer; JSON that cannot be parsed is reported as
// std::invalid_argument, so callers may need to catch both.
class ScreenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only id and size are required when read from JSON; a reader of the other fields must handle them
// being unset.
struct Display {
  QString id;
  std::optional<QString> name;
  QSizeF size;
  std::optional<QPointF> visiblePosition;
  std::optional<QSizeF> visibleSize;
  std::optional<double> scaleFactor;
  std::optional<double> dpi;
  std::optional<QRectF> physicalBounds;
  std::optional<QRectF> physicalWorkArea;
  std::optional<double> physicalWidthMm;
  std::optional<double> physicalHeightMm;

  // Throws std::invalid_argument for a value of the wrong type.
  static Display fromJson(const QJsonValue& json);
  // Gives no value unless all four of x, y, width and height are present, and throws if one has
  // the wrong type.
  static std::optional<QRectF> rectFromJson(const QJsonValue& json);
  QRectF logicalBounds() const;
};

// The screen functions of the library, through a handle of their own.
class ScreenFfi {
 public:
  static ScreenFfi& instance();
  // Does not return null: when loading fails, the object's queries give empty optionals.
  static std::unique_ptr<ScreenFfi> open(const QString& library);

  std::optional<QPointF> getCursorScreenPoint(double ratio);
  std::optional<QString> allDisplaysJson();
  std::optional<QString> primaryDisplayJson();
  bool unsupported() const { return unsupported_; }

 private:
  explicit ScreenFfi(std::unique_ptr<QLibrary> lib);
  template <typename F>
  F lookup(F& slot, const char* name);
  double* buf();
  uint8_t* str();
  std::optional<QString> readText();

  // Null when the library did not load; lookup() checks this, buf() and str() do not.
  std::unique_ptr<QLibrary> lib_;
  abi::RectBufPtrFn getRectBufPtr_ = nullptr;
  abi::StrBufPtrFn getStrBufPtr_ = nullptr;
  // Points into memory the library provides; cached here and not freed.
  double* buf_ = nullptr;
  uint8_t* str_ = nullptr;
  abi::CursorPointFn cursorN_ = nullptr;
  abi::DisplaysFn primaryN_ = nullptr;
  abi::DisplaysFn allN_ = nullptr;
  abi::SetScreenEventCallbackFn screenCallbackN_ = nullptr;
  bool unsupported_ = false;
};

class ScreenRetriever {
 public:
  static ScreenRetriever& instance();
  explicit ScreenRetriever(ScreenFfi& ffi) : ffi_(ffi) {}

  QPointF getCursorScreenPoint();
  QPointF getCursorPhysicalPoint();
  // Both from one look at the pointer.
  struct CursorPoints {
    QPointF physical, logical;
  };
  CursorPoints getCursorPoints();
  QList<Display> getAllDisplays();
  Display getPrimaryDisplay();

 private:
  static double devicePixelRatio();
  // Borrowed, so the ScreenFfi passed in must outlive this object.
  ScreenFfi& ffi_;
};

struct DisplayMatcher {
  static Display pick(const QList<Display>& displays, const Display& primary, QPointF logical, QPointF physical);
  // Takes the cursor in both coordinate systems because each is tested against its own rectangle;
  // swapping them would skew the choice on scaled displays.
  static double scoreOf(const Display& display, QPointF logical, QPointF physical);
  static double nearness(const QRectF& rect, QPointF point, double weight);
  static bool contains(const QRectF& rect, QPointF point);
};

class ViewloomScreen {
 public:
  static ViewloomScreen& instance();
  QPointF cursorPoint();
};

}  // namespace viewloom
