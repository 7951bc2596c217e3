#pragma once
// A tolerant JSON (and JSON with comments) reader for documents the editor
// holds: it never gives up, keeps the range of every value, key and container
// in UTF-16 code units, repairs what it can and records each problem.
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "core/json_writer.h"

namespace json {

enum class Kind : quint8 { Object, Array, String, Number, Boolean, Null };

struct Property;

// None, a string's decoded text, an integer, a double or a boolean.
using Scalar = std::variant<std::monostate, QString, qint64, double, bool>;

// Kept small: a large file is millions of these. Offsets are 32 bits, which
// holds any text the editor opens.
struct Node {
  Scalar value;
  const Node* parent = nullptr;
  const Property* property = nullptr;  // none for array items and the root
  qint32 offset = 0;
  qint32 length = 0;
  Kind kind = Kind::Null;
  bool malformed = false;  // an unclosed string, or a word taken as a string
  bool closed = true;      // false for an object or array without its bracket
  quint32 index = 0;       // the node's place in the order read, below Document::nodeCount

  qsizetype end() const { return qsizetype(offset) + length; }
  // Both point into storage the document owns; empty for other kinds.
  std::span<const Property* const> properties() const {
    if (kind != Kind::Object || count_ == 0) return {};
    return {static_cast<const Property* const*>(members_), count_};
  }
  std::span<const Node* const> children() const {
    if (kind != Kind::Array || count_ == 0) return {};
    return {static_cast<const Node* const*>(members_), count_};
  }
  const Property* propertyNamed(const QString& name) const;
  // An object where some key is written twice. Found when first asked, so
  // reading a file costs nothing for it; safe to ask from several threads.
  bool repeatsKeys() const;
  // The plain value of the subtree; a repeated key keeps its first place and
  // takes the later value.
  ::JsonNode toValue() const;

 private:
  friend class Parser;
  // The properties of an object or the items of an array.
  const void* members_ = nullptr;
  quint32 count_ = 0;
  // Not asked yet, no repeated key, or one.
  mutable std::atomic<quint8> repeats_{0};
};

struct Property {
  const Node* key = nullptr;
  const Node* owner = nullptr;
  std::optional<qint32> colon;
  const Node* value = nullptr;
};

struct SyntaxError {
  qsizetype offset = 0;
  qsizetype length = 0;
  QString message;
  bool warning = false;

  bool operator==(const SyntaxError&) const = default;
};

// Containers nested deeper than this are recorded as one error and their
// content is passed over, so no walk of the tree can exhaust the stack.
inline constexpr int kMaxDepth = 1000;

class Document {
 public:
  // Never fails: every problem becomes a SyntaxError.
  static Document parse(const QString& text);

  // Out of line: moving needs the whole Data where its deleter is made.
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const QString& text() const;
  const Node* root() const;
  const QList<SyntaxError>& errors() const;
  // Every node of the tree: values, keys and containers.
  qsizetype nodeCount() const;
  // The "$schema" value of a root object, when it is a string.
  std::optional<QString> schemaReference() const;
  // The deepest node at `offset`; between touching neighbours the later one.
  const Node* nodeAt(qsizetype offset, bool inclusiveEnd = true) const;

 private:
  struct Data;
  explicit Document(std::unique_ptr<Data> d);
  std::unique_ptr<Data> d_;
  friend class Parser;
};

}  // namespace json
