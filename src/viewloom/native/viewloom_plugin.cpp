/*
 * Implements a C window interface with Qt widgets. Each window gets a number and a record in one
 * map, and the calls that act on a window look it up there and do nothing when it is gone. Text
 * and rectangles travel through shared static buffers: the caller fills the string buffer before a
 * call and reads a result before the next call overwrites it. In the other direction an
 * application-wide event filter reports moves, resizes and state changes through a callback and
 * turns close events into requests the program can answer. The application object must exist
 * before the first use, and everything runs on the GUI thread.
 */
#include "viewloom_plugin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#ifdef VIEWLOOM_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "../ffi/vlm_abi.h"

namespace {

namespace abi = viewloom::abi;

// Signatures are checked against the package's binding table.
static_assert(std::is_same_v<decltype(&vlm_create_window), abi::CreateWindowFn>);
static_assert(std::is_same_v<decltype(&vlm_set_background_color), abi::ViewColorFn>);
static_assert(std::is_same_v<decltype(&vlm_set_frame), abi::ViewRectFn>);
static_assert(std::is_same_v<decltype(&vlm_set_event_callback), abi::SetEventCallbackFn>);
static_assert(std::is_same_v<decltype(&vlm_get_cursor_screen_point), abi::CursorPointFn>);
static_assert(std::is_same_v<decltype(&vlm_set_title_bar_style), abi::ViewFlag3Fn>);

constexpr int kEdge = 6;  // width of the resize zones of a frameless window

// Static, so the pointers handed out below stay valid for the whole run. Screen queries have their
// own pair, so they do not overwrite a window's frame or title.
alignas(8) double g_rect[8];
alignas(8) double g_screenRect[8];
uint8_t g_str[abi::kStrBufSize];
uint8_t g_str2[abi::kStrBufSize];
uint8_t g_screenStr[abi::kStrBufSize];

QString readBuf(const uint8_t* buf) {
  // The search stops at the buffer's end, so text without a terminator is read as the full buffer
  // and no further.
  const void* end = std::memchr(buf, 0, abi::kStrBufSize);
  const qsizetype n = end ? static_cast<const uint8_t*>(end) - buf : abi::kStrBufSize;
  return QString::fromUtf8(reinterpret_cast<const char*>(buf), n);
}

struct Window {
  QPointer<QWidget> window;
  QWidget* raw = nullptr;  // identity, for when the pointer above has cleared
  QPointer<QWidget> host;
  bool owned = true;  // made by the library (the main window belongs to the program)
  // These two flags stay set until changed; they are not used up by one close request.
  bool preConfirm = false;
  bool confirm = false;
  bool preventClose = false;
  bool closable = true;
  bool resizable = true;
  bool movable = true;
  double aspect = 0;
};

class Plugin : public QObject {
 public:
  static Plugin& get() {
    // Never deleted, so windows destroyed late in shutdown still find it.
    static auto* p = new Plugin;
    return *p;
  }

  std::map<int64_t, Window> windows;
  // The first window gets 0, which is why -1 stands for no window. Numbers are not reused until
  // ViewloomResetWindows starts again at 0.
  int64_t nextId = 0;
  int64_t mainId = -1;
  int64_t anchorId = -1;
  abi::EventCallback callback = nullptr;
  int64_t generation = 0;
  int64_t generationCounter = 0;
  ViewloomQuitFn quit = nullptr;

  // An entry whose widget has already been deleted counts as missing. The returned pointer leads
  // into the map and is valid only until that entry is erased.
  Window* find(int64_t id) {
    auto it = windows.find(id);
    if (it == windows.end() || !it->second.window) return nullptr;
    return &it->second;
  }
  QWidget* widget(int64_t id) {
    Window* w = find(id);
    return w ? w->window.data() : nullptr;
  }

  void emitEvent(const char* name, int64_t id, int64_t extra = 0) {
    if (callback) callback(name, id, extra);
  }

