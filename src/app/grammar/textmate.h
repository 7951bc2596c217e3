#pragma once
// TextMate grammars: compiling a grammar and tokenizing lines and whole documents with it.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "grammar/regex_compat.h"
#include "grammar/scope_selector.h"

class Grammar;
class GrammarRegistry;
struct RawRule;
struct RawList;
struct RawCaptures;

// An immutable list of scope names, outermost first. A list made by adding scopes to another
// shares that one as its front, so the scopes of a frame or token deep inside nested rules cost
// one link, not a copy of every scope above them.
class ScopeList {
 public:
  ScopeList() = default;
  explicit ScopeList(const QStringList& scopes);

  // This list followed by the given scopes (itself when there are none).
  ScopeList with(const QStringList& scopes) const;

  qsizetype size() const;
  bool isEmpty() const { return !top_; }
  // Empty text for an empty list.
  const QString& first() const;
  const QString& last() const;
  bool contains(QStringView scope) const;
  QString join(QChar separator) const;
  QStringList toList() const;
  // Equal lists hash alike, however their links split the scopes.
  size_t hash() const;

  friend bool operator==(const ScopeList& a, const ScopeList& b);
  friend bool operator==(const ScopeList& a, const QStringList& b) { return a.toList() == b; }

 private:
  struct Node;
  explicit ScopeList(std::shared_ptr<const Node> top) : top_(std::move(top)) {}
  std::shared_ptr<const Node> top_;
};

struct ScopeListHash {
  size_t operator()(const ScopeList& list) const { return list.hash(); }
};

// One stretch of a line with its scopes, outermost (the grammar's scope) first.
struct Token {
  qsizetype start = 0;
  qsizetype end = 0;
  ScopeList scopes;

  // "[start,end) scope scope ..." for diagnostics.
  QString toString() const;
  bool operator==(const Token&) const = default;
};

// A scope text of a rule ("name", "contentName" or a capture's name), split at spaces. "$N",
// "${N:/downcase}" and "${N:/upcase}" in it stand for the text of group N of the rule's match.
struct ScopeName {
  QStringList scopes;  // when it refers to no group
  QString text;        // as written, when it does

  static ScopeName of(const QString& text);
  bool refersToGroups() const { return !text.isEmpty(); }
  // The scopes for one match of the rule in `line`.
  QStringList resolve(const QString& line, const RegexMatch& match) const;
};

struct CompiledRule;

// What a group's text gets: scopes (inside those of the groups around it), and the capture's own
// patterns, which tokenize the captured text.
struct Capture {
  std::optional<ScopeName> name;
  // A rule of kind Patterns, or null.
  const CompiledRule* patterns = nullptr;
};

// Group number to its capture.
using CaptureMap = std::map<int, Capture>;

// A compiled grammar rule: a match rule, a begin/end rule, a begin/while rule (open while each
// line after the one it began on starts with its "while" pattern), or the patterns of a capture
// (open only over the captured text).
struct CompiledRule {
  enum class Kind { Match, BeginEnd, BeginWhile, Patterns };
  Kind kind = Kind::Match;
  // The grammar that compiled the rule; its repository and lookup serve the rule's includes.
  Grammar* grammar = nullptr;
  PatternPtr regex;  // "match", or "begin"
  ScopeName name;
  ScopeName contentName;
  CaptureMap captures;     // of the match, or the begin captures
  CaptureMap endCaptures;  // or the while captures
  // The end, or the "while" pattern; untranslated: it may refer to groups of the begin match.
  QString endSource;
  bool applyEndPatternLast = false;
  std::shared_ptr<const RawList> patterns;
  // The rule's own patterns, compiled the first time the rule is open; `patternsReady` points
  // at them once they are complete, for tokenizers on other threads.
  mutable std::shared_ptr<const std::vector<const CompiledRule*>> compiledPatterns;
  mutable std::atomic<const std::vector<const CompiledRule*>*> patternsReady = nullptr;
  // The end pattern, once known to refer to no group of the begin match: most ends are the
  // same pattern at every opening.
  mutable std::optional<PatternPtr> fixedEnd;
  mutable std::atomic<bool> fixedEndChecked = false;
};

using RuleList = std::vector<const CompiledRule*>;
using RuleListPtr = std::shared_ptr<RuleList>;

