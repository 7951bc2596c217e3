/*
 * Checks a parsed JSON document against a JSON Schema and answers which schema maps met which
 * node. Schema::check starts a Checker at both roots; validate calls apply for each map, and apply
 * calls validate again for references, combinations, items and properties, while one Result
 * gathers problems and match counts. What a map says is read once into a MapKeywords and cached in
 * Schema::Impl, whose caches hold pointers into the schema tree, so that tree must stay in place.
 * The later methods (resolve, flatten, itemSchemas, propertySchemas) ask the same caches without a
 * full check.
 */
#include "json/json_schema.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "grammar/regex_compat.h"
#include "l10n/l10n.h"

namespace json {

namespace {

// Depth here counts steps, not document nesting: a reference, an alternative, an item and a
// property each add one. It is also what ends a reference that leads back to itself on the same
// node: that makes 65 applications, at depths 0 to 64, and then stops.
constexpr int kMaxCheckDepth = 64;
// Bounds a chain of maps that hold nothing but a reference, which could otherwise run in a circle
// for ever.
constexpr int kMaxResolveHops = 32;
constexpr int kMaxFlattenDepth = 25;
// Applications of schema maps one check may make: plenty for any schema that
// applies a few maps per node, while references that meet the same node on
// every path stop instead of running for ever.
constexpr qint64 kApplicationsPerNode = 100;
// For a document of 10,000 nodes the two constants give 100 * 10,000 + 1,000,000 = 2,000,000
// applications before the check stops.
constexpr qint64 kApplicationsBase = 1'000'000;
// Past this much work, applications are remembered.
constexpr qint64 kRememberPerNode = 16;
// With 10,000 nodes, remembering starts after 16 * 10,000 + 250,000 = 410,000 applications. Below
// that the table would cost more than it saves, so a usual check never touches it.
constexpr qint64 kRememberBase = 250'000;
const QString kTooMuchWork = QStringLiteral(
    "This schema takes more work to check than a check may do, so the document was not checked against it.");

// The values index MapKeywords::of, so kKeywordCount must stay last. A new keyword also needs its
// line in keywordIds and, when it belongs to a group of steps, a place in the matching flag in
// readKeywords; without that, apply skips the whole group for a map that holds nothing else of it.
enum Keyword {
  kRef,
  kType,
  kAllOf,
  kNot,
  kAnyOf,
  kOneOf,
  kIf,
  kThen,
  kElse,
  kEnum,
  kConst,
  kDeprecationMessage,
  kMarkdownDeprecationMessage,
  kDeprecated,
  kErrorMessage,
  kPatternErrorMessage,
  kMinimum,
  kMaximum,
  kExclusiveMinimum,
  kExclusiveMaximum,
  kMultipleOf,
  kMinLength,
  kMaxLength,
  kPattern,
  kPrefixItems,
  kItems,
  kAdditionalItems,
  kContains,
  kMinItems,
  kMaxItems,
  kUniqueItems,
  kProperties,
  kPatternProperties,
  kAdditionalProperties,
  kUnevaluatedProperties,
  kPropertyNames,
  kRequired,
  kMinProperties,
  kMaxProperties,
  kDependentRequired,
  kDependencies,
  kKeywordCount
};

// Built at the first call and shared by all schemas. A member whose name is not found here is
// passed over by readKeywords, so unknown keywords have no effect.
const QHash<QString, int>& keywordIds() {
  static const QHash<QString, int> ids = {
      {"$ref", kRef},
      {"type", kType},
      {"allOf", kAllOf},
      {"not", kNot},
      {"anyOf", kAnyOf},
      {"oneOf", kOneOf},
      {"if", kIf},
      {"then", kThen},
      {"else", kElse},
      {"enum", kEnum},
      {"const", kConst},
      {"deprecationMessage", kDeprecationMessage},
      {"markdownDeprecationMessage", kMarkdownDeprecationMessage},
      {"deprecated", kDeprecated},
      {"errorMessage", kErrorMessage},
      {"patternErrorMessage", kPatternErrorMessage},
      {"minimum", kMinimum},
      {"maximum", kMaximum},
      {"exclusiveMinimum", kExclusiveMinimum},
      {"exclusiveMaximum", kExclusiveMaximum},
      {"multipleOf", kMultipleOf},
      {"minLength", kMinLength},
      {"maxLength", kMaxLength},
      {"pattern", kPattern},
      {"prefixItems", kPrefixItems},
      {"items", kItems},
      {"additionalItems", kAdditionalItems},
      {"contains", kContains},
      {"minItems", kMinItems},
      {"maxItems", kMaxItems},
      {"uniqueItems", kUniqueItems},
      {"properties", kProperties},
      {"patternProperties", kPatternProperties},
      {"additionalProperties", kAdditionalProperties},
      {"unevaluatedProperties", kUnevaluatedProperties},
      {"propertyNames", kPropertyNames},
      {"required", kRequired},
      {"minProperties", kMinProperties},
      {"maxProperties", kMaxProperties},
      {"dependentRequired", kDependentRequired},
      {"dependencies", kDependencies},
  };
  return ids;
}

// A pattern of a schema, compiled once per text; none when it cannot be.
using Pattern = std::shared_ptr<const EcmaPattern>;

// True when the pattern finds the text; a pattern that cannot compile or that
// gives up counts as a match, as a schema fault must never reject a value.
bool patternAccepts(const Pattern& pattern, const QString& text) {
  return !pattern || pattern->search(text) != EcmaPattern::Verdict::NoMatch;
}

}  // namespace

// "properties" of a map by name, in an open table: the map itself is
// searched member by member.
class DeclaredTable {
 public:
  // The slots keep pointers to the names and schemas inside `properties`, so that map has to
  // outlive the table and must not change after this call.
  void build(const ::JsonNode& properties) {
    // The size is a power of two, as the masks below need, and at least twice the number of
    // members. For 5 members it goes 4, 8, 16. The free slots this leaves are what ends a search
    // for a name that is absent.
    size_t size = 4;
    while (size < size_t(properties.size()) * 2) size *= 2;
    slots_.assign(size, {});
    for (const auto& member : properties.members()) {
      size_t i = slotOf(hashOf(member.first));
      while (slots_[i].schema) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = {hashOf(member.first), &member.first, &member.second};
    }
  }
  // `hash` must come from hashOf for the same name. Probing starts at the slot of the hash and
  // walks on, wrapping at the end, until the name or a free slot turns up; a table that was never
  // built has no slots and finds nothing.
  const ::JsonNode* find(const QString& name, size_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slotOf(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (!slot.schema) return nullptr;
      // The stored hash and the length are compared first, so the characters are read for hardly
      // any slot but the right one.
      if (slot.hash == hash && slot.name->size() == name.size() &&
          std::memcmp(name.constData(), slot.name->constData(), size_t(name.size()) * sizeof(QChar)) == 0)
        return slot.schema;
    }
  }
  // Keys are short, and qHash's seeded hash costs several times as much on them.
  static size_t hashOf(const QString& name) {
    // Starting from the length sets apart names that differ in size, and each UTF-16 unit is then
    // mixed in by xor and multiply. The seed is fixed, so this suits the lookup here and is not a
    // replacement for qHash elsewhere.
    size_t h = size_t(name.size());
    for (const QChar c : name) h = (h ^ c.unicode()) * 0x100000001B3ull;
    // Folds high bits into the low ones, as the multiplications carry changes upwards only.
    return h ^ (h >> 29);
  }

 private:
  // A null schema marks a free slot.
  struct Slot {
    size_t hash = 0;
    const QString* name = nullptr;
    const ::JsonNode* schema = nullptr;
  };
  // The mask works because the number of slots is a power of two; it would skip slots with any
  // other size.
  size_t slotOf(size_t hash) const { return size_t(hash * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1); }
  std::vector<Slot> slots_;
};

// What the check reads of one schema map, gathered once per map.
struct MapKeywords {
  // One place per Keyword, null where the map lacks it. The pointers lead into the schema tree,
  // and the value may be of any JSON type, which is why the typed getters below exist.
  const ::JsonNode* of[kKeywordCount] = {};
  // Where "$ref" leads. Null when there is no reference, when it is not a text and when nothing is
  // found for it; apply then goes on with the map's other keywords.
  const ::JsonNode* refTarget = nullptr;
  // The words of "type" as written, kept for messages. Empty when the keyword is absent or holds
  // no text, and then apply makes no type check.
  QStringList types;
  // The kinds "type" accepts, by bit (see kindBit); any unknown word accepts all.
  quint32 typeMask = 0;
  // Set whenever "integer" is among the words. With "number" there too, the bit in typeMask
  // already accepts the node, so this flag no longer decides anything.
  bool wholeNumber = false;  // "integer" without "number"
  // Null both without a "pattern" and when it did not compile, so checkString asks for the
  // keyword's text to tell the two apart.
  Pattern pattern;
  // In the order of the schema, each with the schema it leads to. A name may match several of
  // them, and the check applies them all.
  std::vector<std::pair<Pattern, const ::JsonNode*>> patternProperties;
  DeclaredTable declared;  // "properties"
  // Which groups of steps have anything to do, so that a map skips the rest
  // at once: most maps hold a few keywords of the forty read.
  bool combines = false;    // allOf, not, anyOf, oneOf, if
  bool values = false;      // enum, const
  bool deprecates = false;  // the deprecation keywords
  bool stringRules = false;
  bool numberRules = false;
  bool arrayRules = false;
  bool objectRules = false;
  // Counts cut to whole numbers; none when the keyword is absent or not a number.
  std::optional<qint64> minLength, maxLength, minItems, maxItems, minProperties, maxProperties;
  QStringList required;  // items that are not texts by their text form

