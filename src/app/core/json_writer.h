#pragma once
// JSON whose member order is kept: files and wire lines whose order or
// indentation is fixed are written from a JsonNode, and the few files whose
// order is read back are parsed into one. QJsonObject sorts its keys, so it is
// used only where order does not matter.
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSharedDataPointer>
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
  JsonNode(int n) : type_(Type::Number), integral_(true), int_(n) {}
  JsonNode(qint64 n) : type_(Type::Number), integral_(true), int_(n) {}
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
  // A number held as a 64-bit integer (written without a fraction or exponent).
  bool isInteger() const { return type_ == Type::Number && integral_; }

  bool toBool(bool fallback = false) const { return type_ == Type::Bool ? bool_ : fallback; }
  double toDouble(double fallback = 0) const {
    return type_ == Type::Number ? (integral_ ? double(int_) : number_) : fallback;
  }
  qint64 toInteger(qint64 fallback = 0) const;
  QString toString(const QString& fallback = {}) const { return type_ == Type::String ? string_ : fallback; }
  // The text of a string, without a copy (empty for any other type).
  const QString& string() const { return string_; }

  // Arrays.
  const QList<JsonNode>& items() const;
  void append(JsonNode v);
  // Objects: members in order; set() replaces in place or appends. A name
  // given twice in object() is looked up and replaced at its first place.
  const QList<Member>& members() const;
  void set(const QString& key, JsonNode v);
  bool contains(const QString& key) const;
  const JsonNode& operator[](const QString& key) const;  // null when absent
  void remove(const QString& key);
  int size() const;

  QJsonValue toJson() const;
  bool operator==(const JsonNode& o) const;

 private:
  // Kept small, a million-member file is a million of these: the containers
  // of arrays and objects live behind one shared pointer (copy on write, as
  // QList is), and a number is either integral or not.
  struct Data;
  Type type_ = Type::Null;
  bool bool_ = false;
  bool integral_ = false;
  union {
    double number_ = 0;
    qint64 int_;
  };
  QString string_;
  QSharedDataPointer<Data> d_;

  // Once an object has kIndexFrom members (none below), Data holds the
  // position + 1 of each name by the name's hash, so that lookups in large
  // objects do not scan them; keyed by the number, a probe never reads a name.
  // A name whose hash another name holds already is kept in `collisions`.
  static constexpr qsizetype kIndexFrom = 16;

  const Data& cd() const;
  Data& d();  // made when missing, detached when shared
  qsizetype indexOf(const QString& key) const;
  // The index slot of `key`, made (holding 0) when the name is new.
  qsizetype& slotOf(const QString& key);
  void reindex();
  // Indexes members appended by the parser, folding repeated names.
  void foldRepeatedNames();
  friend class JsonParser;
};
// Every member is relocatable, so large lists of nodes grow by realloc
// instead of moving node by node.
Q_DECLARE_TYPEINFO(JsonNode, Q_RELOCATABLE_TYPE);

struct JsonNode::Data : QSharedData {
  QList<JsonNode> items;
  QList<Member> members;
  QHash<size_t, qsizetype> index;
  QHash<QString, qsizetype> collisions;
};

struct JsonWriteOptions {
  int indent = 0;  // 0: compact, one line; N: N blanks per level, one member per line
  // A floating-point number with a whole value keeps a decimal point ("0.0"),
  // for files whose readers tell integers from floats.
  bool pointInFloats = false;
};

// Writes `v` as JSON text (UTF-8 when converted; non-ASCII characters unescaped).
QString writeJson(const JsonNode& v, JsonWriteOptions options = {});
// Writes `v` with every character above U+007F escaped as \uXXXX.
QString writeJsonAscii(const JsonNode& v, JsonWriteOptions options = {});
// The JSON string literal of `s`, quotes included.
QString jsonQuote(const QString& s, bool asciiOnly = false);

// Parses strict JSON keeping member order; nullopt on any error.
std::optional<JsonNode> parseJsonOrdered(const QString& text, QString* error = nullptr);
