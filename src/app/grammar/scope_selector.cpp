/*
 * Turns selector text into a tree of nodes and tests that tree against a scope list. The parser
 * descends recursively: an expression holds terms, a term holds paths and factors, and a factor
 * may hold a grouped expression. Each top-level alternative keeps its own tree beside its priority
 * flag. A failure at any depth comes back as a null node, which makes parse() return an empty
 * selector. Matching then walks the finished trees and changes nothing.
 */
#include "grammar/scope_selector.h"

// An empty Any matches nothing, while an empty All or Path matches everything; the parser builds
// none of these.
struct ScopeSelector::Node {
  enum class Kind { Path, Not, Any, All };
  Kind kind = Kind::Path;
  QStringList path;                                // Path
  std::vector<std::shared_ptr<const Node>> parts;  // Not (one), Any, All

  bool matches(const QStringList& scopes) const {
    switch (kind) {
      case Kind::Path: {
        // Each name in order, each on a scope inside the one before.
        qsizetype at = 0;
        for (const QString& name : path) {
          while (at < scopes.size() && !prefixes(name, scopes[at])) ++at;
          if (at == scopes.size()) return false;
          ++at;
        }
        return true;
      }
      case Kind::Not:
        return !parts.front()->matches(scopes);
      case Kind::Any:
        for (const auto& part : parts)
          if (part->matches(scopes)) return true;
        return false;
      case Kind::All:
        for (const auto& part : parts)
          if (!part->matches(scopes)) return false;
        return true;
    }
    return false;
  }

  // By whole segments; a "*" segment stands for any one.
  static bool prefixes(const QString& name, const QString& scope) {
    // The character after the prefix must be a dot, so "source.c" fits "source.c.x" but not
    // "source.cpp".
    if (!name.contains(u'*'))
      return scope.startsWith(name) && (scope.size() == name.size() || scope[name.size()] == u'.');
    qsizetype at = 0;
    for (const QStringView segment : QStringView(name).split(u'.')) {
      // After the last segment `at` is one past the size, so surplus name segments fail: for
      // "a.*.c" on "a.b" it goes 0, 2, 4, and 4 > 3.
      if (at > scope.size()) return false;
      qsizetype dot = scope.indexOf(u'.', at);
      if (dot < 0) dot = scope.size();
      if (segment != u"*" && QStringView(scope).mid(at, dot - at) != segment) return false;
      at = dot + 1;
    }
    return true;
  }
};

namespace {

using Node = ScopeSelector::Node;
using NodePtr = std::shared_ptr<const Node>;

class Parser {
 public:
  explicit Parser(const QString& text) : text_(text) {}

  // expression := term ('|' term)*; inside a group "," separates terms as "|" does.
  NodePtr expression(bool grouped = false) {
    auto any = std::make_shared<Node>();
    any->kind = Node::Kind::Any;
    for (;;) {
      NodePtr t = term();
      if (!t) return nullptr;
      any->parts.push_back(std::move(t));
      // Outside a group the comma stays unread, because parse() uses it to start the next
      // alternative with its own priority.
      if (!take(u'|') && !(grouped && take(u','))) break;
    }
    return any->parts.size() == 1 ? any->parts.front() : any;
  }

  // term := factor+ ; a run of names is one path, "-" negates the factor after it and "&"
  // only separates.
  NodePtr term() {
    auto all = std::make_shared<Node>();
    all->kind = Node::Kind::All;
    // Not const, as names are still appended after the node has joined `all`. Resetting it makes
    // the next name start a new path: "a b" needs b inside a, "a & b" takes them in either order.
    std::shared_ptr<Node> path;
    for (;;) {
      skipSpaces();
      if (at_ >= text_.size()) break;
      const QChar c = text_[at_];
      if (c == u'&') {
        ++at_;
        path.reset();
        continue;
      }
      // The caller consumes this character; a stray ")" at the top level is taken by nobody and
      // fails the parse.
      if (c == u'|' || c == u')' || c == u',') break;
      if (c == u'-' || c == u'(') {
        path.reset();
        NodePtr f = factor();
        if (!f) return nullptr;
        all->parts.push_back(std::move(f));
        continue;
      }
      const QString name = word();
      if (name.isEmpty()) return nullptr;
      if (!path) {
        path = std::make_shared<Node>();
        all->parts.push_back(path);
      }
      path->path << name;
    }
    // Reached with nothing read, as after the bar in "a |".
    if (all->parts.empty()) return nullptr;
    return all->parts.size() == 1 ? all->parts.front() : all;
  }

  NodePtr factor() {
    skipSpaces();
    if (take(u'-')) {
      NodePtr inner = factor();
      if (!inner) return nullptr;
      auto no = std::make_shared<Node>();
      no->kind = Node::Kind::Not;
      no->parts.push_back(std::move(inner));
      return no;
    }
    if (take(u'(')) {
      NodePtr inner = expression(true);
      if (!inner || !take(u')')) return nullptr;
      return inner;
    }
    const QString name = word();
    if (name.isEmpty()) return nullptr;
    auto path = std::make_shared<Node>();
    path->path << name;
    // "-a.b c" negates the path "a.b c".
    for (;;) {
      skipSpaces();
      if (at_ >= text_.size() || !startsWord(text_[at_])) break;
      path->path << word();
    }
    return path;
  }

  // "L:" or "R:" before an alternative.
  std::optional<bool> priority() {
    // Must run before word(), which does not stop at a colon and would read "L:a" as one name.
    skipSpaces();
    if (at_ + 1 < text_.size() && text_[at_ + 1] == u':' && (text_[at_] == u'L' || text_[at_] == u'R')) {
      const bool left = text_[at_] == u'L';
      at_ += 2;
      return left;
    }
    return std::nullopt;
  }

  bool take(QChar c) {
    skipSpaces();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    skipSpaces();
    return at_ >= text_.size();
  }

 private:
  static bool startsWord(QChar c) { return !c.isSpace() && !QStringView(u"&|(),-").contains(c); }
  // Scope names hold "-" inside ("property-name") but never begin with one.
  QString word() {
    // An empty result means no word starts here; only spaces were passed.
    skipSpaces();
    const qsizetype start = at_;
    if (at_ < text_.size() && startsWord(text_[at_])) {
      ++at_;
      while (at_ < text_.size() && !text_[at_].isSpace() && !QStringView(u"&|(),").contains(text_[at_]))
        ++at_;
    }
    return text_.mid(start, at_ - start);
  }
  void skipSpaces() {
    while (at_ < text_.size() && text_[at_].isSpace()) ++at_;
  }

  // A reference, so the text must outlive the parser.
  const QString& text_;
  qsizetype at_ = 0;
};

}  // namespace

ScopeSelector ScopeSelector::parse(const QString& text) {
  ScopeSelector selector;
  Parser parser(text);
  for (;;) {
    const bool left = parser.priority().value_or(false);
    NodePtr node = parser.expression();
    if (!node) return ScopeSelector();
    selector.alternatives_.push_back(Alternative{left, std::move(node)});
    if (parser.atEnd()) break;
    // A trailing comma passes here, then fails in the next round on an empty term.
    if (!parser.take(u',')) return ScopeSelector();
  }
  return selector;
}

std::optional<ScopeSelector::Hit> ScopeSelector::match(const QStringList& scopes) const {
  // Order decides the flag: with "a, L:a.b" the scope "a.b" hits the first alternative, so `left`
  // is false.
  for (const Alternative& alternative : alternatives_) {
    if (alternative.node->matches(scopes)) return Hit{alternative.left};
  }
  return std::nullopt;
}