  // A vertical layout that the window already has is reused, so the host is added below its
  // present content. Otherwise a layout without margins lets the host fill the window. The host is
  // a child of the window and is deleted with it.
  QWidget* makeHost(QWidget* window, int64_t id) {
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!layout) {
      layout = new QVBoxLayout(window);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(0);
    }
    auto* host = new QWidget(window);
    host->setObjectName(QStringLiteral("viewloomView"));
    host->setProperty("viewloomViewId", QVariant::fromValue<qint64>(id));
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    layout->addWidget(host);
    return host;
  }

  int64_t adopt(QWidget* window, bool owned) {
    const int64_t id = nextId++;
    // The event filter reads this property to get from a widget to its id.
    window->setProperty("viewloomViewId", QVariant::fromValue<qint64>(id));
    Window w;
    w.window = window;
    w.raw = window;
    w.owned = owned;
    w.host = makeHost(window, id);
    windows[id] = w;
    QObject::connect(window, &QObject::destroyed, this, [this, id, window] {
      // An id is only ever this window's: a reset may have given it to another.
      auto it = windows.find(id);
      if (it != windows.end() && it->second.raw == window) forget(id);
    });
    return id;
  }

  // The window is gone: drop it and end the program's loop once the main window
  // and every other window have gone.
  void forget(int64_t id) {
    // A second call for the same id ends here, so one window cannot ask for the end of the loop
    // twice.
    if (windows.erase(id) == 0) return;
    bool any = false;
    for (auto& [k, w] : windows) any = any || w.window;
    // The main id stays set after the main window has gone. If main window 0 closes while 1 is
    // open, nothing happens; when 1 goes too, no window is left and the loop ends. With no main
    // view registered the loop is left running.
    if (!any && mainId >= 0) {
      // Put off to the next turn of the event loop, so the close or destructor now running
      // finishes first. A registered quit function takes the place of Qt's own quit.
      QTimer::singleShot(0, qApp, [this] {
        if (quit) quit();
        else QCoreApplication::quit();
      });
    }
  }

  void destroy(int64_t id) {
    Window* w = find(id);
    if (!w) return;
    // Both values are copied out because forget erases the record that w points into. An owned
    // widget is deleted later rather than here, since this can run inside the widget's own close
    // event.
    QPointer<QWidget> window = w->window;
    const bool owned = w->owned;
    window->setProperty("viewloomClosed", true);
    window->hide();
    forget(id);
    // The program's own main window is deleted by the program.
    if (owned) window->deleteLater();
  }

  // One close request, from the window manager or from vlm_close_window.
  void requestClose(int64_t id) {
    Window* w = find(id);
    // A refused request is dropped without an event, so the program does not learn of it.
    if (!w || w->preventClose || !w->closable) return;
    // The flags are the program's answers. With none set a request emits preconfirm-close; once
    // preConfirm is set the next one emits confirm-close; once confirm is set the next one
    // destroys the window. Confirm wins when both are set.
    if (w->confirm) {
      destroy(id);
    } else if (w->preConfirm) {
      emitEvent("confirm-close", id);
    } else {
      emitEvent("preconfirm-close", id);
    }
  }

  // Gives -1 for an object without the property, which includes windows whose property a reset has
  // cleared.
  int64_t idOf(QObject* o) const {
    const QVariant v = o->property("viewloomViewId");
    return v.isValid() ? v.toLongLong() : -1;
  }

