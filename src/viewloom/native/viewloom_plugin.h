#pragma once
// viewloom_plugin: top-level Qt windows driven through a C interface. The
// multi-window package binds the vlm_ functions by name; the velmora program
// links the library and calls the Viewloom start-up functions.
#include <cstdint>

#if defined(VIEWLOOM_PLUGIN_BUILD)
#define VIEWLOOM_EXPORT __attribute__((visibility("default")))
#else
#define VIEWLOOM_EXPORT
#endif

extern "C" {

// ---- start-up, called by the program ----
VIEWLOOM_EXPORT void ViewloomInitializeShellIntegration(void);
// Called back once from ViewloomCreateMainView with the registry the program passed.
typedef void (*ViewloomRegisterPluginsFn)(void* registry);
// Adopts `window` (a QWidget*, not yet shown) as the main view: puts the view host
// inside it, sizes it to width x height logical pixels and registers the plug-ins.
// Returns the main view's id, or -1 when `window` is null.
VIEWLOOM_EXPORT int64_t ViewloomCreateMainView(void* window, int width, int height,
                                               ViewloomRegisterPluginsFn registerPlugins, void* registry);
VIEWLOOM_EXPORT int64_t ViewloomGetMainViewId(void);
// The view host widget (QWidget*) of a view, or null when there is none.
VIEWLOOM_EXPORT void* ViewloomGetViewHwnd(int64_t viewId);
// Registration of the library's own plug-in under its name "ViewloomPlugin".
VIEWLOOM_EXPORT void ViewloomPluginRegisterWithRegistrar(void* registrar);
// What ends the program's loop once the main window and every other window are
// gone; null restores the default, QCoreApplication::quit().
typedef void (*ViewloomQuitFn)(void);
VIEWLOOM_EXPORT void ViewloomSetQuitCallback(ViewloomQuitFn quit);
// Destroys every window the library made, forgets the main view and starts
// view ids at 0 again, for test harnesses that start the layer many times.
VIEWLOOM_EXPORT void ViewloomResetWindows(void);

// ---- windows, bound by the package ----
VIEWLOOM_EXPORT double* vlm_rect_buf_ptr(void);
VIEWLOOM_EXPORT uint8_t* vlm_str_buf_ptr(void);
VIEWLOOM_EXPORT uint8_t* vlm_str_buf2_ptr(void);
VIEWLOOM_EXPORT int64_t vlm_create_window(int64_t parent_id, double width, double height, int32_t kind,
                                          int32_t has_position, double x, double y, int64_t token);
VIEWLOOM_EXPORT int32_t vlm_check_exist(int64_t view_id);
VIEWLOOM_EXPORT void vlm_destroy_window(int64_t view_id);
VIEWLOOM_EXPORT void vlm_close_window(int64_t view_id);
VIEWLOOM_EXPORT void vlm_get_frame(int64_t view_id);
VIEWLOOM_EXPORT void vlm_set_frame(int64_t view_id, double x, double y, double width, double height);
VIEWLOOM_EXPORT void vlm_set_size(int64_t view_id, double width, double height);
VIEWLOOM_EXPORT void vlm_set_position(int64_t view_id, double x, double y);
VIEWLOOM_EXPORT void vlm_set_min_size(int64_t view_id, double width, double height);
VIEWLOOM_EXPORT void vlm_get_min_size(int64_t view_id);
VIEWLOOM_EXPORT void vlm_get_max_size(int64_t view_id);
VIEWLOOM_EXPORT void vlm_set_background_color(int64_t view_id, int32_t a, int32_t r, int32_t g, int32_t b);
VIEWLOOM_EXPORT void vlm_set_title(int64_t view_id);
VIEWLOOM_EXPORT void vlm_set_title_bar_style(int64_t view_id, int32_t flag1, int32_t flag2, int32_t flag3);
VIEWLOOM_EXPORT void vlm_set_brightness(int64_t view_id);
VIEWLOOM_EXPORT void vlm_set_opacity(int64_t view_id, double opacity);
VIEWLOOM_EXPORT void vlm_set_aspect_ratio(int64_t view_id, double ratio);
VIEWLOOM_EXPORT void vlm_set_always_on_top(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_resizable(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_movable(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_minimizable(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_maximizable(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_closable(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_prevent_close(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_pre_confirm(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_confirm(int64_t view_id, int32_t on);
VIEWLOOM_EXPORT void vlm_set_ignore_mouse_events(int64_t view_id, int32_t ignore, int32_t flag);
VIEWLOOM_EXPORT void vlm_show(int64_t view_id);
VIEWLOOM_EXPORT void vlm_hide(int64_t view_id);
VIEWLOOM_EXPORT void vlm_focus(int64_t view_id);
VIEWLOOM_EXPORT void vlm_restore(int64_t view_id);
VIEWLOOM_EXPORT void vlm_minimize(int64_t view_id);
VIEWLOOM_EXPORT void vlm_maximize(int64_t view_id, int32_t flag);
VIEWLOOM_EXPORT void vlm_unmaximize(int64_t view_id);
VIEWLOOM_EXPORT int32_t vlm_is_maximized(int64_t view_id);
VIEWLOOM_EXPORT int32_t vlm_is_minimized(int64_t view_id);
VIEWLOOM_EXPORT void vlm_start_dragging(int64_t view_id);
VIEWLOOM_EXPORT void vlm_set_anchor_view_id(int64_t view_id);
VIEWLOOM_EXPORT void vlm_reply_terminate(int32_t allow);
VIEWLOOM_EXPORT void vlm_set_event_callback(void (*callback)(const char* event_name, int64_t view_id, int64_t extra));
VIEWLOOM_EXPORT int64_t vlm_event_callback_generation(void);
VIEWLOOM_EXPORT void vlm_detach_app_callbacks(void* token);
VIEWLOOM_EXPORT void vlm_set_screen_event_callback(void (*callback)(const char* event));
VIEWLOOM_EXPORT double* vlm_screen_rect_buf_ptr(void);
VIEWLOOM_EXPORT uint8_t* vlm_screen_str_buf_ptr(void);
VIEWLOOM_EXPORT int32_t vlm_get_cursor_screen_point(double device_pixel_ratio);
VIEWLOOM_EXPORT int32_t vlm_get_all_displays(void);
VIEWLOOM_EXPORT int32_t vlm_get_primary_display(void);
}
