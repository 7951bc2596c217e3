// A stand-in for viewloom_plugin that exports only some of its functions and
// records what the package passes, for the binding's tests. Built twice: with
// FAKE_NO_EVENT_CALLBACK it also lacks vlm_set_event_callback.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
alignas(8) double g_rect[8];
alignas(8) double g_screenRect[8];
uint8_t g_str[16384];
uint8_t g_str2[16384];
uint8_t g_screenStr[16384];
std::string g_lastText;
std::string g_lastText2;
int32_t g_color[4];
double g_frame[4];
double g_min[2];
double g_max[2];
// Returned unchanged by vlm_create_window, so a test can put in a negative code to play a failed
// creation; the default of 5 plays a success.
int64_t g_createResult = 5;
int64_t g_token = 0;
void* g_detached = nullptr;
int g_detachCalls = 0;
std::map<std::string, int> g_calls;
void (*g_callback)(const char*, int64_t, int64_t) = nullptr;
std::string g_all, g_primary;

// The search for the zero byte stops at the buffer's size, so an unterminated buffer is read whole
// instead of past its end. Both text buffers passed in have the size of g_str, which the bound
// relies on.
std::string text(const uint8_t* b) {
  const void* end = std::memchr(b, 0, sizeof g_str);
  return std::string(reinterpret_cast<const char*>(b), end ? static_cast<const uint8_t*>(end) - b : sizeof g_str);
}
void count(const char* name) { ++g_calls[name]; }
}  // namespace

EXPORT double* vlm_rect_buf_ptr() { return g_rect; }
EXPORT uint8_t* vlm_str_buf_ptr() { return g_str; }
EXPORT uint8_t* vlm_str_buf2_ptr() { return g_str2; }
// The arguments are ignored; what the tests look at is the pair of text buffers, copied at the
// call because later calls write over them.
EXPORT int64_t vlm_create_window(int64_t, double, double, int32_t, int32_t, double, double, int64_t) {
  count("vlm_create_window");
  g_lastText = text(g_str);
  g_lastText2 = text(g_str2);
  return g_createResult;
}
int32_t g_exists = 1;
EXPORT int32_t vlm_check_exist(int64_t) { return g_exists; }
EXPORT void fake_set_exists(int32_t e) { g_exists = e; }
EXPORT void vlm_set_title(int64_t) {
  count("vlm_set_title");
  g_lastText = text(g_str);
}
// Alpha comes first here, and g_color keeps that order, so readers find a, r, g, b at 0 to 3.
EXPORT void vlm_set_background_color(int64_t, int32_t a, int32_t r, int32_t g, int32_t b) {
  count("vlm_set_background_color");
  g_color[0] = a;
  g_color[1] = r;
  g_color[2] = g;
  g_color[3] = b;
}
// The frame and both size getters answer through the same g_rect, so a caller has to read its
// result before it asks for the next.
EXPORT void vlm_get_frame(int64_t) {
  count("vlm_get_frame");
  std::memcpy(g_rect, g_frame, sizeof g_frame);
}
EXPORT void vlm_set_frame(int64_t, double, double, double, double) { count("vlm_set_frame"); }
// Writes two slots only; slots 2 and 3 keep the width and height of the last frame read.
EXPORT void vlm_get_min_size(int64_t) {
  count("vlm_get_min_size");
  g_rect[0] = g_min[0];
  g_rect[1] = g_min[1];
}
EXPORT void vlm_get_max_size(int64_t) {
  count("vlm_get_max_size");
  g_rect[0] = g_max[0];
  g_rect[1] = g_max[1];
}
EXPORT int32_t vlm_is_maximized(int64_t) {
  count("vlm_is_maximized");
  return 1;
}
EXPORT void vlm_focus(int64_t) { count("vlm_focus"); }
#ifndef FAKE_NO_EVENT_CALLBACK
EXPORT void vlm_set_event_callback(void (*cb)(const char*, int64_t, int64_t)) {
  count("vlm_set_event_callback");
  g_callback = cb;
}
#endif
// Without a callback the answer is 0 whatever token is set, so a token shows only while a handler
// is registered.
EXPORT int64_t vlm_event_callback_generation() { return g_callback ? g_token : 0; }
// Only records the call: g_callback stays as it is.
EXPORT void vlm_detach_app_callbacks(void* token) {
  ++g_detachCalls;
  g_detached = token;
}
EXPORT void vlm_set_screen_event_callback(void (*)(const char*)) {}
EXPORT double* vlm_screen_rect_buf_ptr() { return g_screenRect; }
EXPORT uint8_t* vlm_screen_str_buf_ptr() { return g_screenStr; }
// The return value says whether there is an answer; the text itself goes to the screen buffer. The
// extra byte copied is the terminating zero, so the text may be at most 16383 bytes long.
EXPORT int32_t vlm_get_all_displays() {
  if (g_all.empty()) return 0;
  std::memcpy(g_screenStr, g_all.c_str(), g_all.size() + 1);
  return 1;
}
EXPORT int32_t vlm_get_primary_display() {
  if (g_primary.empty()) return 0;
  std::memcpy(g_screenStr, g_primary.c_str(), g_primary.size() + 1);
  return 1;
}

// ---- controls for the tests ----
EXPORT void fake_reset() {
  // The callback, the last colour and the shared buffers are not reset, so they carry over from
  // one test to the next in the same process.
  g_calls.clear();
  g_lastText.clear();
  g_lastText2.clear();
  std::memset(g_frame, 0, sizeof g_frame);
  std::memset(g_min, 0, sizeof g_min);
  std::memset(g_max, 0, sizeof g_max);
  g_createResult = 5;
  g_exists = 1;
  g_token = 0;
  g_detached = nullptr;
  g_detachCalls = 0;
  g_all.clear();
  g_primary.clear();
}
// A name that was never counted gives 0, since the map inserts a zero for it.
EXPORT int fake_calls(const char* name) { return g_calls[name]; }
EXPORT const char* fake_last_text(int* length) {
  *length = static_cast<int>(g_lastText.size());
  // Points into g_lastText, so it holds only until the next title, creation or reset; callers copy
  // it at once.
  return g_lastText.data();
}
EXPORT const char* fake_last_text2() { return g_lastText2.c_str(); }
EXPORT const uint8_t* fake_str_buf() { return g_str; }
EXPORT const int32_t* fake_last_color() { return g_color; }
EXPORT void fake_set_frame(double x, double y, double w, double h) {
  g_frame[0] = x;
  g_frame[1] = y;
  g_frame[2] = w;
  g_frame[3] = h;
}
EXPORT void fake_set_min(double w, double h) {
  g_min[0] = w;
  g_min[1] = h;
}
EXPORT void fake_set_max(double w, double h) {
  g_max[0] = w;
  g_max[1] = h;
}
EXPORT void fake_set_create_result(int64_t r) { g_createResult = r; }
EXPORT void fake_set_token(int64_t t) { g_token = t; }
EXPORT int fake_detach_calls() { return g_detachCalls; }
EXPORT void* fake_detached_token() { return g_detached; }
// The result tells a test whether a callback was registered at all. The name is passed on as it
// is, null included, so that the bridge's handling of null can be tested.
EXPORT int fake_fire(const char* name, int64_t view, int64_t extra) {
  if (!g_callback) return 0;
  g_callback(name, view, extra);
  return 1;
}
// Null counts as empty text, which makes the matching display function return 0.
EXPORT void fake_set_displays(const char* all, const char* primary) {
  g_all = all ? all : "";
  g_primary = primary ? primary : "";
}
