#include "core/syntax_theme.h"

#include <QFont>

namespace {

// A selector colours a scope it equals or prefixes at a segment boundary, so "comment"
// colours "comment.line" but never "commentary".
bool selects(const QString& selector, const QString& scope) {
  if (selector.isEmpty() || !scope.startsWith(selector)) return false;
  return scope.size() == selector.size() || scope.at(selector.size()) == u'.';
}

}  // namespace

const SyntaxRule* SyntaxTheme::ruleFor(const QString& scope) const {
  const SyntaxRule* best = nullptr;
  for (const SyntaxRule& rule : rules_) {
    if (selects(rule.scope, scope) && (!best || rule.scope.size() > best->scope.size())) best = &rule;
  }
  return best;
}

SyntaxStyle SyntaxTheme::styleFor(const QStringList& scopes, const QTextCharFormat& base,
                                  SyntaxStyleCache& cache) const {
  const QString key = scopes.join(u'|');
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

  std::optional<QColor> colour;
  bool italic = false;
  bool bold = false;
  for (qsizetype i = scopes.size() - 1; i >= 0 && !(colour && italic && bold); --i) {
    const SyntaxRule* rule = ruleFor(scopes.at(i));
    if (!rule) continue;
    if (!colour && rule->foreground) colour = rule->foreground;
    italic = italic || rule->italic;
    bold = bold || rule->bold;
  }

  auto style = std::make_shared<QTextCharFormat>(base);
  style->setForeground(colour.value_or(foreground_));
  // Font properties only where they differ from the base: a format that names a font makes
  // the text layout resolve a font for each run it colours.
  if (italic || base.hasProperty(QTextFormat::FontItalic)) style->setFontItalic(italic);
  if (bold || base.hasProperty(QTextFormat::FontWeight))
    style->setFontWeight(bold ? QFont::DemiBold : QFont::Normal);
  SyntaxStyle shared = std::move(style);
  cache.insert(key, shared);
  return shared;
}