  const ::JsonNode* get(int keyword) const { return of[keyword]; }
  // A text keyword: anything but a text counts as absent.
  const QString* text(int keyword) const {
    const ::JsonNode* v = of[keyword];
    return v && v->isString() ? &v->string() : nullptr;
  }
  // The value when it is an array, else null, so that a keyword of the wrong shape reads as an
  // absent one. The getters for maps and numbers keep the same rule.
  const ::JsonNode* list(int keyword) const {
    const ::JsonNode* v = of[keyword];
    return v && v->isArray() ? v : nullptr;
  }
  const ::JsonNode* map(int keyword) const {
    const ::JsonNode* v = of[keyword];
    return v && v->isObject() ? v : nullptr;
  }
  const ::JsonNode* number(int keyword) const {
    const ::JsonNode* v = of[keyword];
    return v && v->isNumber() ? v : nullptr;
  }
};

namespace {

// Schema maps to what is read of them. Looked up at every application of a
// map, so an open table keyed by address instead of a QHash.
class KeywordTable {
 public:
  // Ends at the first empty slot, which insert guarantees by keeping at least half of the table
  // free.
  const MapKeywords* find(const ::JsonNode* map) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slotOf(map);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == map) return slots_[i].second;
      if (!slots_[i].first) return nullptr;
    }
  }
  // Does not look for an entry that is already there, so it may be called only after find came
  // back empty for this map.
  void insert(const ::JsonNode* map, const MapKeywords* keywords) {
    // Grows before the table would be more than half full: the first entry makes 64 slots, and the
    // 33rd finds 33 * 2 = 66 > 64 and doubles them to 128.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    size_t i = slotOf(map);
    while (slots_[i].first) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {map, keywords};
    ++count_;
  }

 private:
  size_t slotOf(const ::JsonNode* map) const {
    // The low three bits are shifted away because the alignment of nodes makes them carry little.
    // The product's top bits are its best mixed ones, and shift_ leaves just as many as the table
    // needs.
    return size_t((quintptr(map) >> 3) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  // Slots depend on the size, so each entry has to be placed again and cannot be copied over.
  void grow() {
    std::vector<std::pair<const ::JsonNode*, const MapKeywords*>> old(slots_.empty() ? 64
                                                                                     : slots_.size() * 2);
    // After the swap `old` holds the former entries and slots_ the larger, empty table.
    old.swap(slots_);
    // Must be set before the entries go back in, as slotOf uses it. With 64 slots it is 64 - 6 =
    // 58, leaving a slot number of 6 bits.
    shift_ = 64 - std::countr_zero(slots_.size());
    // insert counts each entry again. The doubled table has room for all of them, so these calls
    // never lead back into grow.
    count_ = 0;
    for (const auto& [map, keywords] : old)
      if (map) insert(map, keywords);
  }
  std::vector<std::pair<const ::JsonNode*, const MapKeywords*>> slots_;
  size_t count_ = 0;
  int shift_ = 58;
};

}  // namespace

// The schema tree with what has been worked out about it. The caches are keyed by the address of a
// node, so they hold only while `root` is neither moved nor changed.
struct Schema::Impl {
  ::JsonNode root;
  QString url;
  // The schema's own name without a trailing '#', as idOf gives it. pointer accepts it before the
  // '#' of a reference, beside the url.
  std::optional<QString> rootId;
  // Caches filled as maps are first used; the schema itself never changes.
  mutable KeywordTable keywords;
  // A deque because adding at its end leaves earlier elements where they are; `keywords` and
  // callers keep pointers and references to them, which a growing vector would break.
  mutable std::deque<MapKeywords> keywordStore;
  // References already looked up, with null for those that lead nowhere, so a bad reference costs
  // one search too.
  mutable QHash<QString, const ::JsonNode*> targets;
  // From a map with "$ref" and other members to its merged copy in overlayStore. Giving back the
  // same copy each time lets callers tell maps apart by address.
  mutable QHash<const ::JsonNode*, const ::JsonNode*> overlays;
  mutable std::deque<::JsonNode> overlayStore;

  const MapKeywords& keywordsOf(const ::JsonNode* map) const;
  // The same for what is known to be a map, as the check asks at every step.
  const MapKeywords& keywordsOfMap(const ::JsonNode* map) const {
    if (const MapKeywords* known = keywords.find(map)) return *known;
    return readKeywords(map);
  }
  const MapKeywords& readKeywords(const ::JsonNode* map) const;
  const ::JsonNode* pointer(const QString& reference) const;
  const ::JsonNode* findAnchor(const ::JsonNode& value, const QString& name, int depth) const;
};

namespace {

// Turns the %XX escapes of a reference's fragment into text, or gives none when an escape is
// broken.
std::optional<QString> percentDecoded(const QString& text) {
  if (!text.contains(u'%')) return text;
  // Escapes stand for UTF-8 bytes, not characters, so the bytes are collected first and decoded
  // together: %C3%A9 becomes the one character U+00E9.
  const QByteArray utf8 = text.toUtf8();
  QByteArray bytes;
  bytes.reserve(utf8.size());
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes += utf8[i];
      continue;
    }
    // An escape cut off by the end of the text counts as broken, like one with a digit that is not
    // hexadecimal: both "%4" and "%zz" give none.
    const int high = i + 1 < utf8.size() ? hex(utf8[i + 1]) : -1;
    const int low = i + 2 < utf8.size() ? hex(utf8[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    bytes += char(high * 16 + low);
    // Passes the two digits; the loop itself steps over the percent sign.
    i += 2;
  }
  return QString::fromUtf8(bytes);
}

}  // namespace

const MapKeywords& Schema::Impl::keywordsOf(const ::JsonNode* map) const {
  // Stands in for null and for schemas that are true or false, so callers can ask any schema for
  // its keywords without a test of their own.
  static const MapKeywords none;
  if (!map || !map->isObject()) return none;
  return keywordsOfMap(map);
}

// Reads the map in one pass and stores the result. Everything that depends on the schema alone is
// done here, such as finding the reference's target and compiling patterns, as apply may use the
// same map for thousands of nodes.
const MapKeywords& Schema::Impl::readKeywords(const ::JsonNode* map) const {
  MapKeywords& k = keywordStore.emplace_back();
  keywords.insert(map, &k);
  const auto& ids = keywordIds();
  for (const auto& member : map->members()) {
    const auto id = ids.constFind(member.first);
    if (id != ids.constEnd()) k.of[*id] = &member.second;
  }
  // Finding the target does not read the target's keywords, so maps that refer to each other cause
  // no endless recursion here.
  if (const QString* ref = k.text(kRef)) k.refTarget = pointer(*ref);
  // Accepts one word or a list of them; items of the list that are not texts are left out.
  if (const ::JsonNode* type = k.get(kType)) {
    if (type->isString()) {
      k.types << type->string();
    } else if (type->isArray()) {
      for (const ::JsonNode& t : type->items())
        if (t.isString()) k.types << t.string();
    }
  }
  for (const QString& t : k.types) {
    if (t == u"object")
      k.typeMask |= 1u << int(Kind::Object);
    else if (t == u"array")
      k.typeMask |= 1u << int(Kind::Array);
    else if (t == u"string")
      k.typeMask |= 1u << int(Kind::String);
    else if (t == u"number")
      k.typeMask |= 1u << int(Kind::Number);
    else if (t == u"boolean")
      k.typeMask |= 1u << int(Kind::Boolean);
    else if (t == u"null")
      k.typeMask |= 1u << int(Kind::Null);
    else if (t == u"integer")
      k.wholeNumber = true;
    else
      k.typeMask = ~0u;
  }
  if (const ::JsonNode* properties = k.map(kProperties)) k.declared.build(*properties);
  auto any = [&](std::initializer_list<int> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](int keyword) { return k.of[keyword] != nullptr; });
  };
  // Cuts towards zero, so 2.7 reads as 2. The bound of 9e18 lies inside the 64-bit range (about
  // 9.22e18), because converting a larger double to an integer is undefined.
  auto size = [&](int keyword) -> std::optional<qint64> {
    const ::JsonNode* v = k.number(keyword);
    if (!v) return std::nullopt;
    const double d = v->toDouble();
    if (std::isnan(d)) return std::nullopt;
    return qint64(std::clamp(std::trunc(d), -9e18, 9e18));
  };
  // "then" and "else" are not listed: they matter only beside an "if".
  k.combines = any({kAllOf, kNot, kAnyOf, kOneOf, kIf});
  k.values = any({kEnum, kConst});
  k.deprecates = any({kDeprecationMessage, kMarkdownDeprecationMessage, kDeprecated});
  k.stringRules = any({kMinLength, kMaxLength, kPattern});
  k.numberRules = any({kMinimum, kMaximum, kExclusiveMinimum, kExclusiveMaximum, kMultipleOf});
  k.arrayRules = any({kPrefixItems, kItems, kAdditionalItems, kContains, kMinItems, kMaxItems, kUniqueItems});
  k.objectRules =
      any({kProperties, kPatternProperties, kAdditionalProperties, kUnevaluatedProperties, kPropertyNames,
           kRequired, kMinProperties, kMaxProperties, kDependentRequired, kDependencies});
  if (const ::JsonNode* required = k.list(kRequired))
    for (const ::JsonNode& name : required->items())
      k.required << (name.isString() ? name.string() : writeJson(name));
  k.minLength = size(kMinLength);
  k.maxLength = size(kMaxLength);
  k.minItems = size(kMinItems);
  k.maxItems = size(kMaxItems);
  k.minProperties = size(kMinProperties);
  k.maxProperties = size(kMaxProperties);
  if (const QString* pattern = k.text(kPattern)) k.pattern = EcmaPattern::compile(*pattern);
  if (const ::JsonNode* patterns = k.map(kPatternProperties))
    for (const auto& member : patterns->members())
      k.patternProperties.emplace_back(EcmaPattern::compile(member.first), &member.second);
  return k;
}

