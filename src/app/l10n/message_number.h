#pragma once
// A number argument of a message. Integers are written in decimal digits; a
// floating-point value (a JSON number written with a fraction or an exponent)
// in its shortest round-trip form, always with a point or an exponent, so
// 2.0 stays "2.0" and 1e3 reads "1000.0".
#include <QString>
#include <QtGlobal>
#include <concepts>
#include <type_traits>

QString formatShortestDouble(double value);

class MessageNumber {
 public:
  template <std::integral T>
  requires(!std::is_same_v<T, bool>)
      MessageNumber(T value) {  // NOLINT: implicit on purpose, callers pass plain numbers
    if constexpr (std::is_signed_v<T>)
      text_ = QString::number(static_cast<qint64>(value));
    else
      text_ = QString::number(static_cast<quint64>(value));
  }
  MessageNumber(double value) : text_(formatShortestDouble(value)) {}  // NOLINT

  const QString& text() const { return text_; }

 private:
  QString text_;
};