  // Resize zones along the sides and the bottom of a frameless window; the top
  // strip belongs to the application's own title area.
  bool maybeStartResize(QWidget* receiver, QMouseEvent* e) {
    QWidget* top = receiver->window();
    if (!(top->windowFlags() & Qt::FramelessWindowHint) || top->isMaximized() || top->isFullScreen()) return false;
    const int64_t id = idOf(top);
    Window* w = find(id);
    if (!w || !w->resizable) return false;
    // From the receiver's own position, not the screen's: the window's place on
    // the screen can be stale (a window manager that placed the frame without
    // telling the window), and a press on the caption's close button then
    // read as one on the right edge, starting a resize that held the keyboard.
    const QPoint p = receiver->mapTo(top, e->position().toPoint());
    // In an 800 by 600 window a press at (3, 597) is below 6 on the left and at or past 594 at the
    // bottom, so both edges are set and the corner is dragged.
    Qt::Edges edges;
    if (p.x() < kEdge) edges |= Qt::LeftEdge;
    if (p.x() >= top->width() - kEdge) edges |= Qt::RightEdge;
    if (p.y() >= top->height() - kEdge) edges |= Qt::BottomEdge;
    // There is no window handle until the native window has been made.
    if (!edges || !top->windowHandle()) return false;
    // False when the platform cannot start the resize; the press then reaches the widget as a
    // normal click.
    return top->windowHandle()->startSystemResize(edges);
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(e);
      auto* widget = qobject_cast<QWidget*>(o);
      // The press is swallowed only if a resize really started. The null check matters because
      // mouse events are also delivered to objects that are not widgets.
      if (me->button() == Qt::LeftButton && widget && idOf(widget->window()) >= 0 && maybeStartResize(widget, me))
        return true;
      return false;
    }
    switch (e->type()) {
      case QEvent::Close:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        break;
      default:
        return false;  // every event of the program passes here: keep it cheap
    }
    if (!o->isWidgetType() || !static_cast<QWidget*>(o)->isWindow()) return false;
    const int64_t id = idOf(o);
    // The id must still lead to this very widget. A window that was destroyed but not yet deleted
    // has no record any more, so its last events are not reported.
    if (id < 0 || o != widget(id)) return false;
    switch (e->type()) {
      case QEvent::Close:
        // Qt never closes the window itself: the event is refused and consumed, and only destroy
        // takes the window away.
        e->ignore();
        requestClose(id);
        return true;
      case QEvent::Move:
        emitEvent("move", id);
        break;
      case QEvent::Resize:
        emitEvent("resize", id);
        break;
      case QEvent::WindowStateChange:
        emitEvent("window-state", id);
        break;
      default:
        break;
    }
    // Moves, resizes and state changes are only observed; the widget still handles them.
    return false;
  }

 private:
  // Installed on the application object, so it sees the events of all widgets, and qApp must not
  // be null here.
  Plugin() { qApp->installEventFilter(this); }
};

Plugin& P() { return Plugin::get(); }

// Width and height default to 0, so an answer with two values clears what an earlier frame query
// left in those slots.
void writeRect(double a, double b, double c = 0, double d = 0) {
  g_rect[0] = a;
  g_rect[1] = b;
  g_rect[2] = c;
  g_rect[3] = d;
}

// Qt's geometry is in logical pixels and the physical rectangles are scaled by the ratio: a screen
// of 1920 by 1080 at ratio 2 reports physical bounds of 3840 by 2160. The screen's name serves as
// its id too.
QJsonObject displayJson(QScreen* s) {
  const double dpr = s->devicePixelRatio();
  const QRect g = s->geometry();
  const QRect a = s->availableGeometry();
  auto physical = [dpr](const QRect& r) {
    return QJsonObject{{"x", r.x() * dpr}, {"y", r.y() * dpr}, {"width", r.width() * dpr}, {"height", r.height() * dpr}};
  };
  return QJsonObject{
      {"id", s->name()},
      {"name", s->name()},
      {"size", QJsonObject{{"width", g.width()}, {"height", g.height()}}},
      {"visiblePosition", QJsonObject{{"dx", a.x()}, {"dy", a.y()}}},
      {"visibleSize", QJsonObject{{"width", a.width()}, {"height", a.height()}}},
      {"scaleFactor", dpr},
      {"dpi", s->logicalDotsPerInch()},
      {"physicalBounds", physical(g)},
      {"physicalWorkArea", physical(a)},
      {"physicalWidthMm", s->physicalSize().width()},
      {"physicalHeightMm", s->physicalSize().height()},
  };
}

