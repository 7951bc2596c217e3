/*
 * Turns a finished schema check into completion items and hover text for a cursor position. Each
 * entry point builds a short-lived Assist, which finds the node at the offset and works out the
 * schema maps that govern it: for a key, those of the owning object; for a value, those its parent
 * gives for that name or index. Completions collect in one shared output list, while hover returns
 * a single text. The document, schema and check must belong together, since the check's results
 * are looked up by node pointer.
 */
#include "json_assist/json_assist.h"

#include <QRegularExpression>
#include <QSet>

#include "l10n/l10n.h"

namespace json {

namespace {

constexpr int kPropertyKind = 10;
constexpr int kValueKind = 12;
constexpr int kKeywordKind = 14;
constexpr int kEnumMemberKind = 20;

QString jsonForm(const ::JsonNode& value) { return writeJson(value); }

// Pads to four digits so that sorting as text keeps numeric order: 7 gives "0007", which comes
// before "0012". This holds up to 9999.
QString counter(int n) { return QString::number(n).rightJustified(4, u'0'); }

bool isScalar(const ::JsonNode& v) { return v.isNull() || v.isString() || v.isNumber() || v.isBool(); }

// Serves one request: out_ is filled as suggestions are found and not cleared, so a second
// completions call on the same object could repeat the first one's items.
class Assist {
 public:
  Assist(const Document& document, const Schema& schema, const SchemaCheck& check)
      : document_(document), schema_(schema), check_(check), l10n_(AppLocalizations::currentShared()) {}

  QList<CompletionSuggestion> completions(qsizetype offset) {
    const Node* node = document_.nodeAt(offset);
    if (!node) {
      const QList<SchemaMap> maps = schema_.flatten(&schema_.root());
      for (SchemaMap map : maps)
        if (types(*map).contains(u"object")) {
          CompletionSuggestion item;
          item.label = item.insertText = QStringLiteral("{}");
          item.detail = QStringLiteral("object");
          item.kind = kValueKind;
          item.documentation = description(maps);
          return {item};
        }
      return {};
    }
    const Property* property = node->property;
    // A key is told apart from a value by pointer. Its whole range is replaced, and a colon
    // already there keeps a second one from being inserted.
    if (property && property->key == node) {
      keys(property->owner, std::get<QString>(node->value), property->colon.has_value(), node->offset,
           node->end());
      return out_;
    }
    switch (node->kind) {
      case Kind::Object:
        return objectCompletions(node, offset);
      case Kind::Array: {
        // Elements that end at or before the cursor count as passed: in [1, 2, ] with the cursor
        // before the closing bracket, index becomes 2 and the schemas for the third element are
        // used.
        qsizetype index = 0;
        for (const Node* child : node->children())
          if (child->end() <= offset) ++index;
        values(schema_.itemSchemas(flatMaps(check_.schemasOf(node), false), index), offset, offset, false);
        return out_;
      }
      default: {
        if (!node->parent) return {};
        // Strictly between the quotes of a well-formed text only other texts can fit. For a text
        // from 5 to 9 that means offsets 6 to 8.
        const bool textsOnly =
            node->kind == Kind::String && !node->malformed && offset > node->offset && offset < node->end();
        values(valueSchemas(node), node->offset, node->end(), textsOnly);
        return out_;
      }
    }
  }

