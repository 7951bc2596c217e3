#pragma once
// The one binding of the package to the window functions of viewloom_plugin.
// Without the library every operation answers neutrally and touches nothing.
#include <QColor>
#include <QLibrary>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "viewloom/ffi/vlm_abi.h"

namespace viewloom {

class WindowPositionCalculator;

// Failures of native window creation: timeout (-1), forceClose (-2), unhandled.
class CreateViewError {
 public:
  enum Value { timeout, forceClose, unhandled };
  static std::optional<qint64> code(Value v);
  static bool isErrorCode(qint64 code);
  static Value fromCode(qint64 code);
  // The message of the exception that a failed creation throws.
  static QString message(Value v);
};

// A function missing from an opened library.
class MissingFunctionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class Brightness { light, dark };
QString brightnessName(Brightness b);

class FfiBridge {
 public:
  using Handler = std::function<void(const QString& method, const QVariantMap& arguments)>;

  // The process's bridge over "viewloom_plugin", made on first use; final for the process.
  static FfiBridge& instance();
  // A bridge over a given library name or path (tests use their own).
  static std::unique_ptr<FfiBridge> open(const QString& library);
  ~FfiBridge();
  FfiBridge(const FfiBridge&) = delete;
  FfiBridge& operator=(const FfiBridge&) = delete;

  bool supported() const { return lib_ != nullptr; }

  qint64 createWindow(std::optional<QPointF> position, const QString& title, const QString& titleBarStyle,
                      QSizeF size);
  bool checkWindowExist();
  std::optional<QRectF> getFrame(qint64 id);
  QRectF getBounds(qint64 id);
  void setFrame(qint64 id, const QRectF& rect);
  void setSize(qint64 id, QSizeF size);
  void setPosition(qint64 id, QPointF point);
  void setMinSize(qint64 id, QSizeF size);
  QSizeF getMinSize(qint64 id);
  QSizeF getMaxSize(qint64 id);
  void setBackgroundColor(qint64 id, const QColor& color);
  void setTitle(qint64 id, const QString& title);
  void setTitleBarStyle(qint64 id, const QString& style, bool flag);
  void setBrightness(qint64 id, Brightness brightness);
  void setOpacity(qint64 id, double value);
  void setAspectRatio(qint64 id, double ratio);
  void setAlwaysOnTop(qint64 id, bool on);
  void setResizable(qint64 id, bool on);
  void setMovable(qint64 id, bool on);
  void setMinimizable(qint64 id, bool on);
  void setMaximizable(qint64 id, bool on);
  void setClosable(qint64 id, bool on);
  void setIgnoreMouseEvents(qint64 id, bool ignore);
  void show(qint64 id);
  void hide(qint64 id);
  void focus(qint64 id);
  void restore(qint64 id);
  void minimize(qint64 id);
  void maximize(qint64 id);
  void unmaximize(qint64 id);
  void startDragging(qint64 id);
  bool isMaximized(qint64 id);
  bool isMinimized(qint64 id);
  void softCloseWindow(qint64 id);
  void forceCloseView(qint64 id);
  void setPreventClose(qint64 id);
  void setPreConfirmClose(qint64 id, bool on);
  void setConfirmClose(qint64 id, bool on);
  void destroyModalDialog(qint64 id);
  void setAnchorViewId(qint64 id);
  void replyToApplicationShouldTerminate(bool allow);
  void setInitWindowParamsBeforeShow();
  // Places an existing window by its current size (the position calculator's rule).
  void setAlignment(qint64 id, const WindowPositionCalculator& calculator);

  void setMethodCallHandler(Handler handler);
  void closeEventCallback();
  void clearOldNativeCallbacks();
  bool hasEventCallable() const { return eventCallable_; }

  // The native entry point's body: exposed so tests can drive it without a library.
  void dispatchNativeEvent(const char* name, qint64 viewId, qint64 extra);

