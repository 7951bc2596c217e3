#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "grammar/regex_compat.h"

class Grammar;
struct RawRule;
struct RawList;

// One stretch of a line with its scopes, outermost (the grammar's scope) first.
struct Token {
  qsizetype start = 0;
  qsizetype end = 0;
  QStringList scopes;

  // "[start,end) scope scope ..." for diagnostics.
  QString toString() const;
  bool operator==(const Token&) const = default;
};

// Group number to the scopes its text gets (a name split at spaces); a group without a name
// has an entry with no scopes.
using CaptureMap = std::map<int, std::optional<QStringList>>;

// A compiled grammar rule: a match rule or a begin/end rule (a "while" rule is a begin/end rule
// whose end is a line that does not continue it).
struct CompiledRule {
  enum class Kind { Match, BeginEnd };
  Kind kind = Kind::Match;
  // The grammar that compiled the rule; its repository and lookup serve the rule's includes.
  Grammar* grammar = nullptr;
  PatternPtr regex;  // "match", or "begin"
  QStringList nameScopes;
  QStringList contentNameScopes;
  CaptureMap captures;  // of the match, or the begin captures
  CaptureMap endCaptures;
  QString endSource;  // untranslated: it may refer to groups of the begin match
  bool applyEndPatternLast = false;
  // The end came from "while": it is checked from the line after the rule opened.
  bool fromWhile = false;
  std::shared_ptr<const RawList> patterns;
  // The rule's own patterns, compiled the first time the rule is open.
  mutable std::shared_ptr<const std::vector<const CompiledRule*>> compiledPatterns;
};

using RuleList = std::vector<const CompiledRule*>;
using RuleListPtr = std::shared_ptr<RuleList>;

// One frame of tokenizer state; frames are immutable and shared between lines.
class RuleStack {
 public:
  using Ptr = std::shared_ptr<const RuleStack>;

  // The frame a document starts in.
  static const Ptr& root();
  static Ptr push(Ptr parent, const CompiledRule* rule, PatternPtr endRegex, QStringList scopes,
                  QStringList contentScopes, const QString& grammarScope, bool beganAtLineEnd = false);

  const Ptr& parent() const { return parent_; }
  const CompiledRule* rule() const { return rule_; }
  const PatternPtr& endRegex() const { return endRegex_; }
  const QStringList& scopes() const { return scopes_; }
  const QStringList& contentScopes() const { return contentScopes_; }
  // The same lists with the tokenized grammar's scope in front (empty at the root).
  const QStringList& scopesWithGrammar() const { return fullScopes_; }
  const QStringList& contentWithGrammar() const { return fullContent_; }
  int depth() const { return depth_; }
  size_t hash() const { return hash_; }
  // The begin match reached the end of its line, so "\G" holds at the start of the next.
  bool beganAtLineEnd() const { return beganAtLineEnd_; }

  // Same rules, end patterns and line-end flags at every level; scope lists are not compared.
  static bool equal(const RuleStack* a, const RuleStack* b);

 private:
  Ptr parent_;
  const CompiledRule* rule_ = nullptr;
  PatternPtr endRegex_;
  QStringList scopes_;
  QStringList contentScopes_;
  QStringList fullScopes_;
  QStringList fullContent_;
  int depth_ = 0;
  size_t hash_ = 0;
  bool beganAtLineEnd_ = false;
};

struct LineResult {
  QList<Token> tokens;
  RuleStack::Ptr stack;
};

class GrammarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A TextMate grammar (JSON form). Rule lists are compiled the first time the tokenizer needs
// them and kept for the grammar's life.
class Grammar {
 public:
  using Lookup = std::function<std::shared_ptr<Grammar>(const QString& scopeName)>;

  // Throws GrammarError when "scopeName" or "name" is not text or "repository" is no object.
  Grammar(const QJsonObject& definition, Lookup lookup = {});
  ~Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  const QString& scopeName() const { return scopeName_; }
  const QJsonObject& definition() const { return definition_; }

  // Tokenizes one line (without its line break) from the state the line before ended in.
  LineResult tokenizeLine(const QString& line, const RuleStack::Ptr& stack);

  // Every pattern source of the grammar that PCRE2 cannot take after translation: its rules
  // are dropped (or, for an end, never close). Compiles every pattern to find out.
  QStringList patternsYieldingNone() const;
  // Number of distinct pattern sources the grammar holds.
  qsizetype patternCount() const;

 private:
  friend struct GrammarCompiler;
  const RuleList& root();
  RuleListPtr compileList(const std::shared_ptr<const RawList>& list, Grammar* base);
  RuleList compileRule(const RawRule& rule, Grammar* base);
  RuleList resolveInclude(const QString& include, Grammar* base);
  const RuleList& repoRule(const QString& name, Grammar* base);
  const RuleList& patternsOf(const CompiledRule* rule);
  const QStringList& contentOf(const RuleStack::Ptr& frame) const;
  const QStringList& scopesOf(const RuleStack::Ptr& frame) const;
  void warnInvalid(const QString& why);
  void warnLostPatterns();

  QString scopeName_;
  QJsonObject definition_;
  Lookup lookup_;
  std::shared_ptr<const RawList> topLevel_;
  std::unordered_map<QString, std::shared_ptr<const RawRule>> repository_;
  std::unordered_map<const RawList*, RuleListPtr> listCache_;
  std::unordered_map<QString, RuleListPtr> repoCache_;
  RuleListPtr rootRules_;
  std::deque<CompiledRule> rules_;
  // Grammars reached through includes stay alive as long as rules of ours point into them.
  std::vector<std::shared_ptr<Grammar>> included_;
  QStringList rootScopes_;
  bool lostPatternsWarned_ = false;
};

// Tokenizes a document from the top, reusing the result of every line whose text and incoming
// state are unchanged.
class DocumentTokenizer {
 public:
  explicit DocumentTokenizer(std::shared_ptr<Grammar> grammar);

  const std::shared_ptr<Grammar>& grammar() const { return grammar_; }
  // One token list per line, in order. Lines over 4,000 characters are not tokenized.
  QList<QList<Token>> tokenize(const QStringList& lines);

  qsizetype cacheSize() const { return cache_.size(); }
  // Lines the last tokenize call had to run through the grammar (cache misses).
  qsizetype linesTokenizedLastPass() const { return lastMisses_; }

  static constexpr qsizetype kMaxLineLength = 4000;
  static constexpr qsizetype kCacheFlushSize = 20000;

 private:
  struct Key {
    QString line;
    RuleStack::Ptr stack;
    bool operator==(const Key& other) const {
      return line == other.line && RuleStack::equal(stack.get(), other.stack.get());
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Entry {
    LineResult result;
    quint64 pass = 0;
  };

  using Cache = std::unordered_map<Key, Entry, KeyHash>;

  std::shared_ptr<Grammar> grammar_;
  Cache cache_;
  // The entry each line used in the last pass: an unchanged line in an unchanged state is
  // found here without hashing.
  std::vector<Cache::value_type*> lastPass_;
  quint64 pass_ = 0;
  qsizetype lastMisses_ = 0;
};