  std::optional<QString> hover(qsizetype offset) {
    const Node* node = document_.nodeAt(offset, false);
    if (!node) return std::nullopt;
    QList<SchemaMap> maps;
    std::optional<QString> name;
    const Property* property = node->property;
    if (property && property->key == node) {
      for (const ::JsonNode* s :
           schema_.propertySchemas(objectSchemas(property->owner), std::get<QString>(node->value)))
        maps += schema_.flatten(s);
      name = std::get<QString>(node->value);
    } else if (node->kind == Kind::Object || node->kind == Kind::Array) {
      return std::nullopt;
    } else {
      maps = valueSchemas(node);
      if (property) name = std::get<QString>(property->key->value);
      const ::JsonNode value = node->toValue();
      // A description written for the exact enum value wins over the general one below. The two
      // arrays run in parallel by index; where the second is too short, the next map is tried.
      for (SchemaMap map : maps) {
        const ::JsonNode& allowed = (*map)[QStringLiteral("enum")];
        const ::JsonNode* descriptions = enumDescriptions(*map);
        if (!allowed.isArray() || !descriptions || !descriptions->isArray()) continue;
        for (qsizetype i = 0; i < allowed.items().size(); ++i) {
          if (!jsonEquals(allowed.items()[i], value)) continue;
          if (i < descriptions->items().size() && descriptions->items()[i].isString())
            return u'`' + jsonForm(value) + QStringLiteral("`: ") + descriptions->items()[i].string();
          break;
        }
      }
    }
    const std::optional<QString> text = description(maps);
    if (!text) return std::nullopt;
    if (!name) return *text;
    QString head = QStringLiteral("**") + *name + QStringLiteral("**");
    if (const std::optional<QString> summary = typeSummary(maps))
      head += QStringLiteral(" `") + *summary + u'`';
    return head + QStringLiteral("\n\n") + *text;
  }

 private:
  // Handles a cursor inside an object but on none of its keys or values: either a value is still
  // missing there or a new key can go in.
  QList<CompletionSuggestion> objectCompletions(const Node* object, qsizetype offset) {
    const QString& text = document_.text();
    QChar previous;
    for (qsizetype i = offset - 1; i > object->offset; --i)
      if (!text[i].isSpace()) {
        previous = text[i];
        break;
      }
    for (const Property* p : object->properties()) {
      // Only a property with a colon before the cursor and no value yet can take one here. In
      // {"a": } with the cursor at 6, the colon is at 4 and just a space lies between, so values
      // for "a" are offered.
      if (!p->colon || *p->colon >= offset || p->value) continue;
      const bool blankSince =
          QStringView(text).mid(*p->colon + 1, offset - *p->colon - 1).trimmed().isEmpty();
      if (previous == u':' || blankSince) {
        values(schema_.propertySchemas(objectSchemas(object), std::get<QString>(p->key->value)), offset,
               offset, false);
        return out_;
      }
    }
    keys(object, std::nullopt, false, offset, offset);
    return out_;
  }

  // The maps of each schema, flattened, one list.
  QList<SchemaMap> flatMaps(const QList<const ::JsonNode*>& schemas, bool choices) const {
    QList<SchemaMap> out;
    for (const ::JsonNode* s : schemas) out += schema_.flatten(s, choices);
    return out;
  }

  // Choices are not expanded here, so an "anyOf" or "oneOf" branch counts only when the check
  // itself recorded it for this object. Expanding them would suggest properties of branches that
  // were not applied.
  QList<SchemaMap> objectSchemas(const Node* object) const {
    return flatMaps(check_.schemasOf(object), false);
  }

  // Asks the parent's schemas rather than the maps applied to the node itself, so alternatives
  // that the present value doesn't match are still found. A root node gives an empty list.
  QList<SchemaMap> valueSchemas(const Node* node) const {
    QList<const ::JsonNode*> schemas;
    if (node->property && node->property->value == node) {
      schemas = schema_.propertySchemas(objectSchemas(node->property->owner),
                                        std::get<QString>(node->property->key->value));
    } else if (node->parent && node->parent->kind == Kind::Array) {
      const auto& siblings = node->parent->children();
      const qsizetype index = std::find(siblings.begin(), siblings.end(), node) - siblings.begin();
      schemas = schema_.itemSchemas(flatMaps(check_.schemasOf(node->parent), false), index);
    }
    return flatMaps(schemas, true);
  }

  // A stated "type" wins. Only when it yields no name is one inferred, so a map with just
  // "properties" counts as an object and one with "items" as an array.
  static QStringList types(const ::JsonNode& map) {
    QStringList out;
    const ::JsonNode& type = map[QStringLiteral("type")];
    if (type.isString()) out << type.string();
    for (const ::JsonNode& t : type.items())
      if (type.isArray() && t.isString()) out << t.string();
    if (!out.isEmpty()) return out;
    if (map[QStringLiteral("properties")].isObject()) out << QStringLiteral("object");
    if (map.contains(QStringLiteral("items"))) out << QStringLiteral("array");
    return out;
  }

