#pragma once
// A value derived from another observable value; follows it until disposed.
#include <QPointer>
#include <functional>

#include "viewloom/utils/value_notifier.h"

namespace viewloom {

template <typename S, typename T>
class MappedValueNotifier : public ValueNotifier<T> {
 public:
  MappedValueNotifier(ValueNotifier<S>* source, std::function<T(const S&)> map)
      : ValueNotifier<T>(map(source->value())), source_(source), map_(std::move(map)) {
    connection_ = QObject::connect(source, &ValueNotifierBase::changed, this, [this] { sync(); });
  }
  void sync() {
    if (source_) this->setValue(map_(source_->value()));
  }
  // Stops following the source, then goes away.
  void dispose() {
    QObject::disconnect(connection_);
    this->deleteLater();
  }

 private:
  QPointer<ValueNotifier<S>> source_;
  std::function<T(const S&)> map_;
  QMetaObject::Connection connection_;
};

}  // namespace viewloom
