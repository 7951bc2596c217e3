#pragma once
// Access to the controls of the fake native library used by the binding tests.
#include <QLibrary>
#include <QString>
#include <cstdint>

struct FakeLibrary {
  QLibrary lib{QStringLiteral(VIEWLOOM_FAKE_PATH)};
  FakeLibrary() {
    lib.load();
    call<void (*)()>("fake_reset")();
  }
  template <typename F>
  F call(const char* name) {
    auto f = reinterpret_cast<F>(lib.resolve(name));
    if (!f) qFatal("fake library lacks %s", name);
    return f;
  }
  int calls(const char* fn) { return call<int (*)(const char*)>("fake_calls")(fn); }
  QByteArray lastText() {
    int n = 0;
    const char* p = call<const char* (*)(int*)>("fake_last_text")(&n);
    return QByteArray(p, n);
  }
};
