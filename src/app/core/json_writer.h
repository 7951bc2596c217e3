#pragma once
// JSON whose member order is kept: files and wire lines whose order or
// indentation is fixed are written from a JsonNode, and the few files whose
// order is read back are parsed into one. QJsonObject sorts its keys, so it is
// used only where order does not matter.
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

class JsonNode {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  using Member = QPair<QString, JsonNode>;

  JsonNode() = default;  // null
  JsonNode(std::nullptr_t) {}
  JsonNode(bool b) : type_(Type::Bool), bool_(b) {}
  JsonNode(int n) : type_(Type::Number), number_(n), integral_(true), int_(n) {}
  JsonNode(qint64 n) : type_(Type::Number), number_(double(n)), integral_(true), int_(n) {}
  JsonNode(double d) : type_(Type::Number), number_(d) {}
  JsonNode(const QString& s) : type_(Type::String), string_(s) {}
  JsonNode(const char* s) : type_(Type::String), string_(QString::fromUtf8(s)) {}

  static JsonNode array(QList<JsonNode> items = {});
  static JsonNode object(QList<Member> members = {});
  static JsonNode fromJson(const QJsonValue& v);  // object members in QJsonObject's (sorted) order

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::Null; }
  bool isObject() const { return type_ == Type::Object; }
  bool isArray() const { return type_ == Type::Array; }
  bool isString() const { return type_ == Type::String; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isBool() const { return type_ == Type::Bool; }

  bool toBool(bool fallback = false) const { return type_ == Type::Bool ? bool_ : fallback; }
  double toDouble(double fallback = 0) const { return type_ == Type::Number ? number_ : fallback; }
  qint64 toInteger(qint64 fallback = 0) const;
  QString toString(const QString& fallback = {}) const { return type_ == Type::String ? string_ : fallback; }

  // Arrays.
  const QList<JsonNode>& items() const { return items_; }
  void append(JsonNode v) { items_.append(std::move(v)); }
  // Objects: members in order; set() replaces in place or appends.
  const QList<Member>& members() const { return members_; }
  void set(const QString& key, JsonNode v);
  bool contains(const QString& key) const;
  const JsonNode& operator[](const QString& key) const;  // null when absent
  void remove(const QString& key);
  int size() const { return type_ == Type::Array ? int(items_.size()) : int(members_.size()); }

  QJsonValue toJson() const;
  bool operator==(const JsonNode& o) const;

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  double number_ = 0;
  bool integral_ = false;
  qint64 int_ = 0;
  QString string_;
  QList<JsonNode> items_;
  QList<Member> members_;
};

struct JsonWriteOptions {
  int indent = 0;  // 0: compact, one line; N: N blanks per level, one member per line
};

// Writes `v` as JSON text (UTF-8 when converted; non-ASCII characters unescaped).
QString writeJson(const JsonNode& v, JsonWriteOptions options = {});
// Writes `v` with every character above U+007F escaped as \uXXXX.
QString writeJsonAscii(const JsonNode& v, JsonWriteOptions options = {});
// The JSON string literal of `s`, quotes included.
QString jsonQuote(const QString& s, bool asciiOnly = false);

// Parses strict JSON keeping member order; nullopt on any error.
std::optional<JsonNode> parseJsonOrdered(const QString& text, QString* error = nullptr);