// One frame of tokenizer state; frames are immutable and shared between lines.
class RuleStack {
 public:
  using Ptr = std::shared_ptr<const RuleStack>;

  RuleStack() = default;
  ~RuleStack();
  RuleStack(const RuleStack&) = delete;
  RuleStack& operator=(const RuleStack&) = delete;

  // The frame a document starts in.
  static const Ptr& root();
  // `names` is the rule's name and content name as resolved for this opening when they refer to
  // groups of the begin match, else empty: frames of one rule then differ by it.
  static Ptr push(Ptr parent, const CompiledRule* rule, PatternPtr endRegex, ScopeList scopes,
                  ScopeList contentScopes, QString names = {}, bool beganAtLineEnd = false);

  const Ptr& parent() const { return parent_; }
  const CompiledRule* rule() const { return rule_; }
  // The end pattern, or the "while" pattern of a while rule.
  const PatternPtr& endRegex() const { return endRegex_; }
  // The scopes of the rule itself and those of its content, each with the tokenized grammar's
  // scope in front (empty at the root).
  const ScopeList& scopes() const { return scopes_; }
  const ScopeList& contentScopes() const { return contentScopes_; }
  int depth() const { return depth_; }
  size_t hash() const { return hash_; }
  // This frame or the nearest below it whose rule is a while rule; null when there is none.
  const RuleStack* innermostWhile() const { return innermostWhile_; }
  // The begin match reached the end of its line, so "\G" holds at the start of the next.
  bool beganAtLineEnd() const { return beganAtLineEnd_; }

  // Same rules, end patterns, resolved names and line-end flags at every level; scope lists
  // are not compared.
  static bool equal(const RuleStack* a, const RuleStack* b);

 private:
  // Mutable so that a deep chain can be released one frame at a time.
  mutable Ptr parent_;
  const CompiledRule* rule_ = nullptr;
  PatternPtr endRegex_;
  ScopeList scopes_;
  ScopeList contentScopes_;
  QString names_;
  const RuleStack* innermostWhile_ = nullptr;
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
// them and kept for the grammar's life. Lines may be tokenized on several threads at once: the
// compiling is done under one process-wide lock.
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
  // "\A" matches only at the start of the document's first line. Lines of any length are
  // tokenized whole, within a budget of steps that grows with the line; past it the rest of the
  // line takes the scopes of the rules still open.
  LineResult tokenizeLine(const QString& line, const RuleStack::Ptr& stack, bool firstLine = false);

  // Every pattern source of the grammar that PCRE2 cannot take after translation: its rules
  // are dropped (or, for an end, never close). Compiles every pattern to find out.
  QStringList patternsYieldingNone() const;
  // Number of distinct pattern sources the grammar holds.
  qsizetype patternCount() const;

 private:
  friend class GrammarRegistry;
  friend struct LineScanner;
  // Rules injected where their selector matches the scopes in force.
  struct Injection {
    ScopeSelector selector;
    const RuleList* rules = nullptr;
  };
  // This grammar's own "injections" and the grammars of its registry injected into it.
  const std::vector<Injection>& injections();
  CaptureMap compileCaptures(const RawCaptures& raw);
  const RuleList& root();
  // root() for the tokenizer, without the lock once it is compiled.
  const RuleList& rootForTokenizing();
  RuleListPtr compileList(const std::shared_ptr<const RawList>& list, Grammar* base);
  RuleList compileRule(const RawRule& rule, Grammar* base);
  RuleList resolveInclude(const QString& include, Grammar* base);
  const RuleList& repoRule(const QString& name, Grammar* base);
  const RuleList& patternsOf(const CompiledRule* rule);
  const ScopeList& contentOf(const RuleStack::Ptr& frame) const;
  const ScopeList& scopesOf(const RuleStack::Ptr& frame) const;
  void warnInvalid(const QString& why);
  void warnLostPatterns();

