/*
 * Forwards window operations to the C functions of the loaded library and brings its events back
 * to one handler. An operation resolves its function on first use through bind(); numbers go as
 * arguments, texts through shared string buffers, and frames and sizes come back in a shared
 * rectangle buffer. Events enter through a slot's own entry point, pass dispatchSlot() and
 * dispatchNativeEvent(), and reach the handler given to setMethodCallHandler(). Without a library
 * lib_ is null and the operations return before touching a buffer.
 */
#include "viewloom/ffi/ffi_bridge.h"

#include <QCoreApplication>
#include <QDebug>
#include <array>
#include <cmath>
#include <utility>
#include <cstring>

#include "viewloom/utils/window_position_calculator.h"

namespace viewloom {

// ---- CreateViewError ----

std::optional<qint64> CreateViewError::code(Value v) {
  switch (v) {
    case timeout:
      return -1;
    case forceClose:
      return -2;
    case unhandled:
      // This failure has no number of its own, so the answer is empty.
      return std::nullopt;
  }
  return std::nullopt;
}

bool CreateViewError::isErrorCode(qint64 c) { return c == -1 || c == -2; }

// Anything but -1 and -2 ends as unhandled: fromCode(-3) gives unhandled although isErrorCode(-3)
// is false.
CreateViewError::Value CreateViewError::fromCode(qint64 c) {
  if (c == -1) return timeout;
  if (c == -2) return forceClose;
  return unhandled;
}

QString CreateViewError::message(Value v) {
  switch (v) {
    case timeout:
      return QStringLiteral("Failed to create view, tokenId: 0. Error: timeout");
    case forceClose:
      return QStringLiteral("Failed to create view, tokenId: 0. Error: force close");
    case unhandled:
      break;
  }
  return QStringLiteral("Failed to create view, tokenId: 0. Unhandled error");
}

QString brightnessName(Brightness b) { return b == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// ---- construction ----

namespace {
// A C callback carries no context, so each registered bridge takes one of a
// few entry points, each bound to its slot.
constexpr int kSlots = 8;
// A null entry is free. The pointers do not own their bridges, so a bridge must leave the table
// before it is destroyed.
FfiBridge* g_slots[kSlots] = {};

void dispatchSlot(int slot, const char* name, int64_t viewId, int64_t extra) {
  // Nothing may unwind into the library's C frames.
  try {
    // An event for a slot already released is dropped.
    if (FfiBridge* b = g_slots[slot]) b->dispatchNativeEvent(name, viewId, extra);
  } catch (const std::exception& e) {
    qWarning("viewloom: window event handler failed: %s", e.what());
  } catch (...) {
    qWarning("viewloom: window event handler failed");
  }
}

template <int N>
void slotThunk(const char* name, int64_t viewId, int64_t extra) {
  dispatchSlot(N, name, viewId, extra);
}

template <int... N>
constexpr std::array<abi::EventCallback, sizeof...(N)> makeThunks(std::integer_sequence<int, N...>) {
  // Expands to slotThunk<0> up to slotThunk<7>, so the index in the array equals the slot that the
  // entry point looks up.
  return {&slotThunk<N>...};
}
constexpr auto kThunks = makeThunks(std::make_integer_sequence<int, kSlots>{});

// Harmless for a bridge that holds no slot, so cleanup paths may call it without checking.
void releaseSlot(FfiBridge* b) {
  for (auto& s : g_slots)
    if (s == b) s = nullptr;
}
}  // namespace

FfiBridge& FfiBridge::instance() {
  static std::unique_ptr<FfiBridge> bridge = open(QStringLiteral("viewloom_plugin"));
  return *bridge;
}

std::unique_ptr<FfiBridge> FfiBridge::open(const QString& library) {
  auto lib = std::make_unique<QLibrary>(library);
  // A failed load still yields a bridge, one with a null lib_, so callers of open() need no null
  // check.
  if (!lib->load()) return std::unique_ptr<FfiBridge>(new FfiBridge(nullptr));
  std::unique_ptr<FfiBridge> bridge(new FfiBridge(std::move(lib)));
  try {
    // Doubles as the test of the library: it throws when the event callback function is missing.
    bridge->clearOldNativeCallbacks();
  } catch (...) {
    // No event callback in this library: it cannot drive windows.
    return std::unique_ptr<FfiBridge>(new FfiBridge(nullptr));
  }
  return bridge;
}

FfiBridge::FfiBridge(std::unique_ptr<QLibrary> lib) : lib_(std::move(lib)) {}

FfiBridge::~FfiBridge() {
  // The slot goes first, so an event arriving during the detach finds no bridge instead of one
  // being destroyed.
  releaseSlot(this);
  runDetach();
  // The library stays loaded: its windows may outlive this binding.
}

template <typename F>
F FfiBridge::bind(F& slot, const char* name) {
  // The resolved address is kept in the caller's member, so the lookup by name happens once. lib_
  // must not be null here; the operations check it beforehand.
  if (!slot) {
    slot = reinterpret_cast<F>(lib_->resolve(name));
    if (!slot) throw MissingFunctionError(std::string("viewloom_plugin has no function ") + name);
  }
  return slot;
}

double* FfiBridge::rectBuf() {
  if (!buf_) {
    double* p = bind(getRectBufPtr_, "vlm_rect_buf_ptr")();
    // The buffer is read as doubles, which need this alignment. The pointer is stored only after
    // the check, so a misaligned one is refused on each call.
    if (reinterpret_cast<uintptr_t>(p) % 8 != 0) throw std::runtime_error("vlm_rect_buf_ptr is not 8-byte aligned");
    buf_ = p;
  }
  return buf_;
}

uint8_t* FfiBridge::strBuf() {
  if (!str_) str_ = bind(getStrBufPtr_, "vlm_str_buf_ptr")();
  return str_;
}

uint8_t* FfiBridge::strBuf2() {
  if (!str2_) str2_ = bind(getStrBuf2Ptr_, "vlm_str_buf2_ptr")();
  return str2_;
}

// ---- texts and numbers ----

void FfiBridge::writeStr(uint8_t* buffer, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // With 8190 ASCII bytes and then a two-byte character, the size is 8192 and n starts at 8191, in
  // the middle of that character; the loop steps back to 8190 and drops it whole. The buffer needs
  // one byte more than the limit for the closing zero.
  qsizetype n = std::min<qsizetype>(utf8.size(), abi::kMaxTextBytes);
  // Never cut a character in two: step back over continuation bytes to the
  // start of the character that would be cut, when it does not fit whole.
  if (n < utf8.size()) {
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, utf8.constData(), n);
  buffer[n] = 0;
}

// A null pointer becomes a null string, so an event without a name still reaches the handler.
QString FfiBridge::readCString(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Scales 0.0 to 1.0 onto 0 to 255 with rounding: 0.5 gives 127.5 and so 128.
int FfiBridge::channel(double value) { return static_cast<int>(std::lround(value * 255.0)); }

// ---- operations ----

qint64 FfiBridge::createWindow(std::optional<QPointF> position, const QString& title, const QString& titleBarStyle,
                               QSizeF size) {
  // The same number as the timeout code of CreateViewError.
  if (!lib_) return -1;
  auto fn = bind(createWindowN_, "vlm_create_window");
  writeStr(strBuf(), title);
  // Both texts must be in place when the call is made, so the second has its own buffer; sharing
  // one would overwrite the title.
  writeStr(strBuf2(), titleBarStyle);
  const QPointF p = position.value_or(QPointF(0, 0));
  // Whether a position was given travels as a flag of its own, since (0, 0) is also a valid
  // position.
  return fn(0, size.width(), size.height(), 1, position ? 1 : 0, p.x(), p.y(), -1);
}

bool FfiBridge::checkWindowExist() {
  if (!lib_) return false;
  return bind(checkExistN_, "vlm_check_exist")(0) != 0;
}

std::optional<QRectF> FfiBridge::getFrame(qint64 id) {
  if (!lib_) return std::nullopt;
  auto fn = bind(getFrameN_, "vlm_get_frame");
  double* b = rectBuf();
  fn(id);
  // A frame with neither width nor height means there is none. With only one of them zero, the
  // rectangle is still returned.
  if (b[2] == 0 && b[3] == 0) return std::nullopt;
  // The buffer holds x, y, width and height: 10, 20, 300, 200 gives the corners (10, 20) and (310,
  // 220). The values are copied out because the next query reuses the buffer.
  return QRectF(QPointF(b[0], b[1]), QPointF(b[0] + b[2], b[1] + b[3]));
}

QRectF FfiBridge::getBounds(qint64 id) { return getFrame(id).value_or(QRectF()); }

void FfiBridge::setFrame(qint64 id, const QRectF& r) {
  if (!lib_) return;
  // The inverse of getFrame(): corners (10, 20) and (310, 220) are sent as 10, 20, 300, 200.
  bind(setFrameN_, "vlm_set_frame")(id, r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
}

void FfiBridge::setSize(qint64 id, QSizeF s) {
  if (!lib_) return;
  bind(setSizeN_, "vlm_set_size")(id, s.width(), s.height());
}

void FfiBridge::setPosition(qint64 id, QPointF p) {
  if (!lib_) return;
  bind(setPositionN_, "vlm_set_position")(id, p.x(), p.y());
}

void FfiBridge::setMinSize(qint64 id, QSizeF s) {
  if (!lib_) return;
  bind(setMinSizeN_, "vlm_set_min_size")(id, s.width(), s.height());
}

QSizeF FfiBridge::getMinSize(qint64 id) {
  if (!lib_) return QSizeF(0, 0);
  auto fn = bind(getMinSizeN_, "vlm_get_min_size");
  double* b = rectBuf();
  fn(id);
  // A size query leaves its pair in the first two entries, unlike a frame, whose size is in the
  // third and fourth.
  return QSizeF(b[0], b[1]);
}

QSizeF FfiBridge::getMaxSize(qint64 id) {
  if (!lib_) return QSizeF(0, 0);
  auto fn = bind(getMaxSizeN_, "vlm_get_max_size");
  double* b = rectBuf();
  fn(id);
  return QSizeF(b[0], b[1]);
}

void FfiBridge::setBackgroundColor(qint64 id, const QColor& c) {
  if (!lib_) return;
  // Alpha goes first, then red, green and blue.
  bind(setBgN_, "vlm_set_background_color")(id, channel(c.alphaF()), channel(c.redF()), channel(c.greenF()),
                                            channel(c.blueF()));
}

void FfiBridge::setTitle(qint64 id, const QString& title) {
  if (!lib_) return;
  auto fn = bind(setTitleN_, "vlm_set_title");
  // The native call takes only the id and no text, so the title must be in the shared buffer just
  // before it; another text written in between would replace it.
  writeStr(strBuf(), title);
  fn(id);
}

void FfiBridge::setTitleBarStyle(qint64 id, const QString& style, bool flag) {
  if (!lib_) return;
  auto fn = bind(setTitleBarN_, "vlm_set_title_bar_style");
  writeStr(strBuf(), style);
  const int f = flag ? 1 : 0;
  fn(id, f, f, f);
}

void FfiBridge::setBrightness(qint64 id, Brightness brightness) {
  if (!lib_) return;
  auto fn = bind(setBrightnessN_, "vlm_set_brightness");
  // Sent as the word "dark" or "light" in the same buffer that setTitle() uses.
  writeStr(strBuf(), brightnessName(brightness));
  fn(id);
}

void FfiBridge::setOpacity(qint64 id, double value) {
  if (!lib_) return;
  bind(setOpacityN_, "vlm_set_opacity")(id, value);
}

void FfiBridge::setAspectRatio(qint64 id, double ratio) {
  if (!lib_) return;
  bind(setAspectN_, "vlm_set_aspect_ratio")(id, ratio);
}

void FfiBridge::setAlwaysOnTop(qint64 id, bool on) {
  if (lib_) bind(setAlwaysOnTopN_, "vlm_set_always_on_top")(id, on ? 1 : 0);
}
void FfiBridge::setResizable(qint64 id, bool on) {
  if (lib_) bind(setResizableN_, "vlm_set_resizable")(id, on ? 1 : 0);
}
void FfiBridge::setMovable(qint64 id, bool on) {
  if (lib_) bind(setMovableN_, "vlm_set_movable")(id, on ? 1 : 0);
}
void FfiBridge::setMinimizable(qint64 id, bool on) {
  if (lib_) bind(setMinimizableN_, "vlm_set_minimizable")(id, on ? 1 : 0);
}
void FfiBridge::setMaximizable(qint64 id, bool on) {
  if (lib_) bind(setMaximizableN_, "vlm_set_maximizable")(id, on ? 1 : 0);
}
void FfiBridge::setClosable(qint64 id, bool on) {
  if (lib_) bind(setClosableN_, "vlm_set_closable")(id, on ? 1 : 0);
}
void FfiBridge::setIgnoreMouseEvents(qint64 id, bool ignore) {
  if (lib_) bind(setIgnoreN_, "vlm_set_ignore_mouse_events")(id, ignore ? 1 : 0, 0);
}
void FfiBridge::show(qint64 id) {
  if (lib_) bind(showN_, "vlm_show")(id);
}
void FfiBridge::hide(qint64 id) {
  if (lib_) bind(hideN_, "vlm_hide")(id);
}
void FfiBridge::focus(qint64 id) {
  if (lib_) bind(focusN_, "vlm_focus")(id);
}
void FfiBridge::restore(qint64 id) {
  if (lib_) bind(restoreN_, "vlm_restore")(id);
}
void FfiBridge::minimize(qint64 id) {
  if (lib_) bind(minimizeN_, "vlm_minimize")(id);
}
void FfiBridge::maximize(qint64 id) {
  if (lib_) bind(maximizeN_, "vlm_maximize")(id, 0);
}
void FfiBridge::unmaximize(qint64 id) {
  if (lib_) bind(unmaximizeN_, "vlm_unmaximize")(id);
}
void FfiBridge::startDragging(qint64 id) {
  if (lib_) bind(startDraggingN_, "vlm_start_dragging")(id);
}
// The null test comes first, so without a library the answer is false and nothing is resolved.
bool FfiBridge::isMaximized(qint64 id) { return lib_ && bind(isMaximizedN_, "vlm_is_maximized")(id) != 0; }
bool FfiBridge::isMinimized(qint64 id) { return lib_ && bind(isMinimizedN_, "vlm_is_minimized")(id) != 0; }

void FfiBridge::softCloseWindow(qint64 id) {
  if (lib_) bind(closeN_, "vlm_close_window")(id);
}

void FfiBridge::forceCloseView(qint64 id) {
  if (!lib_) return;
  // The prevent flag is set to 0 before the close request; softCloseWindow() sends the request
  // alone and leaves the flag as it is.
  bind(setPreventN_, "vlm_set_prevent_close")(id, 0);
  bind(closeN_, "vlm_close_window")(id);
}

void FfiBridge::setPreventClose(qint64 id) {
  if (lib_) bind(setPreventN_, "vlm_set_prevent_close")(id, 0);
}
void FfiBridge::setPreConfirmClose(qint64 id, bool on) {
  if (lib_) bind(setPreConfirmN_, "vlm_set_pre_confirm")(id, on ? 1 : 0);
}
void FfiBridge::setConfirmClose(qint64 id, bool on) {
  if (lib_) bind(setConfirmN_, "vlm_set_confirm")(id, on ? 1 : 0);
}
void FfiBridge::destroyModalDialog(qint64 id) {
  if (lib_) bind(destroyN_, "vlm_destroy_window")(id);
}
void FfiBridge::setAnchorViewId(qint64 id) {
  if (lib_) bind(setAnchorN_, "vlm_set_anchor_view_id")(id);
}
void FfiBridge::replyToApplicationShouldTerminate(bool allow) {
  if (lib_) bind(replyTerminateN_, "vlm_reply_terminate")(allow ? 1 : 0);
}

// Puts the window settings back to a fixed starting state, all addressed to id 0, so that values
// from earlier use do not carry over.
void FfiBridge::setInitWindowParamsBeforeShow() {
  if (!lib_) return;
  bind(setPreventN_, "vlm_set_prevent_close")(0, 0);
  setPreConfirmClose(0, false);
  setConfirmClose(0, false);
  setResizable(0, true);
  setMovable(0, true);
  setMinimizable(0, true);
  setMaximizable(0, true);
  setClosable(0, true);
  setAlwaysOnTop(0, false);
  setOpacity(0, 1.0);
  setAspectRatio(0, 0.0);
  setIgnoreMouseEvents(0, false);
}

void FfiBridge::setAlignment(qint64 id, const WindowPositionCalculator& calculator) {
  // Without a frame the size is 0 by 0, and the calculator places an empty window.
  const QRectF b = getBounds(id);
  const QPointF p = calculator.calcWindowPosition(b.size());
  setPosition(id, p);
}

// ---- events ----

void FfiBridge::dispatchNativeEvent(const char* name, qint64 viewId, qint64 extra) {
  // Events that arrive before a handler is set, or after closeEventCallback(), are dropped and not
  // queued.
  if (!handler_) return;
  const QString eventName = readCString(name);
  QVariantMap args{{QStringLiteral("eventName"), eventName}};
  // -1 stands for no view, so the key is left out. "viewCreated" with view 3 and extra 7 gives
  // eventName, viewId 3 and token 7; for other events except the taskbar one, extra is ignored.
  if (viewId != -1) args.insert(QStringLiteral("viewId"), viewId);
  if (eventName == QLatin1String("viewCreated")) args.insert(QStringLiteral("token"), extra);
  if (eventName == QLatin1String("taskbarMenuItemSelected")) args.insert(QStringLiteral("id"), extra);
  handler_(QStringLiteral("onEvent"), args);
}

void FfiBridge::setMethodCallHandler(Handler handler) {
  // Stored before the callback is registered, so the first event already finds it. A later call
  // only swaps the handler, because the registration is kept.
  handler_ = std::move(handler);
  ensureEventCallable();
}

void FfiBridge::ensureEventCallable() {
  if (!lib_ || eventCallable_) return;
  try {
    auto fn = bind(setEventCallbackN_, "vlm_set_event_callback");
    int slot = -1;
    // Takes the lowest free slot: with 0 and 2 in use, the result is 1.
    for (int i = 0; i < kSlots && slot < 0; ++i)
      if (!g_slots[i]) slot = i;
    // This error is not caught below and reaches the caller of setMethodCallHandler().
    if (slot < 0) throw std::runtime_error("viewloom: too many window bridges");
    // The table is filled before the library learns the entry point, so an event raised during
    // registration finds its bridge.
    g_slots[slot] = this;
    eventCallable_ = true;
    fn(kThunks[slot]);
    // Read again after registering, so that the token belongs to the callback now in place.
    refreshDetachFinalizer();
  } catch (const MissingFunctionError&) {
    releaseSlot(this);
    eventCallable_ = false;
  }
}

void FfiBridge::refreshDetachFinalizer() {
  if (!lib_) return;
  try {
    if (!detachBound_) {
      // Resolved now, so that runDetach(), which the destructor calls, has no lookup to make that
      // could throw.
      bind(detachN_, "vlm_detach_app_callbacks");
      detachBound_ = true;
    }
    // Dropped before the query, so a library without the generation function leaves no outdated
    // token behind.
    detachToken_.reset();
    const qint64 token = bind(generationN_, "vlm_event_callback_generation")();
    // A generation of 0 leaves the token empty, and runDetach() then does nothing.
    if (token != 0) detachToken_ = token;
  } catch (const MissingFunctionError&) {
  }
}

void FfiBridge::runDetach() {
  if (!lib_ || !detachToken_ || !detachN_) return;
  const qint64 token = *detachToken_;
  // Cleared before the call, so one token is used for at most one detach.
  detachToken_.reset();
  detachN_(reinterpret_cast<void*>(static_cast<intptr_t>(token)));
}

void FfiBridge::clearOldNativeCallbacks() {
  if (!lib_) return;
  // A missing function here throws to the caller, which open() relies on; the screen callback
  // below is optional and its absence is ignored.
  bind(setEventCallbackN_, "vlm_set_event_callback")(nullptr);
  try {
    bind(setScreenEventCallbackN_, "vlm_set_screen_event_callback")(nullptr);
  } catch (const MissingFunctionError&) {
  }
  refreshDetachFinalizer();
}

void FfiBridge::closeEventCallback() {
  // The handler goes first, so events still arriving are dropped. The native callback is cleared
  // next, and only then is the slot given up for another bridge to take.
  handler_ = nullptr;
  clearOldNativeCallbacks();
  releaseSlot(this);
  // Lets a later setMethodCallHandler() register again.
  eventCallable_ = false;
}

}  // namespace viewloom