// Finds the map that names itself `name`, by "$anchor" or by an id of the form '#' and the name. A
// map is tested before its members, and the first hit in document order wins, so with two equal
// names the later one is never reached.
const ::JsonNode* Schema::Impl::findAnchor(const ::JsonNode& value, const QString& name, int depth) const {
  // The recursion follows the nesting of the schema, and this keeps a very deep one from
  // exhausting the stack.
  if (depth > kMaxDepth) return nullptr;
  if (value.isObject()) {
    const QString hashName = u'#' + name;
    const ::JsonNode& anchor = value[QStringLiteral("$anchor")];
    const ::JsonNode& id = value[QStringLiteral("$id")];
    const ::JsonNode& oldId = value[QStringLiteral("id")];
    if ((anchor.isString() && anchor.string() == name) || (id.isString() && id.string() == hashName) ||
        (oldId.isString() && oldId.string() == hashName))
      return &value;
    for (const auto& member : value.members())
      if (const ::JsonNode* found = findAnchor(member.second, name, depth + 1)) return found;
  } else if (value.isArray()) {
    for (const ::JsonNode& item : value.items())
      if (const ::JsonNode* found = findAnchor(item, name, depth + 1)) return found;
  }
  return nullptr;
}

// Finds the place in this schema that a reference names, or null. Nothing is loaded: a reference
// to another document leads nowhere. What follows '#' is either empty for the root, a path
// starting with '/', or the name of an anchor.
const ::JsonNode* Schema::Impl::pointer(const QString& reference) const {
  if (auto it = targets.constFind(reference); it != targets.constEnd()) return *it;
  const ::JsonNode* target = [&]() -> const ::JsonNode* {
    const qsizetype hash = reference.indexOf(u'#');
    const QString document = hash < 0 ? reference : reference.left(hash);
    // Both names are good, the url the schema was given and the id it states for itself.
    const bool namesThis = document == url || (rootId && document == *rootId);
    if (hash < 0) return namesThis ? &root : nullptr;
    if (!document.isEmpty() && !namesThis) return nullptr;
    const std::optional<QString> fragment = percentDecoded(reference.mid(hash + 1));
    if (!fragment) return nullptr;
    if (fragment->isEmpty()) return &root;
    if (!fragment->startsWith(u'/')) return findAnchor(root, *fragment, 0);
    const ::JsonNode* at = &root;
    // The leading '/' is dropped before the split, as it would give an empty first token.
    // "/properties/a~1b" becomes "properties" and "a~1b", the second then read as "a/b".
    const QStringList tokens = fragment->mid(1).split(u'/');
    for (QString token : tokens) {
      // The order matters: "~01" stands for "~1". Replacing "~0" first would make "~1" of it and
      // the next step would turn that into "/".
      token.replace(QStringLiteral("~1"), QStringLiteral("/"))
          .replace(QStringLiteral("~0"), QStringLiteral("~"));
      if (at->isObject()) {
        if (!at->contains(token)) return nullptr;
        at = &(*at)[token];
      } else if (at->isArray()) {
        bool ok = false;
        const qint64 index = token.toLongLong(&ok);
        // toLongLong also takes a sign or spaces around the number, so "+1" would pass for an
        // index without this test for bare digits.
        const bool digits = !token.isEmpty() && std::all_of(token.begin(), token.end(),
                                                            [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!ok || !digits || index >= at->items().size()) return nullptr;
        at = &at->items()[index];
      } else {
        return nullptr;
      }
    }
    return at;
  }();
  targets.insert(reference, target);
  return target;
}

namespace {

// ---- values ---------------------------------------------------------------------------------

bool isWholeNumber(const Node* node) {
  // A double without a fraction is whole too, so 1.0 satisfies "integer" while 1.5 does not.
  // Infinity has to be shut out by name, since its floor equals itself.
  if (std::holds_alternative<qint64>(node->value)) return true;
  if (const auto* d = std::get_if<double>(&node->value)) return std::isfinite(*d) && std::floor(*d) == *d;
  return false;
}

// None for a node that holds neither an integer nor a double, which can be so even for
// Kind::Number; callers have to test before they use the value.
std::optional<double> numberOf(const Node* node) {
  if (const auto* i = std::get_if<qint64>(&node->value)) return double(*i);
  if (const auto* d = std::get_if<double>(&node->value)) return *d;
  return std::nullopt;
}

MessageNumber messageNumber(const ::JsonNode& v) {
  if (v.isInteger()) return MessageNumber(v.toInteger());
  return MessageNumber(v.toDouble());
}

// a < b, exactly for two integers.
int compareNumber(const Node* node, const ::JsonNode& limit) {
  // As doubles, 9007199254740993 and 9007199254740992 are the same number; compared as integers
  // they stay apart.
  if (const auto* i = std::get_if<qint64>(&node->value); i && limit.isInteger()) {
    const qint64 l = limit.toInteger();
    return *i < l ? -1 : (*i > l ? 1 : 0);
  }
  // Requires a node with a numeric value, as an empty optional is read here otherwise. checkNumber
  // makes sure of that by returning early.
  const double a = *numberOf(node), b = limit.toDouble();
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Lengths in a schema count characters, while QString counts UTF-16 units. A surrogate pair counts
// once, and a half without its partner counts as one character.
qsizetype codePoints(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

// The members of an object as its plain value has them: a repeated key
// counts once, with its last value.
std::vector<const Property*> effectiveProperties(const Node* node) {
  // Each property stands at the place of its last writing: the keys a, b, a give the second and
  // third property. That differs from the order of toValue, which does no harm as hashNode and
  // nodeEquals ignore the order of members.
  std::vector<const Property*> out;
  const auto& props = node->properties();
  out.reserve(props.size());
  // For a few properties, looking ahead through the rest is cheaper than building a hash; for many
  // it would grow with the square of their number.
  if (props.size() < 16) {
    for (size_t i = 0; i < props.size(); ++i) {
      bool later = false;
      for (size_t j = i + 1; j < props.size() && !later; ++j)
        later = std::get<QString>(props[j]->key->value) == std::get<QString>(props[i]->key->value);
      if (!later) out.push_back(props[i]);
    }
    return out;
  }
  // insert replaces an earlier index, so each key ends up with its last one, and the second loop
  // keeps just the properties found there.
  QHash<QString, size_t> last;
  for (size_t i = 0; i < props.size(); ++i) last.insert(std::get<QString>(props[i]->key->value), i);
  for (size_t i = 0; i < props.size(); ++i)
    if (last.value(std::get<QString>(props[i]->key->value)) == i) out.push_back(props[i]);
  return out;
}

size_t hashNode(const Node* node, int depth = 0);

// Must give the same hash for any two nodes that nodeEquals calls equal, or "uniqueItems" would
// miss a repeat. Different nodes may share a hash; that only costs a comparison.
size_t hashNode(const Node* node, int depth) {
  if (!node) return 0x9e37;  // a property without a value reads as null
  switch (node->kind) {
    case Kind::Null:
      return 0x9e37;
    case Kind::Boolean:
      return std::get<bool>(node->value) ? 0x51 : 0x52;
    case Kind::String:
      return qHash(std::get<QString>(node->value));
    case Kind::Number: {
      const std::optional<double> n = numberOf(node);
      if (!n) return 0x9e37;
      // Integers are hashed as doubles so that 1 and 1.0 agree, and -0.0 is replaced by 0.0 since
      // the two compare equal.
      return qHash(*n == 0 ? 0.0 : *n);
    }
    case Kind::Array: {
      // The multiplication makes the order count: [1, 2] and [2, 1] are different lists.
      size_t h = 0xa7;
      if (depth < kMaxDepth)
        for (const Node* child : node->children()) h = h * 1000003 ^ hashNode(child, depth + 1);
      return h;
    }
    case Kind::Object: {
      // The members are added up, so the sum does not depend on their order. Below kMaxDepth the
      // content is left out, which keeps the recursion bounded and equal nodes still equal in
      // hash.
      size_t h = 0x0b;
      if (depth < kMaxDepth)
        for (const Property* p : effectiveProperties(node))
          h += qHash(std::get<QString>(p->key->value)) * 31 + hashNode(p->value, depth + 1);
      return h;
    }
  }
  return 0;
}

bool nodeEquals(const Node* a, const Node* b, int depth = 0);

// A missing node, null and a number without a value all count as null, in step with the shared
// constant in hashNode.
bool scalarNodeEquals(const Node* a, const Node* b) {
  const bool aNull = !a || a->kind == Kind::Null || (a->kind == Kind::Number && !numberOf(a));
  const bool bNull = !b || b->kind == Kind::Null || (b->kind == Kind::Number && !numberOf(b));
  if (aNull || bNull) return aNull && bNull;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case Kind::Boolean:
      return std::get<bool>(a->value) == std::get<bool>(b->value);
    case Kind::String:
      return std::get<QString>(a->value) == std::get<QString>(b->value);
    case Kind::Number: {
      const auto* ai = std::get_if<qint64>(&a->value);
      const auto* bi = std::get_if<qint64>(&b->value);
      // Two integers are compared exactly; an integer and a double meet as doubles, so 1 equals
      // 1.0.
      if (ai && bi) return *ai == *bi;
      return *numberOf(a) == *numberOf(b);
    }
    default:
      return false;
  }
}

// Compares two nodes of the document by value: lists item by item, objects without regard to order
// and with the last value of a repeated key. Either pointer may be null, which stands for a
// property without a value.
bool nodeEquals(const Node* a, const Node* b, int depth) {
  if (a && b && a->kind == b->kind && (a->kind == Kind::Array || a->kind == Kind::Object)) {
    // Content nested this deep is not looked at and counts as equal.
    if (depth > kMaxDepth) return true;
    if (a->kind == Kind::Array) {
      if (a->children().size() != b->children().size()) return false;
      for (size_t i = 0; i < a->children().size(); ++i)
        if (!nodeEquals(a->children()[i], b->children()[i], depth + 1)) return false;
      return true;
    }
    const auto pa = effectiveProperties(a);
    const auto pb = effectiveProperties(b);
    if (pa.size() != pb.size()) return false;
    // One direction is enough: both sides have distinct keys and equally many, so when each key of
    // one is found in the other, none is left over.
    for (const Property* p : pa) {
      const QString& key = std::get<QString>(p->key->value);
      const auto match = std::find_if(
          pb.begin(), pb.end(), [&](const Property* q) { return std::get<QString>(q->key->value) == key; });
      if (match == pb.end() || !nodeEquals(p->value, (*match)->value, depth + 1)) return false;
    }
    return true;
  }
  // Past the first branch the kinds differ if either side is a container, so they cannot be equal,
  // and the scalar comparison never has to deal with two containers.
  if (a && b &&
      (a->kind == Kind::Array || a->kind == Kind::Object || b->kind == Kind::Array ||
       b->kind == Kind::Object))
    return false;
  return scalarNodeEquals(a, b);
}

// A node against a schema value (enum items, const).
bool nodeEqualsValue(const Node* node, const ::JsonNode& v) {
  switch (node->kind) {
    case Kind::Object:
    case Kind::Array:
      // Builds the plain value of the subtree, which takes time with its size; testing the kind of
      // `v` first avoids that for every scalar in an enum.
      return (v.isObject() || v.isArray()) && jsonEquals(node->toValue(), v);
    case Kind::Null:
      return v.isNull();
    case Kind::Boolean:
      return v.isBool() && v.toBool() == std::get<bool>(node->value);
    case Kind::String:
      return v.isString() && v.string() == std::get<QString>(node->value);
    case Kind::Number: {
      if (const auto* i = std::get_if<qint64>(&node->value)) {
        // Exact between integers, by double otherwise, so a node 1 matches a schema value of 1.0.
        if (v.isInteger()) return v.toInteger() == *i;
        return v.isNumber() && v.toDouble() == double(*i);
      }
      if (const auto* d = std::get_if<double>(&node->value)) return v.isNumber() && v.toDouble() == *d;
      // A number without a value reads as null here too.
      return v.isNull();
    }
  }
  return false;
}

// Gives the word "type" would use for the node, for messages only. `text` must be the text the
// node was parsed from, as the node's range is cut out of it.
QString nodeTypeWord(const Node* node, const QString& text) {
  switch (node->kind) {
    case Kind::Object:
      return QStringLiteral("object");
    case Kind::Array:
      return QStringLiteral("array");
    case Kind::String:
      return QStringLiteral("string");
    case Kind::Boolean:
      return QStringLiteral("boolean");
    case Kind::Null:
      return QStringLiteral("null");
    case Kind::Number: {
      if (std::holds_alternative<qint64>(node->value)) return QStringLiteral("integer");
      // Integers too long for 64 bits are read as doubles; the text still says integer.
      const QStringView written = QStringView(text).mid(node->offset, node->length);
      qsizetype end = 0;
      // Runs over signs and digits to the first other character. "12345678901234567890" runs to
      // its end and is an integer; "1.5" stops at the point and "1e3" at the e, which makes them
      // numbers.
      while (end < written.size() && (written[end] == u'-' || (written[end] >= u'0' && written[end] <= u'9')))
        ++end;
      const bool plain =
          end == written.size() || (written[end] != u'.' && written[end] != u'e' && written[end] != u'E');
      return plain && std::holds_alternative<double>(node->value) ? QStringLiteral("integer")
                                                                  : QStringLiteral("number");
    }
  }
  return QString();
}

QString shownType(const AppLocalizations& l10n, const QString& type) {
  if (type == u"object") return l10n.anObject();
  if (type == u"array") return l10n.aList();
  if (type == u"string") return l10n.aString();
  if (type == u"number") return l10n.aNumber();
  if (type == u"integer") return l10n.aWholeNumber();
  if (type == u"boolean") return l10n.trueOrFalse();
  // Words without a phrase of their own, "null" among them, are shown as they are.
  return type;
}

// `last` goes between the final two items only: a, b, c with " or " gives "a, b or c". An empty
// list gives an empty text, since value(0) does not fail.
QString joinedList(const QStringList& items, const QString& last) {
  if (items.size() <= 1) return items.value(0);
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + last + items.last();
}
QString orList(const QStringList& items) { return joinedList(items, QStringLiteral(" or ")); }
QString andList(const QStringList& items) { return joinedList(items, QStringLiteral(" and ")); }

QString quoted(const QString& text) { return u'"' + text + u'"'; }

// Counts the insertions, deletions, replacements and swaps of neighbours that turn one text into
// the other. d[i][j] is the cost for the first i units of `a` and the first j of `b`, so the
// answer stands in the last corner.
int osaDistance(const QString& a, const QString& b) {
  const qsizetype n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
  for (qsizetype i = 0; i <= n; ++i) d[i][0] = int(i);
  for (qsizetype j = 0; j <= m; ++j) d[0][j] = int(j);
  for (qsizetype i = 1; i <= n; ++i)
    for (qsizetype j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours the wrong way round cost one step instead of two replacements: "tpye" is at
      // distance 1 from "type".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// ---- the check ------------------------------------------------------------------------------

struct Result {
  // False where only whether and how many problems there are counts (the
  // alternatives, "not", "if", "contains"): their texts are never built.
  bool messages = true;
  // Counted even when no texts are kept, so zero means a match in either mode.
  qsizetype problemCount = 0;
  // Holds as many entries as problemCount when texts are kept, and stays empty otherwise.
  QList<SchemaProblem> problems;  // only with messages
  int typeMatches = 0;
  int typeMismatches = 0;
  // Counts how often "enum" or "const" was met. Through rankOf this lets an alternative whose
  // marker value fits win over one that has fewer problems.
  int valueMatches = 0;
  int propertyMatches = 0;

  // `withProblems` is false for alternatives whose problems must not be shown: their matches still
  // count for the ranking further out.
  void add(Result&& other, bool withProblems) {
    if (withProblems) {
      problemCount += other.problemCount;
      if (messages) problems += std::move(other.problems);
    }
    typeMatches += other.typeMatches;
    typeMismatches += other.typeMismatches;
    valueMatches += other.valueMatches;
    propertyMatches += other.propertyMatches;
  }
};

// Better first: no type mismatches, some type matches, more value matches,
// more property matches, fewer problems.
auto rankOf(const Result& r) {
  // Tuples compare from the left, and the match counts are negated so that more of them sorts
  // first. An alternative with one value match and two problems, (0, 0, -1, 0, 2), beats one with
  // no value match and one problem, (0, 0, 0, 0, 1).
  return std::make_tuple(r.typeMismatches == 0 ? 0 : 1, r.typeMatches > 0 ? 0 : 1, -r.valueMatches,
                         -r.propertyMatches, r.problemCount);
}

// What one application of a map to a node added, kept to be added again
// when the same map meets the same node.
struct Remembered {
  // Whether texts were kept. A record without them can serve only a result that wants none.
  bool messages = false;
  int reach = 0;  // how much deeper than its own depth the application went
  size_t at = 0;  // where its pairs were last put in the applied list
  qsizetype problemCount = 0;
  QList<SchemaProblem> problems;
  std::vector<std::pair<const Node*, SchemaMap>> applied;
  int typeMatches = 0;
  int typeMismatches = 0;
  int valueMatches = 0;
  int propertyMatches = 0;
};

// The same map may meet many nodes and one node many maps, so both addresses go into the hash.
struct PairHash {
  size_t operator()(const std::pair<const Node*, SchemaMap>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};

}  // namespace

class Checker {
 public:
  // Keeps references to the schema and the document's text, and a pointer to its root, so both
  // must outlive the checker.
  Checker(const Schema& schema, const Schema::Impl& d, const Document& document)
      : schema_(schema),
        d_(d),
        text_(document.text()),
        root_(document.root()),
        l10n_(AppLocalizations::currentShared()) {
    const qint64 nodes = document.nodeCount();
    // Most checks apply about one map per node; growing the list costs more.
    applied_.reserve(size_t(nodes));
    budget_ = kApplicationsPerNode * nodes + kApplicationsBase;
    // Remembering begins once budget_ drops below this: with 10,000 nodes the budget starts at
    // 2,000,000 and the mark is 2,000,000 - 160,000 - 250,000 = 1,590,000.
    rememberAfter_ = budget_ - kRememberPerNode * nodes - kRememberBase;
  }

  // True when the check ran out of its budget and stopped.
  bool stopped() const { return stopped_; }
  // Empties the list, so it is for the end of the check.
  std::vector<std::pair<const Node*, SchemaMap>> takeApplied() { return std::move(applied_); }

  // The one way into a schema, for the root and for each step below it. It handles true, false,
  // the depth bound, the budget and the remembered results, and leaves the keywords to apply. A
  // null schema, or one that is neither a boolean nor a map, asks for nothing.
  void validate(const Node* node, const ::JsonNode* schema, Result& result, int depth) {
    if (!schema || stopped_) return;
    if (depth > kMaxCheckDepth) {
      // The count tells an outer call that something below it was left out, so its result is not
      // remembered.
      ++cuts_;
      return;
    }
    // Counts for true and false too: deeper, they would be cut as well.
    reach_ = std::max(reach_, depth);
    if (schema->isBool()) {
      if (!schema->toBool()) problem(result, node, [&] { return l10n_->noValueIsAllowedHere(); });
      return;
    }
    if (!schema->isObject()) return;
    if (--budget_ < 0) {
      // Once set, each further validate returns at once and the recursion unwinds quickly. The
      // problems found so far are incomplete, and check throws them away.
      stopped_ = true;
      return;
    }
    if (budget_ >= rememberAfter_) {
      apply(node, schema, result, depth);
      return;
    }
    // Past a plain check's work, each application is remembered, so that a
    // schema whose references meet the same node again and again costs one
    // application per map and node instead of growing with every path.
    const auto key = std::make_pair(node, SchemaMap(schema));
    // A record fits when it has the texts that are wanted and when the whole application would
    // stay inside the depth bound from here. With a reach of 10 it can be used at depth 54 but not
    // at 55, where a fresh run would be cut.
    if (const auto it = remembered_.find(key); it != remembered_.end() &&
                                               (it->second.messages || !result.messages) &&
                                               depth + it->second.reach <= kMaxCheckDepth) {
      Remembered& r = it->second;
      // Copying is charged by its size. Otherwise records that contain other records could grow
      // the output without bound while spending almost no budget.
      budget_ -= qint64(r.applied.size()) + r.problemCount;
      if (budget_ < 0) {
        stopped_ = true;
        return;
      }
      // An outer application being measured has to see how deep this one would have gone, although
      // nothing was run.
      reach_ = std::max(reach_, depth + r.reach);
      result.problemCount += r.problemCount;
      if (result.messages) result.problems += r.problems;
      // Pairs still listed from the last time are not listed twice: the
      // assists read which maps met a node, and repeats would grow the list
      // with every path as the work grew before.
      const bool listed = r.at + r.applied.size() <= applied_.size() &&
                          std::equal(r.applied.begin(), r.applied.end(), applied_.begin() + qsizetype(r.at));
      if (!listed) {
        r.at = applied_.size();
        applied_.insert(applied_.end(), r.applied.begin(), r.applied.end());
      }
      result.typeMatches += r.typeMatches;
      result.typeMismatches += r.typeMismatches;
      result.valueMatches += r.valueMatches;
      result.propertyMatches += r.propertyMatches;
      return;
    }
    // The result already holds what earlier steps added, so the state before is noted and only the
    // difference is stored.
    const Result before = {result.messages,       result.problemCount,   {},
                           result.typeMatches,    result.typeMismatches, result.valueMatches,
                           result.propertyMatches};
    const qsizetype problemsBefore = result.problems.size();
    const size_t appliedBefore = applied_.size();
    const quint64 cutsBefore = cuts_;
    const int reachBefore = reach_;
    // reach_ is lowered to this depth to measure the application alone, and afterwards raised
    // again to the larger of the two so that the outer measurement loses nothing.
    reach_ = depth;
    apply(node, schema, result, depth);
    const int reach = reach_ - depth;
    reach_ = std::max(reachBefore, reach_);
    // What was cut at the depth bound would read differently elsewhere.
    if (stopped_ || cuts_ != cutsBefore) return;
    budget_ -= qint64(applied_.size() - appliedBefore) + (result.problemCount - before.problemCount);
    // May replace a record made without texts by one that has them.
    Remembered& r = remembered_[key];
    r.messages = result.messages;
    r.reach = reach;
    r.problemCount = result.problemCount - before.problemCount;
    if (result.messages) r.problems = result.problems.mid(problemsBefore);
    r.applied.assign(applied_.begin() + qsizetype(appliedBefore), applied_.end());
    r.at = appliedBefore;
    r.typeMatches = result.typeMatches - before.typeMatches;
    r.typeMismatches = result.typeMismatches - before.typeMismatches;
    r.valueMatches = result.valueMatches - before.valueMatches;
    r.propertyMatches = result.propertyMatches - before.propertyMatches;
  }

 private:
  // One map applied to one node, the steps of the check in their order.
  void apply(const Node* node, const ::JsonNode* schema, Result& result, int depth) {
    // A reference does not replace the map that holds it: the target is applied first, then the
    // map's own keywords.
    const MapKeywords& k = d_.keywordsOfMap(schema);
    if (k.refTarget) validate(node, k.refTarget, result, depth + 1);
    // Listed before the type is checked, so a map that rejects the node is still among those that
    // met it, unless a caller drops it afterwards.
    applied_.emplace_back(node, schema);
    const QString* errorMessage = k.text(kErrorMessage);

    if (!k.types.isEmpty()) {
      // Either the kind has its bit in the mask, or the map asks for "integer" and the number has
      // no fraction.
      const bool accepted = (k.typeMask & (1u << int(node->kind))) ||
                            (k.wholeNumber && node->kind == Kind::Number && isWholeNumber(node));
      if (!accepted) {
        ++result.typeMismatches;
        problem(result, node, [&] {
          if (errorMessage) return *errorMessage;
          QStringList shown;
          for (const QString& t : k.types) shown << shownType(*l10n_, t);
          return l10n_->expectedNot(orList(shown), shownType(*l10n_, nodeTypeWord(node, text_)));
        });
        // With the wrong type, the other keywords would only add follow-up problems, so they are
        // not looked at.
        return;
      }
      ++result.typeMatches;
    }
    if (k.combines) combine(node, k, errorMessage, result, depth);
    if (k.values) checkValue(node, k, errorMessage, result);
    // The message goes on the key, so the node must be the value of a property. The comparison
    // matters because checkObject sends keys through here as well for "propertyNames".
    if (k.deprecates && node->property && node->property->value == node) {
      const QString* message = k.text(kDeprecationMessage);
      if (!message) message = k.text(kMarkdownDeprecationMessage);
      QString deprecated;
      if (!message && k.get(kDeprecated) && k.get(kDeprecated)->toBool()) {
        deprecated = l10n_->isDeprecated(std::get<QString>(node->property->key->value));
        message = &deprecated;
      }
      if (message) problem(result, node->property->key, *message);
    }
    switch (node->kind) {
      // A rule for another kind is ignored, not failed: "minLength" says nothing about a number.
      case Kind::String:
        if (k.stringRules) checkString(node, k, result);
        break;
      case Kind::Number:
        if (k.numberRules) checkNumber(node, k, result);
        break;
      case Kind::Array:
        if (k.arrayRules) checkArray(node, k, result, depth);
        break;
      case Kind::Object:
        // A repeated key is reported by every map applied to the object.
        if (k.objectRules || node->repeatsKeys()) checkObject(node, k, result, depth);
        break;
      default:
        break;
    }
  }

  // allOf, not, anyOf, oneOf and if, in that order.
  void combine(const Node* node, const MapKeywords& k, const QString* errorMessage, Result& result,
               int depth) {
    if (const ::JsonNode* all = k.list(kAllOf))
      for (const ::JsonNode& sub : all->items()) validate(node, &sub, result, depth + 1);
    if (const ::JsonNode* not_ = k.get(kNot)) {
      Result fresh;
      fresh.messages = false;
      // The mark and the later resize drop the pairs added in between. A map under "not" describes
      // what the node must not be, so it should not be listed as describing it.
      const size_t mark = applied_.size();
      validate(node, not_, fresh, depth + 1);
      applied_.resize(mark);
      if (fresh.problemCount == 0)
        problem(result, node,
                [&] { return errorMessage ? *errorMessage : l10n_->thisValueIsntAllowedHere(); });
    }
    if (const ::JsonNode* any = k.list(kAnyOf); any && any->size() > 0)
      alternatives(node, any->items(), false, result, depth);
    if (const ::JsonNode* one = k.list(kOneOf); one && one->size() > 0)
      alternatives(node, one->items(), true, result, depth);
    if (const ::JsonNode* if_ = k.get(kIf)) {
      Result fresh;
      fresh.messages = false;
      const size_t mark = applied_.size();
      validate(node, if_, fresh, depth + 1);
      // When the condition holds, the maps it applied stay listed, as they do describe the node;
      // when it fails they are dropped before "else" runs. The problems of the condition itself
      // are never reported.
      if (fresh.problemCount == 0) {
        if (const ::JsonNode* then = k.get(kThen)) validate(node, then, result, depth + 1);
      } else {
        applied_.resize(mark);
        if (const ::JsonNode* else_ = k.get(kElse)) validate(node, else_, result, depth + 1);
      }
    }
  }

  // "enum" and "const" are checked independently, so a map with both can add two matches or two
  // problems.
  void checkValue(const Node* node, const MapKeywords& k, const QString* errorMessage, Result& result) {
    if (const ::JsonNode* allowed = k.list(kEnum)) {
      const auto& items = allowed->items();
      if (std::any_of(items.begin(), items.end(),
                      [&](const ::JsonNode& v) { return nodeEqualsValue(node, v); }))
        ++result.valueMatches;
      else
        problem(result, node, [&] { return errorMessage ? *errorMessage : enumMessage(items, node); });
    }
    if (const ::JsonNode* constant = k.get(kConst)) {
      if (nodeEqualsValue(node, *constant))
        ++result.valueMatches;
      else
        problem(result, node, [&] {
          return errorMessage ? *errorMessage
                              : l10n_->expectedNot(shownValue(*constant), shownValue(node->toValue()));
        });
    }
  }

  // `message` is a text or a callable that makes one, called only when the
  // result keeps texts.
  template <typename Message>
  void problem(Result& result, const Node* at, Message&& message) {
    // An empty node still gets a length of 1, so that there is something to mark.
    problemAt(result, at->offset, std::max<qsizetype>(at->length, 1), std::forward<Message>(message));
  }
  template <typename Message>
  void problemAt(Result& result, qsizetype offset, qsizetype length, Message&& message) {
    ++result.problemCount;
    // The count above must come first: results without texts rely on it alone. Returning here also
    // spares building the message, which can involve whole subtrees.
    if (!result.messages) return;
    SchemaProblem& added = result.problems.emplace_back();
    added.offset = offset;
    added.length = length;
    // Decided at compile time, as a text cannot be called and a callable cannot be assigned to the
    // message.
    if constexpr (std::is_invocable_v<Message>)
      added.message = message();
    else
      added.message = message;
  }

  QString enumMessage(const QList<::JsonNode>& allowed, const Node* node) {
    const QString value = shownValue(node->toValue());
    // Up to 8 values are all named. A longer list gives only its size, with a suggestion when the
    // value is a text close to one of the allowed texts.
    if (allowed.size() <= 8) {
      QStringList shown;
      for (const ::JsonNode& v : allowed) shown << shownValue(v);
      return l10n_->expectedNot(orList(shown), value);
    }
    QString hint;
    if (const auto* text = std::get_if<QString>(&node->value); text && node->kind == Kind::String) {
      QStringList texts;
      for (const ::JsonNode& v : allowed)
        if (v.isString()) texts << v.string();
      if (const std::optional<QString> suggestion = closest(*text, texts))
        hint = u' ' + l10n_->didYouMean(*suggestion);
    }
    return l10n_->isntOneOfTheValuesAllowed(value, qint64(allowed.size()), hint);
  }

  // Checks "anyOf" and "oneOf". All alternatives are run, even after a match, because `exclusive`
  // needs the number of matches and the assists want each map that fits. When none fits, the
  // problems of the likeliest one are reported instead of those of all.
  void alternatives(const Node* node, const QList<::JsonNode>& schemas, bool exclusive, Result& result,
                    int depth) {
    // Most alternatives that fail are dropped, so they are checked without
    // texts and what they applied is dropped at once; when none matches, the
    // ones that are kept are checked again.
    constexpr qsizetype kInline = 4;
    // Up to four results live on the stack, and only a longer list takes memory from the heap.
    Result inlineResults[kInline];
    std::vector<Result> moreResults(size_t(schemas.size() > kInline ? schemas.size() : 0));
    Result* const results = schemas.size() > kInline ? moreResults.data() : inlineResults;
    const size_t count = size_t(schemas.size());
    int matches = 0;
    for (qsizetype i = 0; i < schemas.size(); ++i) {
      Result& r = results[size_t(i)];
      r.messages = false;
      const size_t mark = applied_.size();
      validate(node, &schemas[i], r, depth + 1);
      if (r.problemCount == 0) {
        ++matches;
        // Takes over the match counts, which help to rank this node's surroundings when they are
        // themselves an alternative.
        result.add(std::move(r), false);
      } else {
        applied_.resize(mark);
      }
    }
    if (matches > 0) {
      if (exclusive && matches > 1) problem(result, node, [&] { return l10n_->thisMatchesMoreThanOneOf(); });
      return;
    }
    size_t best = 0;
    for (size_t i = 1; i < count; ++i)
      if (rankOf(results[i]) < rankOf(results[best])) best = i;
    // All that tie with the best. Among them `best` is the first, since the loop above replaces it
    // only for a strictly better rank.
    std::vector<size_t> leading;
    for (size_t i = 0; i < count; ++i)
      if (rankOf(results[i]) == rankOf(results[best])) leading.push_back(i);
    const bool allMismatched =
        std::all_of(leading.begin(), leading.end(), [&](size_t i) { return results[i].typeMismatches > 0; });
    // If the leaders all fail on a type, picking one would name an arbitrary type. One message
    // naming the types of all alternatives is used instead, such as a text or a list, not a
    // number.
    if (leading.size() > 1 && allMismatched) {
      problem(result, node, [&] {
        QStringList types;
        for (const ::JsonNode& alternative : schemas)
          for (SchemaMap map : schema_.flatten(&alternative, true))
            for (const QString& t : d_.keywordsOf(map).types)
              if (!types.contains(t)) types << t;
        if (types.isEmpty()) return l10n_->thisValueDoesntMatchAnyOf();
        QStringList shown;
        for (const QString& t : types) shown << shownType(*l10n_, t);
        return l10n_->expectedNot(orList(shown), shownType(*l10n_, nodeTypeWord(node, text_)));
      });
      return;
    }
    // Without texts the result has problems now, so whoever holds it drops
    // what it applied: the counts are all it needs.
    if (!result.messages) {
      result.add(std::move(results[best]), true);
      for (size_t i : leading)
        if (i != best) result.add(std::move(results[i]), false);
      return;
    }
    // Runs the best alternative again, now with texts, and this time its pairs stay in the applied
    // list.
    Result shown;
    validate(node, &schemas[qsizetype(best)], shown, depth + 1);
    result.add(std::move(shown), true);
    // The others that tie are run again for the sake of the applied list and the counts; their
    // problems are left out, as one set of complaints is enough.
    for (size_t i : leading)
      if (i != best) {
        Result again;
        validate(node, &schemas[qsizetype(i)], again, depth + 1);
        result.add(std::move(again), false);
      }
  }

  void checkNumber(const Node* node, const MapKeywords& k, Result& result) {
    const std::optional<double> value = numberOf(node);
    if (!value) return;
    const ::JsonNode* exclusiveMin = k.get(kExclusiveMinimum);
    const ::JsonNode* exclusiveMax = k.get(kExclusiveMaximum);
    if (const ::JsonNode* minimum = k.number(kMinimum)) {
      // Two forms are in use. As a boolean, "exclusiveMinimum" changes how "minimum" is read; as a
      // number it is a limit of its own, checked further down beside "minimum". The upper limits
      // work the same way.
      if (exclusiveMin && exclusiveMin->isBool() && exclusiveMin->toBool()) {
        if (compareNumber(node, *minimum) <= 0)
          problem(result, node, [&] { return l10n_->expectedMoreThan(messageNumber(*minimum)); });
      } else if (compareNumber(node, *minimum) < 0) {
        problem(result, node, [&] { return l10n_->expectedOrMore(messageNumber(*minimum)); });
      }
    }
    if (const ::JsonNode* maximum = k.number(kMaximum)) {
      if (exclusiveMax && exclusiveMax->isBool() && exclusiveMax->toBool()) {
        if (compareNumber(node, *maximum) >= 0)
          problem(result, node, [&] { return l10n_->expectedLessThan(messageNumber(*maximum)); });
      } else if (compareNumber(node, *maximum) > 0) {
        problem(result, node, [&] { return l10n_->expectedOrLess(messageNumber(*maximum)); });
      }
    }
    if (exclusiveMin && exclusiveMin->isNumber() && compareNumber(node, *exclusiveMin) <= 0)
      problem(result, node, [&] { return l10n_->expectedMoreThan(messageNumber(*exclusiveMin)); });
    if (exclusiveMax && exclusiveMax->isNumber() && compareNumber(node, *exclusiveMax) >= 0)
      problem(result, node, [&] { return l10n_->expectedLessThan(messageNumber(*exclusiveMax)); });
    // Zero and negative divisors are ignored, which also rules out a division by zero.
    if (const ::JsonNode* multiple = k.number(kMultipleOf); multiple && multiple->toDouble() > 0) {
      const double quotient = *value / multiple->toDouble();
      // An infinite or undefined quotient says nothing about divisibility.
      if (std::isfinite(quotient)) {
        const double remainder = quotient - std::round(quotient);
        // Allows for rounding: 0.3 / 0.1 gives 2.9999999999999996, whose distance from 3 is far
        // below 1e-9, so it passes. 7 / 2 gives 3.5, which is half a step off and is reported.
        if (remainder != 0 && std::fabs(remainder) > 1e-9)
          problem(result, node, [&] { return l10n_->expectedAMultipleOf(messageNumber(*multiple)); });
      }
    }
  }

  void checkString(const Node* node, const MapKeywords& k, Result& result) {
    const auto* text = std::get_if<QString>(&node->value);
    if (!text) return;
    const std::optional<qint64>& minLength = k.minLength;
    const std::optional<qint64>& maxLength = k.maxLength;
    // Counting characters walks the whole text, so it is done only when a limit asks for it.
    if (minLength || maxLength) {
      const qsizetype length = codePoints(*text);
      if (minLength && length < *minLength)
        problem(result, node, [&] {
          return *minLength == 1 ? l10n_->thisCantBeEmpty() : l10n_->useAtLeastCharacters(*minLength);
        });
      if (maxLength && length > *maxLength)
        problem(result, node, [&] { return l10n_->useAtMostCharacters(*maxLength); });
    }
    if (const QString* pattern = k.text(kPattern); pattern && !patternAccepts(k.pattern, *text)) {
      // The message meant for the pattern goes before the general one, and the built-in text is
      // the last resort.
      const QString* message = k.text(kPatternErrorMessage);
      if (!message) message = k.text(kErrorMessage);
      problem(result, node,
              [&] { return message ? *message : l10n_->doesntMatchThePattern(*text, *pattern); });
    }
  }

  // Settles first which schema each item gets, then checks "contains", the number of items and
  // repeats. Each part adds its own problems, so one list can have several.
  void checkArray(const Node* node, const MapKeywords& k, Result& result, int depth) {
    const auto& items = node->children();
    const ::JsonNode* tuple = k.list(kPrefixItems);
    const ::JsonNode* rest = nullptr;
    // With "prefixItems", "items" covers what comes after. Without it, a list under "items" gives
    // the schemas by position and "additionalItems" covers the rest, while a single schema under
    // "items" covers each item.
    if (tuple) {
      rest = k.get(kItems);
    } else {
      tuple = k.list(kItems);
      rest = tuple ? k.get(kAdditionalItems) : k.get(kItems);
    }
    const qsizetype tupleSize = tuple ? tuple->size() : 0;
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
      if (i < tupleSize) {
        // Items past the positional schemas fall to `rest`; schemas for positions the list does
        // not reach are not used, so a short list is no problem here.
        validate(items[size_t(i)], &tuple->items()[i], result, depth + 1);
      } else if (rest && rest->isBool() && !rest->toBool() && tuple) {
        // A false after positional schemas means the list is too long, which this message says
        // better than the general one for false: with two positions, the third item is told that
        // the list takes at most 2.
        problem(result, items[size_t(i)], [&] { return l10n_->thisListTakesAtMostItems(tupleSize); });
      } else if (rest) {
        validate(items[size_t(i)], rest, result, depth + 1);
      }
    }
    if (const ::JsonNode* contains = k.get(kContains)) {
      // Stops at the first item that fits. An empty list has none, so it always fails "contains".
      const bool found = std::any_of(items.begin(), items.end(), [&](const Node* item) {
        Result fresh;
        fresh.messages = false;
        const size_t mark = applied_.size();
        validate(item, contains, fresh, depth + 1);
        applied_.resize(mark);
        return fresh.problemCount == 0;
      });
      if (!found) problem(result, node, [&] { return l10n_->thisListNeedsAnItemThat(); });
    }
    const qint64 count = qint64(items.size());
    if (const auto& minItems = k.minItems; minItems && count < *minItems)
      problem(result, node, [&] { return l10n_->expectedAtLeastItems(*minItems); });
    if (const auto& maxItems = k.maxItems; maxItems && count > *maxItems)
      problem(result, node, [&] { return l10n_->expectedAtMostItems(*maxItems); });
    if (const ::JsonNode* unique = k.get(kUniqueItems); unique && unique->isBool() && unique->toBool()) {
      // Only items of the same hash are compared, so a list of distinct items
      // costs one pass instead of comparing every pair.
      QMultiHash<size_t, size_t> seen;
      seen.reserve(qsizetype(items.size()));
      for (size_t i = 0; i < items.size(); ++i) {
        const size_t h = hashNode(items[i]);
        bool repeated = false;
        // Entries of one hash lie next to each other, so the walk ends at the first other key. The
        // hash only proposes candidates, and nodeEquals decides.
        for (auto it = seen.constFind(h); it != seen.constEnd() && it.key() == h && !repeated; ++it)
          repeated = nodeEquals(items[*it], items[i]);
        // The later item is marked, not the first: in [1, 2, 1, 1] the third and fourth are
        // reported.
        if (repeated)
          problem(result, items[i],
                  [&] { return l10n_->isInThisListTwice(shownValue(items[i]->toValue())); });
        seen.insert(h, i);
      }
    }
  }

  // Goes through the properties once, giving each its schemas, then looks at the object as a
  // whole: names, required keys, counts and dependencies. It also runs for a map without object
  // rules when a key is repeated.
  void checkObject(const Node* node, const MapKeywords& k, Result& result, int depth) {
    const ::JsonNode* properties = k.map(kProperties);
    const ::JsonNode* extra = k.get(kAdditionalProperties);
    // "unevaluatedProperties" is read only when "additionalProperties" is absent, and from here on
    // the two are treated alike.
    if (!extra) extra = k.get(kUnevaluatedProperties);
    // Small objects look back over their keys; a set pays only for large ones.
    const auto all = node->properties();
    const bool large = all.size() > 16;
    // For an object without repeats, which is the usual one, neither the set nor the look back is
    // needed.
    const bool mayRepeat = node->repeatsKeys();
    QSet<QString> seen;
    for (size_t i = 0; i < all.size(); ++i) {
      const Property* p = all[i];
      const QString& key = std::get<QString>(p->key->value);
      bool repeated = false;
      if (!mayRepeat) {
      } else if (large) {
        repeated = seen.contains(key);
        seen.insert(key);
      } else {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = std::get<QString>(all[j]->key->value) == key;
      }
      // Only the second and later writings are marked. Their values are still checked like any
      // other.
      if (repeated) problem(result, p->key, [&] { return l10n_->isSetTwiceInThisObject(key); });
      bool matched = false;
      if (const ::JsonNode* declared =
              properties ? k.declared.find(key, DeclaredTable::hashOf(key)) : nullptr) {
        // Set even for a key without a value: the name is known, so it must not be reported as
        // unknown.
        matched = true;
        ++result.propertyMatches;
        if (p->value) validate(p->value, declared, result, depth + 1);
      }
      // Applied in addition to the declared schema, so one value can be checked against several
      // maps.
      for (const auto& [pattern, sub] : k.patternProperties)
        if (patternAccepts(pattern, key)) {
          matched = true;
          if (p->value) validate(p->value, sub, result, depth + 1);
        }
      // The root may name its schema with "$schema" even where additional properties are
      // forbidden, since that key is for the tools reading the file.
      if (matched || (node == root_ && key == u"$schema") || !extra) continue;
      if (extra->isBool()) {
        if (!extra->toBool()) problem(result, p->key, [&] { return unknownMessage(key, properties, node); });
      } else if (p->value) {
        validate(p->value, extra, result, depth + 1);
      }
    }
    if (const ::JsonNode* names = k.get(kPropertyNames))
      for (const Property* p : node->properties()) {
        // The key node is checked like a text value, in a result of its own, so that its matches
        // do not count for the object and the maps for names are not listed as met by the key.
        Result fresh;
        fresh.messages = result.messages;
        const size_t mark = applied_.size();
        validate(p->key, names, fresh, depth + 1);
        applied_.resize(mark);
        result.problemCount += fresh.problemCount;
        if (result.messages)
          for (const SchemaProblem& found : fresh.problems)
            result.problems.append({p->key->offset, std::max<qsizetype>(p->key->length, 1), found.message});
      }
    if (!k.required.isEmpty()) {
      const QStringList& names = k.required;
      // A first pass without building anything, as most objects have all they need.
      const bool anyMissing = std::any_of(names.begin(), names.end(),
                                          [&](const QString& name) { return !node->propertyNamed(name); });
      if (anyMissing) {
        auto message = [&] {
          QStringList missing;
          for (const QString& name : names)
            if (!node->propertyNamed(name) && !missing.contains(name)) missing << name;
          if (missing.size() == 1) return l10n_->missingProperty(missing.first());
          QStringList quotedNames;
          for (const QString& m : missing) quotedNames << quoted(m);
          return l10n_->missingProperties(andList(quotedNames));
        };
        // Marks the key that leads to the object, or just the first character of an object without
        // one, so that a missing name does not underline the whole content.
        if (node->property && node->property->value == node)
          problem(result, node->property->key, message);
        else
          problemAt(result, node->offset, 1, message);
      }
    }
    const qint64 count = qint64(node->properties().size());
    if (const auto& minProperties = k.minProperties; minProperties && count < *minProperties)
      problem(result, node, [&] { return l10n_->expectedAtLeastProperties(*minProperties); });
    if (const auto& maxProperties = k.maxProperties; maxProperties && count > *maxProperties)
      problem(result, node, [&] { return l10n_->expectedAtMostProperties(*maxProperties); });
    const ::JsonNode* dependencies = k.map(kDependentRequired);
    // The older keyword is read only when "dependentRequired" is not a map. Its entries may be
    // lists of names or schemas, and both are handled below.
    if (!dependencies) dependencies = k.map(kDependencies);
    if (dependencies)
      for (const auto& member : dependencies->members()) {
        // Named, not bound: clang 14 takes no structured binding into a lambda.
        const QString& key = member.first;
        const ::JsonNode& needs = member.second;
        const Property* present = node->propertyNamed(key);
        if (!present) continue;
        if (needs.isArray()) {
          for (const ::JsonNode& name : needs.items()) {
            // Names that are not texts are compared by their JSON text, as readKeywords does for
            // "required".
            const QString text = name.isString() ? name.string() : writeJson(name);
            if (!node->propertyNamed(text))
              problem(result, present->key, [&] { return l10n_->needsSetToo(key, text); });
          }
        } else if (needs.isObject()) {
          // The schema is for the object itself, not for the value of the key that brought it in.
          validate(node, &needs, result, depth + 1);
        }
      }
  }

  // Tries a likely misspelling first, then the names that could still be added. The suggestion is
  // drawn from all declared names, present or not, while the list holds only absent ones.
  QString unknownMessage(const QString& key, const ::JsonNode* properties, const Node* node) {
    QStringList declared;
    QStringList absent;
    if (properties)
      for (const auto& member : properties->members()) {
        declared << member.first;
        if (!node->propertyNamed(member.first)) absent << member.first;
      }
    if (const std::optional<QString> suggestion = closest(key, declared))
      return l10n_->unknownPropertyDidYouMean(key, *suggestion);
    if (absent.isEmpty()) return l10n_->unknownPropertyNothingElseCanBe(key);
    // With 15 absent names, 12 are listed and the remaining 3 only counted.
    constexpr qsizetype kListed = 12;
    const QString expected =
        absent.size() <= kListed
            ? orList(absent)
            : l10n_->andNMore(absent.mid(0, kListed).join(QStringLiteral(", ")), absent.size() - kListed);
    return l10n_->unknownPropertyExpected(key, expected);
  }

  // Each pair of node and map in the order applied. Callers cut it back with a mark taken earlier,
  // so nothing may hold an index into it without checking it again.
  std::vector<std::pair<const Node*, SchemaMap>> applied_;
  std::vector<quint8> repeats_;  // by node: 0 not looked at, 1 no repeated key, 2 some
  // Applications left. Remembered results also draw on it, by the size of what they copy.
  qint64 budget_ = 0;
  qint64 rememberAfter_ = 0;
  bool stopped_ = false;
  quint64 cuts_ = 0;  // applications not followed past the depth bound
  int reach_ = 0;     // the deepest application so far
  // Filled only past rememberAfter_, and only with applications that were neither cut nor stopped.
  std::unordered_map<std::pair<const Node*, SchemaMap>, Remembered, PairHash> remembered_;
  const Schema& schema_;
  const Schema::Impl& d_;
  const QString& text_;
  const Node* root_;
  std::shared_ptr<const AppLocalizations> l10n_;
};

// ---- public ---------------------------------------------------------------------------------

QString SchemaProblem::toString() const {
  // The message goes in last, as arg would otherwise take a "%2" inside it for a place to fill. A
  // problem at 12 of length 3 reads "12+3: " and the message.
  return QStringLiteral("%1+%2: %3").arg(offset).arg(length).arg(message);
}

// Goes through the whole list on each call. The maps come in the order applied, and one that met
// the node on several paths can appear more than once.
QList<SchemaMap> SchemaCheck::schemasOf(const Node* node) const {
  QList<SchemaMap> out;
  for (const auto& [n, map] : applied)
    if (n == node) out << map;
  return out;
}

// The tree is moved to its final place before anything takes an address in it, and the id is read
// from there.
Schema::Schema(::JsonNode root, QString url) : d_(std::make_shared<Impl>()) {
  d_->root = std::move(root);
  d_->url = std::move(url);
  d_->rootId = idOf(d_->root);
}

const ::JsonNode& Schema::root() const { return d_->root; }
const QString& Schema::url() const { return d_->url; }

SchemaCheck Schema::check(const Document& document) const {
  SchemaCheck out;
  // A document without a root gives no problems, as there is nothing to check.
  if (!document.root()) return out;
  Result result;
  Checker checker(*this, *d_, document);
  checker.validate(document.root(), &d_->root, result, 0);
  if (checker.stopped()) {
    // Marks one character at the start and leaves `applied` empty, since a partial list would look
    // like a complete one.
    out.problems.append({document.root()->offset, 1, kTooMuchWork});
    return out;
  }
  out.problems = std::move(result.problems);
  out.applied = checker.takeApplied();
  return out;
}

// Follows references until a map with content of its own, for readers who want one map instead of
// a chain. A reference that leads nowhere gives back the map that holds it. The check does not use
// this: it applies both maps.
const ::JsonNode* Schema::resolve(const ::JsonNode* schema) const {
  for (int hop = 0; hop < kMaxResolveHops && schema && schema->isObject(); ++hop) {
    const MapKeywords& k = d_->keywordsOf(schema);
    if (!k.text(kRef) || !k.refTarget) break;
    // Other members beside "$ref" are laid over a copy of the target. With a target of type
    // "string" and title "y", a map adding title "x" gives type "string" and title "x"; a member
    // is replaced as a whole, not merged.
    if (schema->size() > 1) {
      if (auto it = d_->overlays.constFind(schema); it != d_->overlays.constEnd()) return *it;
      ::JsonNode merged = k.refTarget->isObject() ? *k.refTarget : ::JsonNode::object();
      if (!merged.isObject()) merged = ::JsonNode::object();
      for (const auto& member : schema->members())
        if (member.first != u"$ref") merged.set(member.first, member.second);
      const ::JsonNode* kept = &d_->overlayStore.emplace_back(std::move(merged));
      // Stored by the map that holds the reference, so a second call gives the same address and
      // flatten can recognise a map it has seen.
      d_->overlays.insert(schema, kept);
      return kept;
    }
    schema = k.refTarget;
  }
  return schema;
}

// Lists the map and all that apply with it through references and "allOf", each before those it
// leads to. With `choices` it adds what may apply: the alternatives and both branches of a
// condition, though not the condition itself nor "not".
QList<SchemaMap> Schema::flatten(const ::JsonNode* schema, bool choices) const {
  QList<SchemaMap> out;
  QSet<const ::JsonNode*> visited;
  auto walk = [&](auto&& self, const ::JsonNode* at, int depth) -> void {
    if (depth >= kMaxFlattenDepth || !at) return;
    const ::JsonNode* map = resolve(at);
    // Schemas that are true or false are left out. The test is on the resolved map, so two
    // references to one target give one entry and circles come to an end.
    if (!map || !map->isObject() || visited.contains(map)) return;
    visited.insert(map);
    out << map;
    const MapKeywords& k = d_->keywordsOf(map);
    if (const ::JsonNode* all = k.list(kAllOf))
      for (const ::JsonNode& sub : all->items()) self(self, &sub, depth + 1);
    if (!choices) return;
    for (int keyword : {kAnyOf, kOneOf})
      if (const ::JsonNode* list = k.list(keyword))
        for (const ::JsonNode& sub : list->items()) self(self, &sub, depth + 1);
    // An absent branch is a null pointer, which the walk turns away at its start.
    self(self, k.get(kThen), depth + 1);
    self(self, k.get(kElse), depth + 1);
  };
  walk(walk, schema, 0);
  return out;
}

// Gives the schemas for the item at `index`, which need not exist yet. It chooses between
// positions and the rest as checkArray does: with two positions and an "additionalItems" map,
// index 1 gives the second position and index 5 that map.
QList<const ::JsonNode*> Schema::itemSchemas(const QList<SchemaMap>& maps, qsizetype index) const {
  QList<const ::JsonNode*> out;
  for (SchemaMap map : maps) {
    const MapKeywords& k = d_->keywordsOf(map);
    const ::JsonNode* tuple = k.list(kPrefixItems);
    const bool prefix = tuple != nullptr;
    if (!tuple) tuple = k.list(kItems);
    if (tuple && index < tuple->size()) {
      out << &tuple->items()[index];
      continue;
    }
    const ::JsonNode* rest = tuple ? k.get(prefix ? kItems : kAdditionalItems) : k.get(kItems);
    // True and false are left out as they describe nothing about the item.
    if (rest && !rest->isBool()) out << rest;
  }
  return out;
}

// Gives one group per map: the declared schema, else those of all matching patterns, else
// "additionalProperties". A declared name ends the search here, whereas checkObject applies
// matching patterns as well.
QList<const ::JsonNode*> Schema::propertySchemas(const QList<SchemaMap>& maps, const QString& name) const {
  QList<const ::JsonNode*> out;
  for (SchemaMap map : maps) {
    const MapKeywords& k = d_->keywordsOf(map);
    if (const ::JsonNode* properties = k.map(kProperties); properties && properties->contains(name)) {
      out << &(*properties)[name];
      continue;
    }
    bool found = false;
    for (const auto& [pattern, sub] : k.patternProperties)
      if (patternAccepts(pattern, name)) {
        out << sub;
        found = true;
      }
    if (found) continue;
    if (const ::JsonNode* extra = k.get(kAdditionalProperties); extra && !extra->isBool()) out << extra;
  }
  return out;
}

// Compares without regard to case; among equally close candidates the first wins.
std::optional<QString> closest(const QString& name, const QStringList& candidates) {
  const QString lower = name.toLower();
  int best = -1;
  qsizetype bestAt = -1;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    const int distance = osaDistance(lower, candidates[i].toLower());
    if (best < 0 || distance < best) {
      best = distance;
      bestAt = i;
    }
  }
  // A third of the length, but at least 1 and at most 3 changes: a name of 4 units may be 1 off,
  // one of 6 may be 2 off, and one of 20 still only 3. Without the bound, short names would be
  // matched to unrelated ones.
  const int limit = std::max<int>(1, std::min<int>(3, int(name.size() / 3)));
  if (bestAt < 0 || best > limit) return std::nullopt;
  return candidates[bestAt];
}

bool jsonEquals(const ::JsonNode& a, const ::JsonNode& b) {
  // Numbers come before the comparison of types so that 1 and 1.0 are equal, with two integers
  // compared exactly.
  if (a.isNumber() && b.isNumber()) {
    if (a.isInteger() && b.isInteger()) return a.toInteger() == b.toInteger();
    return a.toDouble() == b.toDouble();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ::JsonNode::Type::Array: {
      if (a.size() != b.size()) return false;
      for (qsizetype i = 0; i < a.items().size(); ++i)
        if (!jsonEquals(a.items()[i], b.items()[i])) return false;
      return true;
    }
    case ::JsonNode::Type::Object: {
      if (a.size() != b.size()) return false;
      // The sizes agree by now, so finding each member of one in the other settles it, whatever
      // their order.
      for (const auto& member : a.members())
        if (!b.contains(member.first) || !jsonEquals(member.second, b[member.first])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

// Gives "$id", or "id" when the first is absent or null. An "$id" of another type gives none and
// does not fall back.
std::optional<QString> idOf(const ::JsonNode& value) {
  if (!value.isObject()) return std::nullopt;
  const ::JsonNode* id = &value[QStringLiteral("$id")];
  if (!value.contains(QStringLiteral("$id")) || id->isNull()) id = &value[QStringLiteral("id")];
  if (!id->isString()) return std::nullopt;
  QString text = id->string();
  // pointer compares this with the part of a reference before '#', which never holds one, so "a#"
  // has to be kept as "a".
  if (text.endsWith(u'#')) text.chop(1);
  return text;
}

// Made for messages and not to be parsed again: quotes inside a text are not escaped, and the
// names of members stand bare, as in {a: 1, b: [true, "x"]}.
QString shownValue(const ::JsonNode& value) {
  switch (value.type()) {
    case ::JsonNode::Type::Null:
      return QStringLiteral("null");
    case ::JsonNode::Type::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case ::JsonNode::Type::Number:
      return value.isInteger() ? QString::number(value.toInteger()) : formatShortestDouble(value.toDouble());
    case ::JsonNode::Type::String:
      return quoted(value.string());
    case ::JsonNode::Type::Array: {
      QStringList items;
      for (const ::JsonNode& item : value.items()) items << shownValue(item);
      return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    case ::JsonNode::Type::Object: {
      QStringList members;
      for (const auto& member : value.members())
        members << member.first + QStringLiteral(": ") + shownValue(member.second);
      return u'{' + members.join(QStringLiteral(", ")) + u'}';
    }
  }
  return QString();
}

}  // namespace json