  QString scopeName_;
  QJsonObject definition_;
  Lookup lookup_;
  std::shared_ptr<const RawList> topLevel_;
  std::unordered_map<QString, std::shared_ptr<const RawRule>> repository_;
  std::vector<std::pair<QString, std::shared_ptr<const RawRule>>> rawInjections_;
  ScopeSelector injectionSelector_;
  std::vector<Injection> injections_;
  std::vector<RuleListPtr> injectedRules_;
  std::atomic<const std::vector<Injection>*> injectionsReady_ = nullptr;
  std::unordered_map<const RawList*, RuleListPtr> listCache_;
  std::unordered_map<QString, RuleListPtr> repoCache_;
  RuleListPtr rootRules_;
  std::atomic<const RuleList*> rootReady_ = nullptr;
  std::deque<CompiledRule> rules_;
  // Grammars reached through includes stay alive as long as rules of ours point into them;
  // those of our own registry live as long as it does, so they are not held here.
  std::vector<std::shared_ptr<Grammar>> included_;
  const GrammarRegistry* registry_ = nullptr;
  ScopeList rootScopes_;
  bool lostPatternsWarned_ = false;
};

// Owns grammars that may include one another. Each grammar it hands out keeps the registry, and
// so every grammar in it, alive; inside the registry includes refer to each other without
// owning, so grammars that include each other are freed together once nothing holds any of
// them. Dropping the caches means dropping the registry and starting a new one.
class GrammarRegistry : public std::enable_shared_from_this<GrammarRegistry> {
 public:
  // `lookup` answers includes of scopes the registry does not hold (for example by building
  // them with add()). It must not own the registry.
  static std::shared_ptr<GrammarRegistry> create(Grammar::Lookup lookup = {});
  ~GrammarRegistry();

  // Builds a grammar whose includes resolve through this registry and keeps it under `scope`;
  // when one is kept there already, returns that one. Throws GrammarError as the Grammar
  // constructor does. A grammar with an "injectionSelector" and an `injectTo` list is injected
  // into the grammars of those scopes, where its selector matches; add it before they are
  // first tokenized.
  std::shared_ptr<Grammar> add(const QString& scope, const QJsonObject& definition,
                               const QStringList& injectTo = {});
  // The grammar kept under `scope`, or null.
  std::shared_ptr<Grammar> find(const QString& scope) const;

 private:
  friend class Grammar;
  explicit GrammarRegistry(Grammar::Lookup lookup) : lookup_(std::move(lookup)) {}
  std::shared_ptr<Grammar> resolve(const QString& scope) const;

  // The injection grammars into `scope`, in the order they were added.
  std::vector<Grammar*> injectionsInto(const QString& scope) const;

  Grammar::Lookup lookup_;
  std::unordered_map<QString, std::unique_ptr<Grammar>> grammars_;
  std::vector<std::pair<Grammar*, QStringList>> injectTo_;
};

// Tokenizes a document from the top, reusing the result of every line whose text and incoming
// state are unchanged.
class DocumentTokenizer {
 public:
  explicit DocumentTokenizer(std::shared_ptr<Grammar> grammar);
  ~DocumentTokenizer();
  DocumentTokenizer(const DocumentTokenizer&) = delete;
  DocumentTokenizer& operator=(const DocumentTokenizer&) = delete;

  const std::shared_ptr<Grammar>& grammar() const { return grammar_; }
  // One token list per line, in order. Lines over 4,000 characters are not tokenized.
  QList<QList<Token>> tokenize(const QStringList& lines);

  // Incremental use over one document whose edits the owner reports: the state at the end of
  // every tokenized line is kept, an edit marks its lines stale, and asking for a line tokenizes
  // from the first stale line above it, stopping early where a line ends in the state it ended
  // in before. Results equal those of tokenize() over the same lines.
  // The document has `count` lines, none tokenized yet.
  void resetLines(qsizetype count);
  // Lines [first, first + removed) were replaced by `inserted` lines.
  void replaceLines(qsizetype first, qsizetype removed, qsizetype inserted);
  // The tokens of line `line` of `lines` (the document's current lines). Valid until the next
  // call of any member.
  const QList<Token>& tokensAt(const QStringList& lines, qsizetype line);
  // Whether tokensAt(line) of a document of `lineCount` lines would answer without running
  // the grammar.
  bool hasTokens(qsizetype lineCount, qsizetype line) const;
  // Tokenizes the lines after the known ones, up to line `until` (exclusive), on a thread of
  // its own while the caller goes on: tokensAt() and pastKnown() take what it finished, checked
  // against the lines and states they have then, instead of running the grammar. `lines` as for
  // tokensAt(); an edit drops what it did at or below the edited line and not taken yet. Once
  // the thread has done line `notifyAt` (when given), the notify function is called once, on
  // that thread.
  void tokenizeAhead(const QStringList& lines, qsizetype until, qsizetype notifyAt = -1);
  // Called on the tokenizer's thread; it must only post to the receiver's own thread.
  void setAheadNotify(std::function<void()> notify);
  // Takes what the thread finished, without waiting, and tells whether line `line` lies
  // `within` lines or more past the tokenized lines, or more than kMaxStaleWalk (or `within`)
  // lines below a stale line: its tokens would cost the grammar every line from there down.
  // With `handOver`, such a stale line counts as not tokenized from then on, with every line
  // below it, for the thread to do.
  bool pastKnown(const QStringList& lines, qsizetype line, qsizetype within, bool handOver = true);
  // Lines run through the grammar by tokensAt() since the last reset (for measuring).
  qsizetype linesTokenizedIncrementally() const { return incrementalRuns_; }