  // Texts as they are passed: UTF-8, cut at the last whole character within
  // 8191 bytes, then a zero byte.
  static void writeStr(uint8_t* buffer, const QString& text);
  static QString readCString(const char* text);
  static int channel(double value);

 private:
  explicit FfiBridge(std::unique_ptr<QLibrary> lib);
  template <typename F>
  F bind(F& slot, const char* name);
  double* rectBuf();
  uint8_t* strBuf();
  uint8_t* strBuf2();
  void ensureEventCallable();
  void refreshDetachFinalizer();
  void runDetach();

  std::unique_ptr<QLibrary> lib_;
  abi::RectBufPtrFn getRectBufPtr_ = nullptr;
  abi::StrBufPtrFn getStrBufPtr_ = nullptr;
  abi::StrBufPtrFn getStrBuf2Ptr_ = nullptr;
  double* buf_ = nullptr;
  uint8_t* str_ = nullptr;
  uint8_t* str2_ = nullptr;

  abi::CreateWindowFn createWindowN_ = nullptr;
  abi::ViewBoolFn checkExistN_ = nullptr;
  abi::ViewFn setAnchorN_ = nullptr;
  abi::ReplyTerminateFn replyTerminateN_ = nullptr;
  abi::ViewFn getFrameN_ = nullptr;
  abi::ViewRectFn setFrameN_ = nullptr;
  abi::ViewPairFn setSizeN_ = nullptr;
  abi::ViewPairFn setPositionN_ = nullptr;
  abi::ViewPairFn setMinSizeN_ = nullptr;
  abi::ViewFn getMinSizeN_ = nullptr;
  abi::ViewFn getMaxSizeN_ = nullptr;
  abi::ViewColorFn setBgN_ = nullptr;
  abi::ViewFn setTitleN_ = nullptr;
  abi::ViewFlag3Fn setTitleBarN_ = nullptr;
  abi::ViewFlagFn setAlwaysOnTopN_ = nullptr;
  abi::ViewFn closeN_ = nullptr;
  abi::ViewFn destroyN_ = nullptr;
  abi::ViewFn focusN_ = nullptr;
  abi::ViewFlagFn setPreConfirmN_ = nullptr;
  abi::ViewFlagFn setConfirmN_ = nullptr;
  abi::ViewFlagFn setPreventN_ = nullptr;
  abi::ViewFn setBrightnessN_ = nullptr;
  abi::ViewDoubleFn setOpacityN_ = nullptr;
  abi::ViewDoubleFn setAspectN_ = nullptr;
  abi::ViewFn showN_ = nullptr;
  abi::ViewFn hideN_ = nullptr;
  abi::ViewFlagFn maximizeN_ = nullptr;
  abi::ViewFn unmaximizeN_ = nullptr;
  abi::ViewBoolFn isMaximizedN_ = nullptr;
  abi::ViewFn minimizeN_ = nullptr;
  abi::ViewFn restoreN_ = nullptr;
  abi::ViewBoolFn isMinimizedN_ = nullptr;
  abi::ViewFlagFn setResizableN_ = nullptr;
  abi::ViewFlagFn setMovableN_ = nullptr;
  abi::ViewFlagFn setMinimizableN_ = nullptr;
  abi::ViewFlagFn setMaximizableN_ = nullptr;
  abi::ViewFlagFn setClosableN_ = nullptr;
  abi::ViewFn startDraggingN_ = nullptr;
  abi::ViewFlag2Fn setIgnoreN_ = nullptr;
  abi::SetEventCallbackFn setEventCallbackN_ = nullptr;
  abi::SetScreenEventCallbackFn setScreenEventCallbackN_ = nullptr;
  abi::GenerationFn generationN_ = nullptr;
  abi::DetachFn detachN_ = nullptr;

  Handler handler_;
  bool eventCallable_ = false;
  std::optional<qint64> detachToken_;
  bool detachBound_ = false;
};

}  // namespace viewloom
