#pragma once
// Reading the message data files in the tests, and an independent renderer of
// their values, to hold the generated catalogue against.
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "core/json_writer.h"
#include "l10n/l10n.h"
#include "l10n/message_number.h"
#include "support/print.h"

// QStrings streamed into test failure messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace l10n_test {

inline QString dataDir() { return QStringLiteral(VELMORA_SOURCE_DIR "/src/app/l10n/data/"); }

inline std::optional<JsonNode> readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return parseJsonOrdered(QString::fromUtf8(f.readAll()));
}

struct Arg {
  QString name;
  QString kind;  // text, number, count
};

struct MessageSpec {
  QString id;
  QString area;
  std::vector<Arg> args;
  JsonNode text;          // the reference English value
  JsonNode platformText;  // null unless the shipped English differs
  QMap<QString, QString> fixed;
  bool further = false;
};

inline const std::vector<MessageSpec>& messageSpecs() {
  static const std::vector<MessageSpec> specs = [] {
    std::vector<MessageSpec> out;
    const auto doc = readJson(dataDir() + "messages.json");
    if (!doc) return out;
    for (const JsonNode& m : (*doc)["messages"].items()) {
      MessageSpec s;
      s.id = m["id"].toString();
      s.area = m["area"].toString();
      for (const JsonNode& a : m["args"].items())
        s.args.push_back({a["name"].toString(), a["kind"].toString()});
      s.text = m["text"];
      s.platformText = m["platformText"];
      for (const auto& [k, v] : m["fixed"].members()) s.fixed.insert(k, v.toString());
      s.further = m["further"].toBool();
      out.push_back(std::move(s));
    }
    return out;
  }();
  return specs;
}

// The arguments handed to a member function, by position.
class MessageArgs {
 public:
  std::vector<QString> texts;
  std::vector<qint64> numbers;
  QString text(int i) const { return texts[size_t(i)]; }
  MessageNumber number(int i) const { return MessageNumber(numbers[size_t(i)]); }
  qint64 count(int i) const { return numbers[size_t(i)]; }
};

using MemberCall = std::function<QString(const AppLocalizations&, const MessageArgs&)>;

struct MemberEntry {
  const char* id;
  MemberCall call;
};

// Every member function of the catalogue, generated with it.
inline const std::vector<MemberEntry>& memberCalls() {
  static const std::vector<MemberEntry> calls = {
#include "l10n/gen/member_calls.inc"
  };
  return calls;
}

// The placeholders {name} of a text.
inline QStringList placeholdersOf(const QString& text) {
  static const QRegularExpression re(QStringLiteral("\\{(\\w+)\\}"));
  QStringList out;
  for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(1);
  return out;
}

// All texts of a value: the string, or every literal segment and plural form.
inline QStringList textsOf(const JsonNode& value) {
  if (value.isString()) return {value.toString()};
  QStringList out;
  for (const JsonNode& seg : value.items()) {
    if (seg.isString())
      out << seg.toString();
    else
      for (const auto& [k, v] : seg.members())
        if (k != QLatin1String("plural")) out << v.toString();
  }
  return out;
}

// Renders a data value the way the catalogue must: arguments (by name) in
// place of their marks, fixed values for the others, the plural form by the
// language's category or else "other".
inline QString renderValue(const JsonNode& value, const MessageSpec& def, const MessageArgs& args,
                           const QString& language) {
  const auto fill = [&](QString text) {
    for (size_t i = 0; i < def.args.size(); ++i) {
      const Arg& a = def.args[i];
      const QString shown =
          a.kind == QLatin1String("text") ? args.texts[i] : QString::number(args.numbers[i]);
      text.replace(QLatin1Char('{') + a.name + QLatin1Char('}'), shown);
    }
    for (auto it = def.fixed.begin(); it != def.fixed.end(); ++it)
      text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    return text;
  };
  if (value.isString()) return fill(value.toString());
  QString out;
  for (const JsonNode& seg : value.items()) {
    if (seg.isString()) {
      out += fill(seg.toString());
      continue;
    }
    const QString name = seg["plural"].toString();
    qint64 n = 0;
    for (size_t i = 0; i < def.args.size(); ++i)
      if (def.args[i].name == name) n = args.numbers[i];
    const QString category = pluralCategory(language, n);
    out += fill(seg.contains(category) ? seg[category].toString() : seg["other"].toString());
  }
  return out;
}

}  // namespace l10n_test
