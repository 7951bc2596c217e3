#pragma once
// An observable value: changed() fires when a different value is set.
#include <QObject>

namespace viewloom {

class ValueNotifierBase : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void changed();
};

template <typename T>
class ValueNotifier : public ValueNotifierBase {
 public:
  explicit ValueNotifier(T value = {}) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  void setValue(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    emit changed();
  }

 private:
  T value_;
};

}  // namespace viewloom