int32_t writeScreenText(const QByteArray& text) {
  // One byte is needed for the terminator, so text of exactly the buffer size is refused as well.
  // On refusal the buffer keeps its former content, and the caller must check for 0.
  if (text.size() >= abi::kStrBufSize) return 0;
  std::memcpy(g_screenStr, text.constData(), text.size());
  g_screenStr[text.size()] = 0;
  return 1;
}

void applyFlag(QWidget* w, Qt::WindowType flag, bool on) {
  // Leaving early when nothing changes spares a visible window from being hidden and shown again.
  if (bool(w->windowFlags() & flag) == on) return;
  // Remembered so that a window not yet shown does not appear just because a flag changed.
  const bool visible = w->isVisible();
  w->setWindowFlag(flag, on);
  if (visible) w->show();  // changing flags hides a window
}

#ifdef VIEWLOOM_HAVE_XCB
// Window managers and themes read the frame variant from this property.
void setThemeVariant(QWidget* w, const QByteArray& variant) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  // Atoms live as long as the server: asked once per connection, not at every window (each ask
  // waits for the server).
  static xcb_connection_t* askedOn = nullptr;
  static xcb_atom_t variantAtom = XCB_ATOM_NONE, utf8Atom = XCB_ATOM_NONE;
  if (askedOn != c) {
    const char* name = "_GTK_THEME_VARIANT";
    // Both requests go out before either reply is awaited, so the two atoms cost one wait instead
    // of two.
    auto cookie = xcb_intern_atom(c, 0, std::strlen(name), name);
    auto utf8Cookie = xcb_intern_atom(c, 0, 11, "UTF8_STRING");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(c, utf8Cookie, nullptr);
    // The connection is recorded only when both replies came; after a failure the next call asks
    // again.
    if (atom && utf8) {
      variantAtom = atom->atom;
      utf8Atom = utf8->atom;
      askedOn = c;
    }
    // Replies from xcb belong to the caller, and freeing a null one is allowed.
    free(atom);
    free(utf8);
    if (askedOn != c) return;
  }
  // Asking for winId creates the native window if there is none yet, so this works before the
  // first show. The 8 says the data is made of single bytes.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w->winId()), variantAtom, utf8Atom,
                      8, variant.size(), variant.constData());
  // Requests are buffered by xcb and might otherwise wait for later traffic.
  xcb_flush(c);
}
#endif

}  // namespace