  // The Markdown list is chosen by presence alone, even when it isn't an array. The result is
  // never a null pointer, so values can call isArray() on it directly.
  static const ::JsonNode* enumDescriptions(const ::JsonNode& map) {
    const QString markdown = QStringLiteral("markdownEnumDescriptions");
    return map.contains(markdown) ? &map[markdown] : &map[QStringLiteral("enumDescriptions")];
  }

  static bool flag(const ::JsonNode& map, const char* key) { return map[QString::fromLatin1(key)].toBool(); }

  // The first map with a non-blank text decides. A text, number or boolean default is added as a
  // paragraph of its own, unless the text already has the word: "Tab width." with default 4 gains
  // it, and "defaults" doesn't count as the word.
  std::optional<QString> description(const QList<SchemaMap>& maps) const {
    static const QRegularExpression defaultWord(QStringLiteral("\\bdefault\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
    for (SchemaMap map : maps) {
      const QString markdown = QStringLiteral("markdownDescription");
      const ::JsonNode& text =
          map->contains(markdown) ? (*map)[markdown] : (*map)[QStringLiteral("description")];
      if (!text.isString() || text.string().trimmed().isEmpty()) continue;
      QString out = text.string();
      const ::JsonNode& fallback = (*map)[QStringLiteral("default")];
      if ((fallback.isString() || fallback.isNumber() || fallback.isBool()) && !out.contains(defaultWord))
        out += QStringLiteral("\n\nDefault: `") + jsonForm(fallback) + u'`';
      return out;
    }
    return std::nullopt;
  }

  // Up to four distinct enum or const values are listed in their JSON form. With five or more, or
  // none, the type names are shown instead, so ["string", "null"] becomes string | null.
  std::optional<QString> typeSummary(const QList<SchemaMap>& maps) const {
    QStringList forms;
    for (SchemaMap map : maps) {
      const ::JsonNode& allowed = (*map)[QStringLiteral("enum")];
      if (allowed.isArray())
        for (const ::JsonNode& v : allowed.items()) forms << jsonForm(v);
      if (map->contains(QStringLiteral("const"))) forms << jsonForm((*map)[QStringLiteral("const")]);
    }
    forms.removeDuplicates();
    if (!forms.isEmpty() && forms.size() <= 4) return forms.join(QStringLiteral(" | "));
    QStringList words;
    for (SchemaMap map : maps)
      for (const QString& t : types(*map))
        words << (t == u"array" ? QStringLiteral("list") : t == u"integer" ? l10n_->wholeNumber() : t);
    words.removeDuplicates();
    if (words.isEmpty()) return std::nullopt;
    return words.join(QStringLiteral(" | "));
  }

  void keys(const Node* object, const std::optional<QString>& current, bool colon, qsizetype from,
            qsizetype to) {
    QSet<QString> offered;
    int count = 0;
    for (SchemaMap map : objectSchemas(object)) {
      const ::JsonNode& properties = (*map)[QStringLiteral("properties")];
      if (!properties.isObject()) continue;
      for (const auto& [name, sub] : properties.members()) {
        if (offered.contains(name)) continue;
        // A name the object already has is skipped, except the one being edited, which must stay
        // on offer.
        if (object->propertyNamed(name) && name != current) continue;
        const QList<SchemaMap> maps = schema_.flatten(&sub);
        // One map with the flag is enough to hide the name here. It isn't marked as offered, so a
        // later map that declares the same name without the flag can still bring it in.
        if (std::any_of(maps.begin(), maps.end(), [](SchemaMap m) { return flag(*m, "doNotSuggest"); }))
          continue;
        offered.insert(name);
        const bool deprecated = std::any_of(maps.begin(), maps.end(), [](SchemaMap m) {
          return flag(*m, "deprecated") || m->contains(QStringLiteral("deprecationMessage"));
        });
        CompletionSuggestion item;
        item.label = name;
        // With no colon yet, the name brings ": " along, and the item is marked retrigger because
        // a value is due next.
        item.insertText = jsonQuote(name) + (colon ? QString() : QStringLiteral(": "));
        item.detail = typeSummary(maps);
        item.documentation = description(maps);
        item.kind = kPropertyKind;
        item.filterText = jsonQuote(name);
        item.replaceStart = from;
        item.replaceEnd = to;
        item.retrigger = !colon;
        // The leading letter puts deprecated names last whatever their number: "a0012" sorts
        // before "z0003".
        item.sortText = (deprecated ? u'z' : u'a') + counter(count++);
        out_ << item;
      }
    }
  }

  // Each offer takes the next sort number, so the order of the steps is the ranking: enum and
  // const, then defaults, examples, and last the bare literals and empty containers. A value found
  // twice keeps its first entry: with enum ["a", "b"] and default "b", the default adds nothing.
  void values(const QList<const ::JsonNode*>& schemas, qsizetype from, qsizetype to, bool textsOnly) {
    const QList<SchemaMap> maps = flatMaps(schemas, true);
    QSet<QString> offered;
    int count = 0;
    auto offer = [&](const ::JsonNode* value, const QString& snippet, int kind, std::optional<QString> detail,
                     std::optional<QString> documentation) {
      if (textsOnly && (!value || !value->isString())) return;
      const QString text = value ? jsonForm(*value) : snippet;
      if (offered.contains(text)) return;
      offered.insert(text);
      CompletionSuggestion item;
      item.label = item.insertText = text;
      item.filterText = text;
      item.detail = detail;
      item.documentation = documentation ? documentation : description(maps);
      item.kind = kind;
      item.sortText = counter(count++);
      item.replaceStart = from;
      item.replaceEnd = to;
      out_ << item;
    };
    for (SchemaMap map : maps) {
      const ::JsonNode& allowed = (*map)[QStringLiteral("enum")];
      const ::JsonNode* descriptions = enumDescriptions(*map);
      for (qsizetype i = 0; allowed.isArray() && i < allowed.items().size(); ++i) {
        std::optional<QString> documentation;
        if (descriptions->isArray() && i < descriptions->items().size() &&
            descriptions->items()[i].isString())
          documentation = descriptions->items()[i].string();
        offer(&allowed.items()[i], {}, kEnumMemberKind, std::nullopt, documentation);
      }
      if (map->contains(QStringLiteral("const")))
        offer(&(*map)[QStringLiteral("const")], {}, kEnumMemberKind, std::nullopt, std::nullopt);
    }
    for (SchemaMap map : maps)
      if (map->contains(QStringLiteral("default")) && isScalar((*map)[QStringLiteral("default")]))
        offer(&(*map)[QStringLiteral("default")], {}, kValueKind, QStringLiteral("default"), std::nullopt);
    for (SchemaMap map : maps)
      for (const ::JsonNode& example : (*map)[QStringLiteral("examples")].items())
        if ((*map)[QStringLiteral("examples")].isArray() && isScalar(example))
          offer(&example, {}, kValueKind, QStringLiteral("example"), std::nullopt);
    // Types are pooled over all maps, so an "anyOf" of a boolean and a null offers true, false and
    // null.
    QStringList all;
    for (SchemaMap map : maps) all += types(*map);
    static const ::JsonNode yes(true), no(false), null(nullptr);
    if (all.contains(u"boolean")) {
      offer(&yes, {}, kKeywordKind, std::nullopt, std::nullopt);
      offer(&no, {}, kKeywordKind, std::nullopt, std::nullopt);
    }
    if (all.contains(u"null")) offer(&null, {}, kKeywordKind, std::nullopt, std::nullopt);
    if (all.contains(u"object"))
      offer(nullptr, QStringLiteral("{}"), kValueKind, QStringLiteral("object"), std::nullopt);
    if (all.contains(u"array"))
      offer(nullptr, QStringLiteral("[]"), kValueKind, QStringLiteral("list"), std::nullopt);
  }

  const Document& document_;
  const Schema& schema_;
  const SchemaCheck& check_;
  std::shared_ptr<const AppLocalizations> l10n_;
  QList<CompletionSuggestion> out_;
};

}  // namespace

QList<CompletionSuggestion> completions(const Document& document, const Schema& schema,
                                        const SchemaCheck& check, qsizetype offset) {
  return Assist(document, schema, check).completions(offset);
}

std::optional<QString> hover(const Document& document, const Schema& schema, const SchemaCheck& check,
                             qsizetype offset) {
  return Assist(document, schema, check).hover(offset);
}

}  // namespace json
