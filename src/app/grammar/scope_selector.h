#pragma once
// Scope selectors of grammar injections: where in a scope list injected rules apply, and
// whether they go before the rules in force there.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// "a.b c" (a scope starting with a.b, somewhere inside it one starting with c), "-" (not),
// "|" (either), "(...)", and ","-separated alternatives, each with an optional "L:" (the
// injected rules win a tie with the rules in force) or "R:" (they lose it, as without a prefix).
class ScopeSelector {
 public:
  ScopeSelector() = default;
  // A selector that cannot be read matches nothing.
  static ScopeSelector parse(const QString& text);

  struct Hit {
    bool left = false;  // "L:"
  };
  // The first alternative that matches `scopes` (outermost first), or none.
  std::optional<Hit> match(const QStringList& scopes) const;
  bool isEmpty() const { return alternatives_.empty(); }

  struct Node;

 private:
  struct Alternative {
    bool left = false;
    std::shared_ptr<const Node> node;
  };
  std::vector<Alternative> alternatives_;
};