extern "C" {

void ViewloomInitializeShellIntegration(void) {
  // Windows end when the multi-window layer says so, not when Qt sees none visible.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // The first use builds the plugin and installs its event filter, so this must come after the
  // application object is made.
  P();
}

int64_t ViewloomCreateMainView(void* window, int width, int height, ViewloomRegisterPluginsFn registerPlugins,
                               void* registry) {
  auto* w = static_cast<QWidget*>(window);
  if (!w) return -1;
  // Adopted as not owned: destroy hides this window and drops its record but leaves the deletion
  // to the program.
  const int64_t id = P().adopt(w, false);
  P().mainId = id;
  w->resize(width, height);
  // Runs after the main id is stored, so a plugin can already ask for it while registering.
  if (registerPlugins) registerPlugins(registry);
  return id;
}

int64_t ViewloomGetMainViewId(void) { return P().mainId; }

// The handle is a pointer to the host widget inside the window, not a native window handle.
// Unknown ids give null.
void* ViewloomGetViewHwnd(int64_t viewId) {
  Window* w = P().find(viewId);
  return w ? static_cast<void*>(w->host.data()) : nullptr;
}

void ViewloomPluginRegisterWithRegistrar(void* registrar) {
  // The package binds the window functions by name; registering only marks the
  // library as present in the program's registry.
  if (auto* o = static_cast<QObject*>(registrar)) o->setProperty("ViewloomPlugin", true);
}

void ViewloomSetQuitCallback(ViewloomQuitFn quit) { P().quit = quit; }

void ViewloomResetWindows(void) {
  Plugin& p = P();
  // Cleared first, so that destroying the last window below does not end the program's loop.
  p.mainId = -1;
  // The ids are collected beforehand because destroy erases from the map being walked.
  std::vector<int64_t> ids;
  for (auto& [id, w] : p.windows) ids.push_back(id);
  for (int64_t id : ids) {
    Window* w = p.find(id);
    if (!w) continue;
    // Numbering restarts at 0, and the old widgets can outlive this call. With the property
    // cleared, their events cannot be taken for those of a new window with the same number.
    w->window->setProperty("viewloomViewId", QVariant());
    p.destroy(id);
  }
  // Also removes records whose widget was already gone, which find skips above.
  p.windows.clear();
  p.nextId = 0;
  p.anchorId = -1;
}

double* vlm_rect_buf_ptr(void) { return g_rect; }
uint8_t* vlm_str_buf_ptr(void) { return g_str; }
uint8_t* vlm_str_buf2_ptr(void) { return g_str2; }

// The title and the title bar style are read from the two string buffers, which the caller must
// fill first. The window is made hidden and appears only with a later show. Without an application
// the result is -2.
int64_t vlm_create_window(int64_t parent_id, double width, double height, int32_t kind, int32_t has_position,
                          double x, double y, int64_t token) {
  Q_UNUSED(parent_id);
  Q_UNUSED(kind);
  if (!qApp) return -2;
  auto* w = new QWidget(nullptr, Qt::Window);
  // Closing must not delete the widget; its lifetime is left to destroy.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->setWindowTitle(readBuf(g_str));
  if (readBuf(g_str2) == QLatin1String("hidden")) w->setWindowFlag(Qt::FramelessWindowHint, true);
  w->resize(qRound(width), qRound(height));
  if (has_position) w->move(qRound(x), qRound(y));
  const int64_t id = P().adopt(w, true);
  // Sent one turn later, so the caller already has the returned id when the event arrives. The
  // token comes back as the extra value, which ties the event to its request.
  QTimer::singleShot(0, qApp, [id, token] { P().emitEvent("viewCreated", id, token); });
  return id;
}

int32_t vlm_check_exist(int64_t view_id) { return P().find(view_id) ? 1 : 0; }

void vlm_destroy_window(int64_t view_id) { P().destroy(view_id); }
// Goes through the close flags and may only emit an event, whereas vlm_destroy_window asks nobody.
void vlm_close_window(int64_t view_id) { P().requestClose(view_id); }

void vlm_get_frame(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  if (!w) return writeRect(0, 0, 0, 0);
  // The geometry leaves out the window manager's frame, as do the setters below, so a rectangle
  // read here can be written back unchanged.
  const QRect g = w->geometry();
  writeRect(g.x(), g.y(), g.width(), g.height());
}

void vlm_set_frame(int64_t view_id, double x, double y, double width, double height) {
  if (QWidget* w = P().widget(view_id)) w->setGeometry(qRound(x), qRound(y), qRound(width), qRound(height));
}

void vlm_set_size(int64_t view_id, double width, double height) {
  if (QWidget* w = P().widget(view_id)) w->resize(qRound(width), qRound(height));
}

void vlm_set_position(int64_t view_id, double x, double y) {
  // Qt's move would place the outer frame; setGeometry places the content area, which matches what
  // vlm_get_frame reports.
  if (QWidget* w = P().widget(view_id)) w->setGeometry(QRect(QPoint(qRound(x), qRound(y)), w->geometry().size()));
}

void vlm_set_min_size(int64_t view_id, double width, double height) {
  if (QWidget* w = P().widget(view_id)) w->setMinimumSize(qRound(width), qRound(height));
}

void vlm_get_min_size(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  writeRect(w ? w->minimumWidth() : 0, w ? w->minimumHeight() : 0);
}

void vlm_get_max_size(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  // QWIDGETSIZE_MAX (16777215) is above the "no maximum" bound of the interface.
  writeRect(w ? w->maximumWidth() : 0, w ? w->maximumHeight() : 0);
}

void vlm_set_background_color(int64_t view_id, int32_t a, int32_t r, int32_t g, int32_t b) {
  QWidget* w = P().widget(view_id);
  if (!w) return;
  QPalette pal = w->palette();
  // Alpha comes first in this interface and last in QColor.
  pal.setColor(QPalette::Window, QColor(r, g, b, a));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void vlm_set_title(int64_t view_id) {
  if (QWidget* w = P().widget(view_id)) w->setWindowTitle(readBuf(g_str));
}

void vlm_set_title_bar_style(int64_t view_id, int32_t flag1, int32_t flag2, int32_t flag3) {
  Q_UNUSED(flag1);
  Q_UNUSED(flag2);
  Q_UNUSED(flag3);
  // Any style other than "hidden" brings the frame back.
  if (QWidget* w = P().widget(view_id)) applyFlag(w, Qt::FramelessWindowHint, readBuf(g_str) == QLatin1String("hidden"));
}

void vlm_set_brightness(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  if (!w) return;
  const QString b = readBuf(g_str);
  // Other words are ignored and the last valid brightness stays.
  if (b != QLatin1String("light") && b != QLatin1String("dark")) return;
  w->setProperty("viewloomBrightness", b);
#ifdef VIEWLOOM_HAVE_XCB
  if (QGuiApplication::platformName() == QLatin1String("xcb")) setThemeVariant(w, b.toLatin1());
#endif
}

void vlm_set_opacity(int64_t view_id, double opacity) {
  if (QWidget* w = P().widget(view_id)) w->setWindowOpacity(qBound(0.0, opacity, 1.0));
}

void vlm_set_aspect_ratio(int64_t view_id, double ratio) {
  if (Window* w = P().find(view_id)) w->aspect = ratio;
}

void vlm_set_always_on_top(int64_t view_id, int32_t on) {
  if (QWidget* w = P().widget(view_id)) applyFlag(w, Qt::WindowStaysOnTopHint, on != 0);
}
// Read at the next press in a resize zone; the widget's own size limits are not changed.
void vlm_set_resizable(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->resizable = on != 0;
}
// Read by vlm_start_dragging, so a drag already under way is not stopped.
void vlm_set_movable(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->movable = on != 0;
}
void vlm_set_minimizable(int64_t view_id, int32_t on) {
  if (QWidget* w = P().widget(view_id)) applyFlag(w, Qt::WindowMinimizeButtonHint, on != 0);
}
void vlm_set_maximizable(int64_t view_id, int32_t on) {
  if (QWidget* w = P().widget(view_id)) applyFlag(w, Qt::WindowMaximizeButtonHint, on != 0);
}
void vlm_set_closable(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->closable = on != 0;
}
void vlm_set_prevent_close(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->preventClose = on != 0;
}
void vlm_set_pre_confirm(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->preConfirm = on != 0;
}
void vlm_set_confirm(int64_t view_id, int32_t on) {
  if (Window* w = P().find(view_id)) w->confirm = on != 0;
}

void vlm_set_ignore_mouse_events(int64_t view_id, int32_t ignore, int32_t flag) {
  Q_UNUSED(flag);
  if (QWidget* w = P().widget(view_id)) applyFlag(w, Qt::WindowTransparentForInput, ignore != 0);
}

void vlm_show(int64_t view_id) {
  if (QWidget* w = P().widget(view_id)) w->show();
}
void vlm_hide(int64_t view_id) {
  if (QWidget* w = P().widget(view_id)) w->hide();
}
void vlm_focus(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  if (!w) return;
  // Raising alone would leave a minimized window minimized, so it is restored first.
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
}
void vlm_restore(int64_t view_id) {
  if (QWidget* w = P().widget(view_id)) w->showNormal();
}
void vlm_minimize(int64_t view_id) {
  if (QWidget* w = P().widget(view_id)) w->showMinimized();
}
void vlm_maximize(int64_t view_id, int32_t flag) {
  Q_UNUSED(flag);
  if (QWidget* w = P().widget(view_id)) w->showMaximized();
}
void vlm_unmaximize(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  // Checked because showNormal would also bring up a minimized or hidden window.
  if (w && w->isMaximized()) w->showNormal();
}
int32_t vlm_is_maximized(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  return w && w->isMaximized() ? 1 : 0;
}
int32_t vlm_is_minimized(int64_t view_id) {
  QWidget* w = P().widget(view_id);
  return w && w->isMinimized() ? 1 : 0;
}
void vlm_start_dragging(int64_t view_id) {
  Window* w = P().find(view_id);
  // The window system carries out the move, which needs a native window.
  if (w && w->movable && w->window->windowHandle()) w->window->windowHandle()->startSystemMove();
}

void vlm_set_anchor_view_id(int64_t view_id) { P().anchorId = view_id; }

void vlm_reply_terminate(int32_t allow) {
  if (allow) QCoreApplication::quit();
}

void vlm_set_event_callback(void (*callback)(const char* event_name, int64_t view_id, int64_t extra)) {
  P().callback = callback;
  // Each callback that is set gets a new number, and 0 means none: the first gets 1, clearing
  // gives 0, the next gets 2.
  P().generation = callback ? ++P().generationCounter : 0;
}

int64_t vlm_event_callback_generation(void) { return P().generation; }

void vlm_detach_app_callbacks(void* token) {
  // The token is a generation number carried in a pointer and is never dereferenced. An owner
  // still holding 1 cannot remove the callback that was registered as 2.
  if (P().generation != 0 && reinterpret_cast<intptr_t>(token) == P().generation) {
    P().callback = nullptr;
    P().generation = 0;
  }
}

void vlm_set_screen_event_callback(void (*callback)(const char* event)) {
  // Display changes are not reported; the application only ever clears this.
  Q_UNUSED(callback);
}

double* vlm_screen_rect_buf_ptr(void) { return g_screenRect; }
uint8_t* vlm_screen_str_buf_ptr(void) { return g_screenStr; }

int32_t vlm_get_cursor_screen_point(double device_pixel_ratio) {
  if (!qApp || device_pixel_ratio <= 0) return 0;
  const QPoint pos = QCursor::pos();
  QScreen* s = QGuiApplication::screenAt(pos);
  // A point that lies on no screen is measured with the primary screen's ratio.
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return 0;
  const double dpr = s->devicePixelRatio();
  // Scaled to physical pixels first, then into the caller's units: logical 100 on a screen of
  // ratio 2 gives 200 for a caller ratio of 1 and 100 for a ratio of 2.
  g_screenRect[0] = pos.x() * dpr / device_pixel_ratio;
  g_screenRect[1] = pos.y() * dpr / device_pixel_ratio;
  return 1;
}

int32_t vlm_get_all_displays(void) {
  if (!qApp) return 0;
  QJsonArray list;
  for (QScreen* s : QGuiApplication::screens()) list.append(displayJson(s));
  // The list is wrapped in an object under "displays", while the primary display is written bare.
  // Both use the same buffer, so one answer must be read before the other is asked for.
  return writeScreenText(QJsonDocument(QJsonObject{{"displays", list}}).toJson(QJsonDocument::Compact));
}

int32_t vlm_get_primary_display(void) {
  if (!qApp || !QGuiApplication::primaryScreen()) return 0;
  return writeScreenText(QJsonDocument(displayJson(QGuiApplication::primaryScreen())).toJson(QJsonDocument::Compact));
}

}  // extern "C"
