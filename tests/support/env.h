#pragma once
// Environment variables set for one scope of a test and restored on every way
// out of it, an early return or a failed assertion included.
#include <QByteArray>
#include <optional>
#include <utility>
#include <vector>

namespace testing_support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Each pair sets a variable; a pair with std::nullopt unsets it.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<QByteArray>>> values) {
    for (const auto& [name, value] : values) set(name, value);
  }
  ScopedEnv(const char* name, const std::optional<QByteArray>& value) { set(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  ScopedEnv& set(const char* name, const std::optional<QByteArray>& value) {
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    apply(name, value);
    return *this;
  }

 private:
  static void apply(const char* name, const std::optional<QByteArray>& value) {
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

}  // namespace testing_support
