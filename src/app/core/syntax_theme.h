#pragma once
// The colours of code by TextMate scope, shared by the grammar engine and the views.

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <memory>
#include <optional>

// One colouring rule: a dotted scope selector ("comment", "keyword.operator") that colours
// the scopes it equals or prefixes by whole segments. A rule may set only a font style.
struct SyntaxRule {
  QString scope;
  std::optional<QColor> foreground;
  bool italic = false;
  bool bold = false;

  SyntaxRule() = default;
  SyntaxRule(QString scope, std::optional<QColor> foreground, bool italic, bool bold)
      : scope(std::move(scope)), foreground(std::move(foreground)), italic(italic), bold(bold) {}

  bool operator==(const SyntaxRule&) const = default;
};

// Styles handed out by styleFor are shared: equal scope lists give the very same object, so
// renderers may merge runs by pointer.
using SyntaxStyle = std::shared_ptr<const QTextCharFormat>;
using SyntaxStyleCache = QHash<QString, SyntaxStyle>;

// Immutable colouring of code: rules in priority order and the colour of text no rule colours.
class SyntaxTheme {
 public:
  SyntaxTheme() = default;
  SyntaxTheme(QList<SyntaxRule> rules, QColor foreground)
      : rules_(std::move(rules)), foreground_(foreground) {}

  const QList<SyntaxRule>& rules() const { return rules_; }
  QColor foreground() const { return foreground_; }

  // Resolves a scope list (outermost first) to a style over `base`, remembered in `cache`
  // under the scopes joined with "|".
  SyntaxStyle styleFor(const QStringList& scopes, const QTextCharFormat& base, SyntaxStyleCache& cache) const;

  // The rule that colours one scope: the longest matching selector, the first of equals.
  const SyntaxRule* ruleFor(const QString& scope) const;

  bool operator==(const SyntaxTheme&) const = default;

 private:
  QList<SyntaxRule> rules_;
  QColor foreground_;
};
