#pragma once
// Readable values in assertion messages: Qt strings as text, and the project's
// enums by the name of their enumerator instead of GoogleTest's raw bytes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>

namespace testing_support {
namespace detail {

// GCC spells a template's value argument in __PRETTY_FUNCTION__: "Kind::name"
// for an enumerator, "(Kind)7" for a value with none.
inline std::string_view argumentOf(std::string_view pretty, std::string_view lead) {
  const auto from = pretty.find(lead);
  if (from == std::string_view::npos) return {};
  pretty.remove_prefix(from + lead.size());
  return pretty.substr(0, pretty.find_first_of(";]"));
}

template <auto V>
std::string_view enumeratorName() {
  const std::string_view s = argumentOf(__PRETTY_FUNCTION__, "V = ");
  return s.starts_with('(') ? std::string_view() : s;
}

template <typename T>
std::string_view typeName() {
  return argumentOf(__PRETTY_FUNCTION__, "T = ");
}

template <typename E, int... I>
std::string_view enumeratorName(E value, std::integer_sequence<int, I...>) {
  std::string_view out;
  ((static_cast<int>(value) == I ? (out = enumeratorName<static_cast<E>(I)>(), true) : false) || ...);
  return out;
}

}  // namespace detail

// Enumerators from 0 to 63 print by name; others as Type(value).
template <typename E>
requires std::is_enum_v<E>
void PrintTo(const E& value, std::ostream* os) {
  const std::string_view name = detail::enumeratorName(value, std::make_integer_sequence<int, 64>());
  if (!name.empty()) {
    *os << name;
    return;
  }
  *os << detail::typeName<E>() << '(' << static_cast<long long>(value) << ')';
}

}  // namespace testing_support

// GoogleTest finds PrintTo next to the printed type: the app's types live in
// the global namespace, the packages' in their own.
using testing_support::PrintTo;
namespace viewloom {
using testing_support::PrintTo;
}
namespace ptyweave {
using testing_support::PrintTo;
}

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"';
  for (const char c : bytes) {
    if (c >= ' ' && c <= '~' && c != '\\' && c != '"')
      *os << c;
    else
      *os << "\\x"
          << "0123456789abcdef"[(c >> 4) & 0xf] << "0123456789abcdef"[c & 0xf];
  }
  *os << '"';
}