  qsizetype cacheSize() const { return cache_.size(); }
  // Lines the last tokenize call had to run through the grammar (cache misses).
  qsizetype linesTokenizedLastPass() const { return lastMisses_; }

  static constexpr qsizetype kMaxStaleWalk = 256;
  static constexpr qsizetype kMaxLineLength = 4000;
  static constexpr qsizetype kCacheFlushSize = 20000;
  // Tokens are kept for at most this many lines; past it, those far from the line asked for go.
  static constexpr qsizetype kMaxKeptLines = 4096;

 private:
  struct Key {
    QString line;
    RuleStack::Ptr stack;
    bool firstLine = false;
    bool operator==(const Key& other) const {
      return firstLine == other.firstLine && line == other.line &&
             RuleStack::equal(stack.get(), other.stack.get());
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

  struct LineState {
    RuleStack::Ptr end;                    // the state the line ended in; null until tokenized
    std::unique_ptr<QList<Token>> tokens;  // kept only for lines that were asked for
  };
  const QList<Token>& keepTokens(qsizetype line, QList<Token> tokens);
  struct Ahead;
  // Takes the lines up to `upTo` that the thread finished, in order, while they continue the
  // known ones.
  void adoptAhead(const QStringList& lines, qsizetype upTo);
  // The thread's work from line `first` on no longer fits the document.
  void dropAhead(qsizetype first = 0);
  // The caller tokenized line known_ - 1 itself: the thread goes on after it.
  void aheadPassed();
  std::unique_ptr<Ahead> ahead_;
  std::function<void()> aheadNotify_;
  // Lines from `line` on count as not tokenized.
  void forgetFrom(qsizetype line);
  // One shared frame for equal states: grammars whose rules stay open over a line break
  // (a type annotation, a "while" block) would otherwise keep a frame of their own per line.
  RuleStack::Ptr intern(RuleStack::Ptr stack);
  struct StackHash {
    size_t operator()(const RuleStack::Ptr& stack) const { return stack->hash(); }
  };
  struct StackEqual {
    bool operator()(const RuleStack::Ptr& a, const RuleStack::Ptr& b) const {
      return RuleStack::equal(a.get(), b.get());
    }
  };
  LineResult runLine(const QString& text, const RuleStack::Ptr& start, bool firstLine);

  std::shared_ptr<Grammar> grammar_;
  ScopeList grammarScope_;
  // Per tokenized line [0, known_) of the incrementally tokenized document of lineCount_ lines.
  std::vector<LineState> states_;
  qsizetype known_ = 0;
  qsizetype lineCount_ = 0;
  // Lines whose text changed since they were tokenized, ascending.
  std::vector<qsizetype> stale_;
  qsizetype keptTokens_ = 0;
  // Tokens no longer kept, freed a few at a time.
  std::vector<std::unique_ptr<QList<Token>>> dropped_;
  std::unordered_set<RuleStack::Ptr, StackHash, StackEqual> interned_;
  qsizetype incrementalRuns_ = 0;
  Cache cache_;
  // The entry each line used in the last pass: an unchanged line in an unchanged state is
  // found here without hashing.
  std::vector<Cache::value_type*> lastPass_;
  quint64 pass_ = 0;
  qsizetype lastMisses_ = 0;
};
