#pragma once
// The C interface of the viewloom_plugin library as the package binds it by
// name. The library includes this header too, so a signature that drifts on
// either side fails to compile instead of misbehaving at run time.
#include <cstdint>

namespace viewloom::abi {

using EventCallback = void (*)(const char* eventName, int64_t viewId, int64_t extra);
using ScreenEventCallback = void (*)(const char* event);

using RectBufPtrFn = double* (*)();
using StrBufPtrFn = uint8_t* (*)();
using CreateWindowFn = int64_t (*)(int64_t parentId, double width, double height, int32_t kind, int32_t hasPosition,
                                   double x, double y, int64_t token);
using ViewBoolFn = int32_t (*)(int64_t viewId);
using ViewFn = void (*)(int64_t viewId);
using ViewFlagFn = void (*)(int64_t viewId, int32_t on);
using ViewFlag2Fn = void (*)(int64_t viewId, int32_t a, int32_t b);
using ViewFlag3Fn = void (*)(int64_t viewId, int32_t a, int32_t b, int32_t c);
using ViewColorFn = void (*)(int64_t viewId, int32_t a, int32_t r, int32_t g, int32_t b);
using ViewRectFn = void (*)(int64_t viewId, double x, double y, double width, double height);
using ViewPairFn = void (*)(int64_t viewId, double a, double b);
using ViewDoubleFn = void (*)(int64_t viewId, double value);
using ReplyTerminateFn = void (*)(int32_t allow);
using SetEventCallbackFn = void (*)(EventCallback callback);
using GenerationFn = int64_t (*)();
using DetachFn = void (*)(void* token);
using SetScreenEventCallbackFn = void (*)(ScreenEventCallback callback);
using CursorPointFn = int32_t (*)(double devicePixelRatio);
using DisplaysFn = int32_t (*)();

inline constexpr int kStrBufSize = 16384;
inline constexpr int kMaxTextBytes = 8191;

}  // namespace viewloom::abi
