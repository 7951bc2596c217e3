#include "grammar/textmate.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSet>
#include <QVarLengthArray>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(grammarLog, "velmora.grammar")

// The grammar JSON read once into a tree whose lists have identity, so that compiled lists can
// be cached per list (a rule including itself gets the very list it is part of).
struct RawList {
  std::vector<std::shared_ptr<const RawRule>> rules;
};

struct RawCapture {
  std::optional<ScopeName> name;
  std::shared_ptr<const RawList> patterns;
};

struct RawCaptures {
  bool present = false;
  std::map<int, RawCapture> map;
};

struct RawRule {
  QString invalid;  // why the rule cannot be used; empty when it can
  std::optional<QString> include, match, begin, end, while_, name, contentName;
  RawCaptures captures, beginCaptures, endCaptures, whileCaptures;
  std::shared_ptr<const RawList> patterns;
  bool applyEndPatternLast = false;
};

namespace {

QStringList splitScopes(const QString& text) { return text.split(u' ', Qt::SkipEmptyParts); }

std::shared_ptr<const RawList> readList(const QJsonArray& array);

RawCaptures readCaptures(const QJsonObject& rule, const QString& key) {
  RawCaptures out;
  const auto it = rule.constFind(key);
  if (it == rule.constEnd()) return out;
  out.present = true;
  if (!it->isObject()) return out;
  const QJsonObject object = it->toObject();
  for (auto entry = object.constBegin(); entry != object.constEnd(); ++entry) {
    bool ok = false;
    const int group = entry.key().toInt(&ok);
    if (!ok || !entry.value().isObject()) continue;
    const QJsonObject capture = entry.value().toObject();
    const QJsonValue name = capture.value(QStringLiteral("name"));
    RawCapture& into = out.map[group];
    if (name.isString()) into.name = ScopeName::of(name.toString());
    const QJsonValue patterns = capture.value(QStringLiteral("patterns"));
    if (patterns.isArray()) into.patterns = readList(patterns.toArray());
  }
  return out;
}

std::shared_ptr<const RawRule> readRule(const QJsonObject& object) {
  auto rule = std::make_shared<RawRule>();
  auto text = [&](const char* key, std::optional<QString>& into) {
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd()) return;
    if (it->isString())
      into = it->toString();
    else if (rule->invalid.isEmpty())
      rule->invalid = QStringLiteral("\"%1\" is not text").arg(QLatin1String(key));
  };
  text("include", rule->include);
  text("match", rule->match);
  text("begin", rule->begin);
  text("end", rule->end);
  text("while", rule->while_);
  text("name", rule->name);
  text("contentName", rule->contentName);
  rule->captures = readCaptures(object, QStringLiteral("captures"));
  rule->beginCaptures = readCaptures(object, QStringLiteral("beginCaptures"));
  rule->endCaptures = readCaptures(object, QStringLiteral("endCaptures"));
  rule->whileCaptures = readCaptures(object, QStringLiteral("whileCaptures"));
  if (const auto it = object.constFind(QLatin1String("patterns")); it != object.constEnd()) {
    if (it->isArray())
      rule->patterns = readList(it->toArray());
    else if (rule->invalid.isEmpty())
      rule->invalid = QStringLiteral("\"patterns\" is not a list");
  }
  const QJsonValue last = object.value(QLatin1String("applyEndPatternLast"));
  rule->applyEndPatternLast = last == QJsonValue(true) || (last.isDouble() && last.toDouble() == 1.0);
  return rule;
}

std::shared_ptr<const RawList> readList(const QJsonArray& array) {
  auto list = std::make_shared<RawList>();
  list->rules.reserve(size_t(array.size()));
  for (const QJsonValue& value : array) {
    if (value.isObject()) list->rules.push_back(readRule(value.toObject()));
  }
  return list;
}

QString escapeRegex(QStringView text) {
  static const QString meta = QStringLiteral("\\^$.|?*+()[]{}-/");
  QString out;
  out.reserve(text.size() * 2);
  for (QChar c : text) {
    if (meta.contains(c)) out += u'\\';
    out += c;
  }
  return out;
}

// The end source with "\N" replaced by the literal text of begin group N.
QString substituteBackReferences(const QString& end, const QString& line, const RegexMatch& begin,
                                 int beginGroups) {
  if (!end.contains(u'\\')) return end;
  QString out;
  out.reserve(end.size());
  for (qsizetype i = 0; i < end.size(); ++i) {
    const QChar c = end[i];
    if (c != u'\\' || i + 1 >= end.size()) {
      out += c;
      continue;
    }
    const QChar next = end[i + 1];
    if (next.isDigit() && next.unicode() < 128 && next.digitValue() <= beginGroups) {
      const int group = next.digitValue();
      if (begin.matched(group))
        out += escapeRegex(QStringView(line).mid(begin.start(group), begin.end(group) - begin.start(group)));
    } else {
      // An escaped backslash stays a pair, so "\\1" is never a reference.
      out += c;
      out += next;
    }
    ++i;
  }
  return out;
}

// Compiling rules, the lazily filled parts of compiled rules and registries are guarded by this
// one lock; tokenizing takes it only while something is compiled.
std::recursive_mutex& compileLock() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The end pattern of a begin/end rule for one begin match.
PatternPtr endRegexOf(const CompiledRule* rule, const QString& line, const RegexMatch& begin) {
  const int groups = rule->regex->groupCount();
  if (!rule->fixedEndChecked.load(std::memory_order_acquire)) {
    std::lock_guard lock(compileLock());
    // References to groups that took part in no match fill in nothing, so a source that
    // stays the same has none.
    if (!rule->fixedEndChecked.load(std::memory_order_relaxed) &&
        substituteBackReferences(rule->endSource, QString(), RegexMatch(), groups) == rule->endSource)
      rule->fixedEnd = compileOniguruma(rule->endSource);
    rule->fixedEndChecked.store(true, std::memory_order_release);
  }
  if (rule->fixedEnd) return *rule->fixedEnd;
  return compileOniguruma(substituteBackReferences(rule->endSource, line, begin, groups));
}

size_t combine(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

constexpr int kMaxSteps = 2000;

// Searches within one line pass remember their last answer: for a pattern without \G, a first
// match found from j0 that starts at or after j is also the first match from j.
//
// "\G" holds only at the grammar's anchor: the end of the last begin match on this line (or
// the line start after a begin that reached the end of the line before). A search from
// anywhere else uses the pattern with "\G" matching nowhere.
struct MatchMemo {
  const QString* line;
  quint64 pass;
  bool firstLine;

  // Memos are per thread, and so are passes.
  static quint64 nextPass() {
    thread_local quint64 counter = 0;
    return ++counter;
  }

  const RegexMatch* find(const PatternPtr& pattern, qsizetype from, qsizetype anchor) const {
    if (!pattern) return nullptr;
    const CompiledPattern* p = pattern.get();
    if (p->usesStartAnchor()) {
      if (from == anchor) {
        CompiledPattern::SearchMemo& m = p->anchoredMemo();
        if (m.pass != pass || m.from != from) {
          m.pass = pass;
          m.from = from;
          m.found = p->firstMatchInto(*line, from, firstLine, m.match);
        }
        return m.found ? &m.match : nullptr;
      }
      p = p->withoutStartAnchor();
      if (!p) return nullptr;
    }
    CompiledPattern::SearchMemo& m = p->memo();
    if (m.pass != pass || m.from > from || (m.found && m.match.start() < from)) {
      m.pass = pass;
      m.from = from;
      m.found = p->firstMatchInto(*line, from, firstLine, m.match);
    }
    return m.found ? &m.match : nullptr;
  }
};

class LineTokens {
 public:
  explicit LineTokens(qsizetype visible) : visible_(visible) {}
  QList<Token> tokens;

  // Tokens stop at the visible end: the line feed that the grammar sees is not part of the line.
  void add(qsizetype start, qsizetype end, const ScopeList& scopes) {
    end = std::min(end, visible_);
    if (start >= end) return;
    if (!tokens.isEmpty() && tokens.last().end == start && tokens.last().scopes == scopes) {
      tokens.last().end = end;
      return;
    }
    tokens.append(Token{start, end, scopes});
  }

 private:
  qsizetype visible_;
};

// Captures whose patterns match text that again has captures with patterns: past this depth a
// capture takes only its name.
constexpr int kMaxCaptureDepth = 16;

}  // namespace

// ---- Token ----------------------------------------------------------------------------------

QString Token::toString() const { return QStringLiteral("[%1,%2) ").arg(start).arg(end) + scopes.join(u' '); }

// ---- ScopeList ------------------------------------------------------------------------------

// One link: the scopes added at once (a rule's name split at spaces, shared with the rule)
// after those of the parent.
struct ScopeList::Node {
  // Mutable so that a deep chain can be released one link at a time.
  mutable std::shared_ptr<const Node> parent;
  QStringList segment;
  qsizetype size = 0;
  // The whole list's hash, made when first asked for: styles are looked up by it per token.
  mutable std::atomic<size_t> hash{0};

  Node(std::shared_ptr<const Node> p, QStringList s)
      : parent(std::move(p)), segment(std::move(s)), size((parent ? parent->size : 0) + segment.size()) {}
  ~Node() {
    std::shared_ptr<const Node> next = std::move(parent);
    while (next && next.use_count() == 1) {
      std::shared_ptr<const Node> after = std::move(next->parent);
      next = std::move(after);
    }
  }
};

ScopeList::ScopeList(const QStringList& scopes) {
  if (!scopes.isEmpty()) top_ = std::make_shared<const Node>(nullptr, scopes);
}

ScopeList ScopeList::with(const QStringList& scopes) const {
  if (scopes.isEmpty()) return *this;
  return ScopeList(std::make_shared<const Node>(top_, scopes));
}

qsizetype ScopeList::size() const { return top_ ? top_->size : 0; }

const QString& ScopeList::first() const {
  static const QString none;
  const Node* node = top_.get();
  if (!node) return none;
  while (node->parent) node = node->parent.get();
  return node->segment.first();
}

const QString& ScopeList::last() const {
  static const QString none;
  return top_ ? top_->segment.last() : none;
}

bool ScopeList::contains(QStringView scope) const {
  for (const Node* node = top_.get(); node; node = node->parent.get()) {
    for (const QString& s : node->segment)
      if (s == scope) return true;
  }
  return false;
}

size_t ScopeList::hash() const {
  if (!top_) return 0;
  if (const size_t known = top_->hash.load(std::memory_order_relaxed)) return known;
  size_t h = 0;
  for (const Node* node = top_.get(); node; node = node->parent.get()) {
    for (auto it = node->segment.crbegin(); it != node->segment.crend(); ++it) h = combine(h, qHash(*it));
  }
  // 0 stands for not yet made.
  h = h ? h : 1;
  top_->hash.store(h, std::memory_order_relaxed);
  return h;
}

QString ScopeList::join(QChar separator) const { return toList().join(separator); }

QStringList ScopeList::toList() const {
  std::vector<const Node*> chain;
  for (const Node* node = top_.get(); node; node = node->parent.get()) chain.push_back(node);
  QStringList out;
  out.reserve(size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += (*it)->segment;
  return out;
}

bool operator==(const ScopeList& a, const ScopeList& b) {
  const ScopeList::Node* x = a.top_.get();
  const ScopeList::Node* y = b.top_.get();
  if (x == y) return true;
  if (!x || !y || x->size != y->size) return false;
  // Lists built alike share their front, so the walk usually ends after a link or two.
  while (x != y) {
    if (x->segment.size() != y->segment.size()) return a.toList() == b.toList();
    if (x->segment != y->segment) return false;
    x = x->parent.get();
    y = y->parent.get();
  }
  return true;
}

// ---- ScopeName ------------------------------------------------------------------------------

namespace {

struct GroupReference {
  qsizetype length = 0;  // 0: no reference here
  int group = 0;
  enum class Case { Keep, Lower, Upper } change = Case::Keep;
};

// "$N", "${N:/downcase}" or "${N:/upcase}" at `i`.
GroupReference referenceAt(const QString& text, qsizetype i) {
  GroupReference ref;
  if (text[i] != u'$' || i + 1 >= text.size()) return ref;
  const bool braced = text[i + 1] == u'{';
  qsizetype k = i + (braced ? 2 : 1);
  const qsizetype digits = k;
  while (k < text.size() && text[k] >= u'0' && text[k] <= u'9') ++k;
  if (k == digits || k - digits > 4) return ref;
  ref.group = QStringView(text).mid(digits, k - digits).toInt();
  if (braced) {
    const QStringView rest = QStringView(text).mid(k);
    if (rest.startsWith(u":/downcase}")) {
      ref.change = GroupReference::Case::Lower;
      k += 11;
    } else if (rest.startsWith(u":/upcase}")) {
      ref.change = GroupReference::Case::Upper;
      k += 9;
    } else {
      return GroupReference{};
    }
  }
  ref.length = k - i;
  return ref;
}

}  // namespace

ScopeName ScopeName::of(const QString& text) {
  ScopeName name;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (referenceAt(text, i).length > 0) {
      name.text = text;
      return name;
    }
  }
  name.scopes = splitScopes(text);
  return name;
}

QStringList ScopeName::resolve(const QString& line, const RegexMatch& match) const {
  if (text.isEmpty()) return scopes;
  QString out;
  out.reserve(text.size() + 16);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const GroupReference ref = referenceAt(text, i);
    if (ref.length == 0) {
      out += text[i];
      continue;
    }
    if (ref.group > match.groupCount()) {
      // The pattern has no such group: the reference stays as written.
      out += QStringView(text).mid(i, ref.length);
    } else if (match.matched(ref.group)) {
      QString captured = line.mid(match.start(ref.group), match.end(ref.group) - match.start(ref.group));
      if (captured.endsWith(u'\n')) captured.chop(1);
      // Leading dots would make an empty scope segment (".PHONY" in "target..PHONY").
      qsizetype dots = 0;
      while (dots < captured.size() && captured[dots] == u'.') ++dots;
      captured.remove(0, dots);
      if (ref.change == GroupReference::Case::Lower) captured = captured.toLower();
      if (ref.change == GroupReference::Case::Upper) captured = captured.toUpper();
      out += captured;
    }
    i += ref.length - 1;
  }
  return splitScopes(out);
}

// ---- RuleStack ------------------------------------------------------------------------------

const RuleStack::Ptr& RuleStack::root() {
  static const Ptr frame = std::make_shared<const RuleStack>();
  return frame;
}

RuleStack::~RuleStack() {
  // A chain thousands of frames deep is released one frame at a time, not by as deep a
  // recursion.
  Ptr next = std::move(parent_);
  while (next && next.use_count() == 1) {
    Ptr after = std::move(next->parent_);
    next = std::move(after);
  }
}

RuleStack::Ptr RuleStack::push(Ptr parent, const CompiledRule* rule, PatternPtr endRegex, ScopeList scopes,
                               ScopeList contentScopes, QString names, bool beganAtLineEnd) {
  auto frame = std::make_shared<RuleStack>();
  frame->beganAtLineEnd_ = beganAtLineEnd;
  frame->depth_ = parent ? parent->depth_ + 1 : 1;
  size_t hash = parent ? parent->hash_ : 0;
  hash = combine(hash, std::hash<const void*>()(rule));
  hash = combine(hash, endRegex ? qHash(endRegex->source()) : 0x51);
  if (!names.isEmpty()) hash = combine(hash, qHash(names));
  frame->hash_ = combine(combine(hash, size_t(frame->depth_)), beganAtLineEnd ? 1 : 0);
  frame->parent_ = std::move(parent);
  frame->rule_ = rule;
  frame->endRegex_ = std::move(endRegex);
  frame->scopes_ = std::move(scopes);
  frame->contentScopes_ = std::move(contentScopes);
  frame->names_ = std::move(names);
  frame->innermostWhile_ = rule && rule->kind == CompiledRule::Kind::BeginWhile ? frame.get()
                           : frame->parent_ ? frame->parent_->innermostWhile_
                                            : nullptr;
  return frame;
}

bool RuleStack::equal(const RuleStack* a, const RuleStack* b) {
  if (a == b) return true;
  if (!a || !b || a->depth_ != b->depth_ || a->hash_ != b->hash_) return false;
  while (a && b) {
    if (a == b) return true;
    if (a->rule_ != b->rule_ || a->beganAtLineEnd_ != b->beganAtLineEnd_ || a->names_ != b->names_)
      return false;
    const PatternPtr& ea = a->endRegex_;
    const PatternPtr& eb = b->endRegex_;
    if (bool(ea) != bool(eb) || (ea && ea != eb && ea->source() != eb->source())) return false;
    a = a->parent_.get();
    b = b->parent_.get();
  }
  return !a && !b;
}

// ---- Grammar --------------------------------------------------------------------------------

Grammar::Grammar(const QJsonObject& definition, Lookup lookup)
    : definition_(definition), lookup_(std::move(lookup)) {
  const QJsonValue scope = definition.value(QLatin1String("scopeName"));
  if (scope.isUndefined())
    scopeName_ = QStringLiteral("source.unknown");
  else if (scope.isString())
    scopeName_ = scope.toString();
  else
    throw GrammarError("the grammar's \"scopeName\" is not text");
  const QJsonValue name = definition.value(QLatin1String("name"));
  if (!name.isUndefined() && !name.isString()) throw GrammarError("the grammar's \"name\" is not text");
  const QJsonValue repository = definition.value(QLatin1String("repository"));
  if (!repository.isUndefined() && !repository.isObject())
    throw GrammarError("the grammar's \"repository\" is not an object");

  const QJsonObject repo = repository.toObject();
  for (auto it = repo.constBegin(); it != repo.constEnd(); ++it) {
    if (it.value().isObject()) repository_[it.key()] = readRule(it.value().toObject());
  }
  const QJsonValue patterns = definition.value(QLatin1String("patterns"));
  topLevel_ = readList(patterns.toArray());
  const QJsonObject injections = definition.value(QLatin1String("injections")).toObject();
  for (auto it = injections.constBegin(); it != injections.constEnd(); ++it) {
    if (it.value().isObject()) rawInjections_.emplace_back(it.key(), readRule(it.value().toObject()));
  }
  if (const QJsonValue selector = definition.value(QLatin1String("injectionSelector")); selector.isString())
    injectionSelector_ = ScopeSelector::parse(selector.toString());
  rootScopes_ = ScopeList(QStringList{scopeName_});
}

Grammar::~Grammar() = default;

void Grammar::warnInvalid(const QString& why) {
  qCWarning(grammarLog).noquote() << "Grammar" << scopeName_ << "has a rule that is skipped:" << why;
}

// Once per grammar, at the first rule dropped: how many of its patterns PCRE2 cannot take
// (the grammar is compiled lazily, so the whole count needs a walk over every pattern).
void Grammar::warnLostPatterns() {
  if (lostPatternsWarned_) return;
  lostPatternsWarned_ = true;
  const QStringList lost = patternsYieldingNone();
  qCWarning(grammarLog).noquote() << "Grammar" << scopeName_ << "loses" << lost.size() << "of"
                                  << patternCount()
                                  << "patterns, which cannot be compiled; their rules are skipped. The first:"
                                  << lost.value(0).left(200);
}

const RuleList& Grammar::root() {
  std::lock_guard lock(compileLock());
  if (!rootRules_) rootRules_ = compileList(topLevel_, this);
  return *rootRules_;
}

const RuleList& Grammar::rootForTokenizing() {
  if (const RuleList* ready = rootReady_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(compileLock());
  // Not inside a compile here, so the list is complete.
  const RuleList& list = root();
  rootReady_.store(&list, std::memory_order_release);
  return list;
}

RuleListPtr Grammar::compileList(const std::shared_ptr<const RawList>& list, Grammar* base) {
  if (!list) return std::make_shared<RuleList>();
  if (auto it = listCache_.find(list.get()); it != listCache_.end()) return it->second;
  // Cached before compiling, so a rule that includes itself gets this same list, complete by
  // the time the tokenizer walks it.
  RuleListPtr result = std::make_shared<RuleList>();
  listCache_[list.get()] = result;
  if (list == topLevel_ && !rootRules_) rootRules_ = result;
  for (const auto& rule : list->rules) {
    RuleList compiled = compileRule(*rule, base);
    result->insert(result->end(), compiled.begin(), compiled.end());
  }
  return result;
}

RuleList Grammar::compileRule(const RawRule& raw, Grammar* base) {
  if (!raw.invalid.isEmpty()) {
    warnInvalid(raw.invalid);
    return {};
  }
  if (raw.include) return resolveInclude(*raw.include, base);
  if (raw.match) {
    PatternPtr regex = compileOniguruma(*raw.match);
    if (!regex) {
      warnLostPatterns();
      return {};
    }
    CompiledRule& rule = rules_.emplace_back();
    rule.kind = CompiledRule::Kind::Match;
    rule.grammar = this;
    rule.regex = std::move(regex);
    if (raw.name) rule.name = ScopeName::of(*raw.name);
    rule.captures = compileCaptures(raw.captures);
    return {&rule};
  }
  if (!raw.begin) return raw.patterns ? *compileList(raw.patterns, base) : RuleList{};

  PatternPtr begin = compileOniguruma(*raw.begin);
  if (!begin) {
    warnLostPatterns();
    return {};
  }
  CompiledRule& rule = rules_.emplace_back();
  rule.kind = CompiledRule::Kind::BeginEnd;
  rule.grammar = this;
  rule.regex = std::move(begin);
  const bool isWhile = !raw.end && raw.while_;
  if (raw.end)
    rule.endSource = *raw.end;
  else if (isWhile) {
    rule.kind = CompiledRule::Kind::BeginWhile;
    rule.endSource = *raw.while_;
  } else
    rule.endSource = QString(QChar(0xFFFF));
  if (raw.name) rule.name = ScopeName::of(*raw.name);
  if (raw.contentName) rule.contentName = ScopeName::of(*raw.contentName);
  rule.captures = compileCaptures(raw.beginCaptures.present ? raw.beginCaptures : raw.captures);
  const RawCaptures& closing = isWhile ? raw.whileCaptures : raw.endCaptures;
  rule.endCaptures = compileCaptures(closing.present ? closing : raw.captures);
  rule.patterns = raw.patterns ? raw.patterns : std::make_shared<const RawList>();
  rule.applyEndPatternLast = raw.applyEndPatternLast;
  return {&rule};
}

CaptureMap Grammar::compileCaptures(const RawCaptures& raw) {
  CaptureMap out;
  for (const auto& [group, capture] : raw.map) {
    Capture& into = out[group];
    into.name = capture.name;
    if (capture.patterns) {
      // Compiled like a rule's patterns, the first time a match needs them.
      CompiledRule& rule = rules_.emplace_back();
      rule.kind = CompiledRule::Kind::Patterns;
      rule.grammar = this;
      rule.patterns = capture.patterns;
      into.patterns = &rule;
    }
  }
  return out;
}

RuleList Grammar::resolveInclude(const QString& include, Grammar* base) {
  if (include == u"$self") return root();
  if (include == u"$base") return base->root();
  if (include.startsWith(u'#')) return repoRule(include.mid(1), base);
  const qsizetype hash = include.indexOf(u'#');
  const QString scope = hash < 0 ? include : include.left(hash);
  Grammar* target = nullptr;
  if (scope == scopeName_) {
    target = this;
  } else if (lookup_) {
    std::shared_ptr<Grammar> other = lookup_(scope);
    if (other) {
      target = other.get();
      // Holding a grammar of our own registry would keep a pair that includes each other
      // alive for ever; the registry keeps it as long as we live.
      const bool sameRegistry = registry_ && other->registry_ == registry_;
      if (!sameRegistry && std::find(included_.begin(), included_.end(), other) == included_.end())
        included_.push_back(std::move(other));
    }
  }
  if (!target) return {};
  if (hash < 0) return target->root();
  return target->repoRule(include.mid(hash + 1), base);
}

const RuleList& Grammar::repoRule(const QString& name, Grammar* base) {
  if (auto it = repoCache_.find(name); it != repoCache_.end()) return *it->second;
  RuleListPtr list = std::make_shared<RuleList>();
  repoCache_[name] = list;
  if (auto entry = repository_.find(name); entry != repository_.end()) {
    RuleList compiled = compileRule(*entry->second, base);
    list->insert(list->end(), compiled.begin(), compiled.end());
  }
  return *list;
}

const RuleList& Grammar::patternsOf(const CompiledRule* rule) {
  if (const RuleList* ready = rule->patternsReady.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(compileLock());
  // Compiled by the rule's own grammar, with the grammar being tokenized as "$base".
  if (!rule->compiledPatterns) rule->compiledPatterns = rule->grammar->compileList(rule->patterns, this);
  rule->patternsReady.store(rule->compiledPatterns.get(), std::memory_order_release);
  return *rule->compiledPatterns;
}

const std::vector<Grammar::Injection>& Grammar::injections() {
  if (const auto* ready = injectionsReady_.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(compileLock());
  if (!injectionsReady_.load(std::memory_order_relaxed)) {
    for (const auto& [text, raw] : rawInjections_) {
      ScopeSelector selector = ScopeSelector::parse(text);
      if (selector.isEmpty()) {
        warnInvalid(QStringLiteral("the injection selector \"%1\" cannot be read").arg(text));
        continue;
      }
      auto rules = std::make_shared<RuleList>(compileRule(*raw, this));
      injections_.push_back(Injection{std::move(selector), rules.get()});
      injectedRules_.push_back(std::move(rules));
    }
    // Grammars of our registry, which outlive us.
    if (registry_) {
      for (Grammar* other : registry_->injectionsInto(scopeName_)) {
        if (other != this && !other->injectionSelector_.isEmpty())
          injections_.push_back(Injection{other->injectionSelector_, &other->root()});
      }
    }
    injectionsReady_.store(&injections_, std::memory_order_release);
  }
  return injections_;
}

const ScopeList& Grammar::contentOf(const RuleStack::Ptr& frame) const {
  return frame->rule() ? frame->contentScopes() : rootScopes_;
}

const ScopeList& Grammar::scopesOf(const RuleStack::Ptr& frame) const {
  return frame->rule() ? frame->scopes() : rootScopes_;
}

// One line run through a grammar: the scan from the line's start, and the scans of captured
// text by a capture's patterns, which share its tokens and its budget of steps.
struct LineScanner {
  Grammar& grammar;
  LineTokens& out;
  bool firstLine = false;
  int maxSteps = 0;
  int steps = 0;
  int captureDepth = 0;

  const ScopeList& contentOf(const RuleStack::Ptr& frame) const { return grammar.contentOf(frame); }
  const ScopeList& scopesOf(const RuleStack::Ptr& frame) const { return grammar.scopesOf(frame); }

  // Scans `line` (the searched text; tokens end at its end) from `j` in state `S`; "\G" holds at
  // `anchor`. At a line start, the open while rules are asked first whether the line continues them.
  RuleStack::Ptr scan(const QString& line, RuleStack::Ptr S, qsizetype j, qsizetype anchor, bool lineStart);
  // From the outermost open while rule in: each whose pattern matches takes its match; the first
  // that does not match closes, with everything opened inside it.
  RuleStack::Ptr continueWhiles(const QString& line, const MatchMemo& memo, RuleStack::Ptr S, qsizetype& j,
                                qsizetype& anchor);
  // The match in `scopes`, each capture's text inside the groups around it; a capture with
  // patterns has its text tokenized by them.
  void emitCaptures(const QString& line, const RegexMatch& m, const CaptureMap& captures,
                    const ScopeList& scopes);
  void tokenizeCaptured(const QString& line, qsizetype start, qsizetype end, const ScopeList& scopes,
                        const CompiledRule* patterns);
};

RuleStack::Ptr LineScanner::continueWhiles(const QString& line, const MatchMemo& memo, RuleStack::Ptr S,
                                           qsizetype& j, qsizetype& anchor) {
  QVarLengthArray<const RuleStack*, 8> whiles;
  for (const RuleStack* frame = S->innermostWhile(); frame; frame = frame->parent()->innermostWhile())
    whiles.push_back(frame);
  for (qsizetype k = whiles.size() - 1; k >= 0; --k) {
    const RuleStack* frame = whiles[k];
    // A while pattern that does not compile never ends its block.
    if (!frame->endRegex()) continue;
    const RegexMatch* found = memo.find(frame->endRegex(), j, anchor);
    if (!found) return frame->parent();
    const RegexMatch match = *found;
    out.add(j, match.start(), frame->contentScopes());
    emitCaptures(line, match, frame->rule()->endCaptures, frame->scopes());
    j = match.end();
    anchor = match.end();
  }
  return S;
}

void LineScanner::emitCaptures(const QString& line, const RegexMatch& m, const CaptureMap& captures,
                               const ScopeList& scopes) {
  if (captures.empty()) {
    out.add(m.start(), m.end(), scopes);
    return;
  }
  // Offsets come from the engine: searching for a group's text would put repeated texts in the
  // wrong place.
  struct Piece {
    qsizetype start;
    qsizetype end;
    const Capture* capture;
  };
  QVarLengthArray<Piece, 16> pieces;
  for (const auto& [group, capture] : captures) {
    if ((!capture.name && !capture.patterns) || !m.matched(group)) continue;
    const qsizetype start = m.start(group), end = m.end(group);
    // Empty groups, and groups in lookarounds outside the match, add nothing.
    if (start >= end || start < m.start() || end > m.end()) continue;
    pieces.push_back(Piece{start, end, &capture});
  }
  // A group comes before the groups inside it.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  struct Open {
    qsizetype end;
    ScopeList scopes;
  };
  QVarLengthArray<Open, 8> open;
  open.push_back(Open{m.end(), scopes});
  qsizetype r = m.start();
  for (const Piece& piece : pieces) {
    while (open.size() > 1 && open.back().end <= piece.start) {
      out.add(r, open.back().end, open.back().scopes);
      r = open.back().end;
      open.pop_back();
    }
    // Inside text that a capture's patterns tokenized already.
    if (piece.start < r) continue;
    // A group reaching past the one around it (through a lookaround) ends with it.
    const qsizetype end = std::min(piece.end, open.back().end);
    out.add(r, piece.start, open.back().scopes);
    ScopeList inner = piece.capture->name ? open.back().scopes.with(piece.capture->name->resolve(line, m))
                                          : open.back().scopes;
    if (piece.capture->patterns && captureDepth < kMaxCaptureDepth) {
      tokenizeCaptured(line, piece.start, end, inner, piece.capture->patterns);
      r = end;
      continue;
    }
    open.push_back(Open{end, std::move(inner)});
    r = piece.start;
  }
  for (; !open.isEmpty(); open.pop_back()) {
    out.add(r, open.back().end, open.back().scopes);
    r = std::max(r, open.back().end);
  }
}

void LineScanner::tokenizeCaptured(const QString& line, qsizetype start, qsizetype end,
                                   const ScopeList& scopes, const CompiledRule* patterns) {
  // The captured text ends the line for its patterns, so "$" holds at its end; what they leave
  // open closes with it.
  const QString text = line.left(end);
  ++captureDepth;
  scan(text, RuleStack::push(RuleStack::root(), patterns, nullptr, scopes, scopes), start, start, false);
  --captureDepth;
}

RuleStack::Ptr LineScanner::scan(const QString& line, RuleStack::Ptr S, qsizetype j, qsizetype anchor,
                                 bool lineStart) {
  const qsizetype n = line.size();
  const MatchMemo memo{&line, MatchMemo::nextPass(), firstLine};
  if (lineStart) S = continueWhiles(line, memo, std::move(S), j, anchor);
  // Frames opened on this line, newest last: the position of an empty begin (else -1) and
  // the anchor in force before the frame opened.
  struct Opened {
    const RuleStack* frame;
    qsizetype emptyAt;
    qsizetype anchorBefore;
  };
  std::vector<Opened> openedAt;
  RegexMatch match;

  // The injected rules whose selector matches the scopes of the frame in force.
  struct Injected {
    const CompiledRule* rule;
    bool left;
  };
  const std::vector<Grammar::Injection>& injections = grammar.injections();
  QVarLengthArray<Injected, 8> injected;
  RuleStack::Ptr injectedFor;

  for (;;) {
    if (j > n) break;
    if (steps >= maxSteps) {
      out.add(j, n, contentOf(S));
      break;
    }
    ++steps;
    const CompiledRule* R = S->rule();
    const RuleList& P = R ? grammar.patternsOf(R) : grammar.rootForTokenizing();

    const bool hasEnd = R && R->kind == CompiledRule::Kind::BeginEnd;
    const RegexMatch* endMatch = hasEnd && S->endRegex() ? memo.find(S->endRegex(), j, anchor) : nullptr;
    const RegexMatch* best = nullptr;
    const CompiledRule* chosen = nullptr;
    bool isEnd = false;
    if (endMatch && !R->applyEndPatternLast) {
      best = endMatch;
      isEnd = true;
    }
    // An end right here wins over every rule, which could only tie with it.
    const bool endHere = best && best->start() == j;
    for (auto it = endHere ? P.end() : P.begin(); it != P.end(); ++it) {
      const CompiledRule* rule = *it;
      const RegexMatch* m = memo.find(rule->regex, j, anchor);
      if (!m || (best && m->start() >= best->start())) continue;
      best = m;
      chosen = rule;
      isEnd = false;
      if (m->start() == j) break;
    }
    if (endMatch && R->applyEndPatternLast && (!best || endMatch->start() < best->start())) {
      best = endMatch;
      chosen = nullptr;
      isEnd = true;
    }

    if (!injections.empty()) {
      if (injectedFor != S) {
        injectedFor = S;
        injected.clear();
        const QStringList scopes = contentOf(S).toList();
        for (const Grammar::Injection& injection : injections) {
          if (const auto hit = injection.selector.match(scopes)) {
            for (const CompiledRule* rule : *injection.rules) injected.push_back(Injected{rule, hit->left});
          }
        }
      }
      // The earliest injected match, one of "L:" first on a tie; it wins over the rest when it
      // starts earlier, or at the same place with "L:".
      const RegexMatch* inject = nullptr;
      const CompiledRule* injectRule = nullptr;
      bool injectLeft = false;
      for (const Injected& candidate : injected) {
        if (best && best->start() == j && !candidate.left) continue;
        const RegexMatch* m = memo.find(candidate.rule->regex, j, anchor);
        if (!m) continue;
        if (!inject || m->start() < inject->start() ||
            (m->start() == inject->start() && candidate.left && !injectLeft)) {
          inject = m;
          injectRule = candidate.rule;
          injectLeft = candidate.left;
        }
      }
      if (inject &&
          (!best || inject->start() < best->start() || (inject->start() == best->start() && injectLeft))) {
        best = inject;
        chosen = injectRule;
        isEnd = false;
      }
    }

    if (!best) {
      out.add(j, n, contentOf(S));
      break;
    }
    // The memo may be refilled by later searches; keep this match (in storage reused step to step).
    match = *best;
    out.add(j, match.start(), contentOf(S));

    if (isEnd) {
      emitCaptures(line, match, R->endCaptures, scopesOf(S));
      // Did the closing rule open on this line with an empty begin right here?
      bool noProgress = false;
      if (!openedAt.empty() && openedAt.back().frame == S.get()) {
        noProgress = match.isEmpty() && openedAt.back().emptyAt == match.start();
        anchor = openedAt.back().anchorBefore;
        openedAt.pop_back();
      } else {
        anchor = -1;
      }
      S = S->parent() ? S->parent() : RuleStack::root();
      if (!match.isEmpty()) {
        j = match.end();
      } else if (match.start() == j) {
        // An empty end such as "(?=[,)])" hands the position back to the enclosing rule,
        // which must still see that character (at the line end: may close there too). Only a
        // rule that opened here, without progress since, moves on by one character, so that
        // nothing loops.
        if (!noProgress) continue;
        if (j >= n) break;
        out.add(j, j + 1, contentOf(S));
        j += 1;
      } else {
        j = match.start();
      }
      continue;
    }

    if (chosen->kind == CompiledRule::Kind::Match) {
      emitCaptures(line, match, chosen->captures, contentOf(S).with(chosen->name.resolve(line, match)));
      if (!match.isEmpty()) {
        j = match.end();
      } else if (match.start() == j) {
        if (j >= n) break;
        out.add(j, j + 1, contentOf(S));
        j += 1;
      } else {
        j = match.start();
      }
      continue;
    }

    // A begin/end or begin/while rule opens.
    // The name and content name take the groups of the begin match.
    const QStringList nameScopes = chosen->name.resolve(line, match);
    const QStringList contentNameScopes = chosen->contentName.resolve(line, match);
    ScopeList d = contentOf(S).with(nameScopes);
    ScopeList f = d.with(contentNameScopes);
    emitCaptures(line, match, chosen->captures, d);
    PatternPtr endRegex = endRegexOf(chosen, line, match);

    if (match.isEmpty() && match.start() == j && chosen == R) {
      // The open rule would open again inside itself at the same place.
      if (j >= n) break;
      out.add(j, j + 1, contentOf(S));
      j += 1;
      continue;
    }
    QString names;
    if (chosen->name.refersToGroups() || chosen->contentName.refersToGroups())
      names = nameScopes.join(u' ') + u'\n' + contentNameScopes.join(u' ');
    S = RuleStack::push(S, chosen, std::move(endRegex), std::move(d), std::move(f), std::move(names),
                        match.end() == n);
    openedAt.push_back(Opened{S.get(), match.isEmpty() ? match.start() : -1, anchor});
    anchor = match.end();
    j = match.end();
    if (match.isEmpty() && j == n) break;
  }
  return S;
}

LineResult Grammar::tokenizeLine(const QString& fullLine, const RuleStack::Ptr& stack, bool firstLine) {
  // Grammars are written for lines that end in a line feed ("(?=\n)", "fi\W" at the end),
  // so the engine sees one; a CRLF line's "\r" is dropped so that "$" works there too. Neither
  // is part of the tokens.
  QString line = fullLine.endsWith(u'\r') ? fullLine.chopped(1) : fullLine;
  const qsizetype visible = line.size();
  line += u'\n';
  RuleStack::Ptr S = stack ? stack : RuleStack::root();
  LineTokens out(visible);
  // Most steps take a token's worth of text; the budget bounds rules that open empty inside
  // each other without end, yet leaves a long minified line room for all its tokens.
  LineScanner scanner{*this, out, firstLine,
                      int(std::min<qsizetype>(kMaxSteps + 2 * line.size(), INT_MAX / 2))};
  const qsizetype anchor = S->beganAtLineEnd() ? 0 : -1;
  S = scanner.scan(line, std::move(S), 0, anchor, true);
  return LineResult{out.tokens, S};
}

namespace {

// A pattern source as the grammar compiles it: an end with its back-references filled from a
// begin match in which no group took part.
struct Source {
  QString text;
  QString probe;
};

void collectSources(const RawList* list, QSet<const RawList*>& seen, QList<Source>& out);

void collectRule(const RawRule& rule, QSet<const RawList*>& seen, QList<Source>& out) {
  if (rule.include) return;
  for (const RawCaptures* captures :
       {&rule.captures, &rule.beginCaptures, &rule.endCaptures, &rule.whileCaptures}) {
    for (const auto& [group, capture] : captures->map) collectSources(capture.patterns.get(), seen, out);
  }
  if (rule.match) {
    out << Source{*rule.match, *rule.match};
    return;
  }
  if (rule.begin) {
    out << Source{*rule.begin, *rule.begin};
    const PatternPtr begin = compileOniguruma(*rule.begin);
    const int groups = begin ? begin->groupCount() : 0;
    const QString end = rule.end ? *rule.end : rule.while_ ? *rule.while_ : QString();
    if (!end.isEmpty()) out << Source{end, substituteBackReferences(end, QString(), RegexMatch(), groups)};
  }
  if (rule.patterns) collectSources(rule.patterns.get(), seen, out);
}

void collectSources(const RawList* list, QSet<const RawList*>& seen, QList<Source>& out) {
  if (!list || seen.contains(list)) return;
  seen.insert(list);
  for (const auto& rule : list->rules) collectRule(*rule, seen, out);
}

QList<Source> allSources(const RawList* topLevel,
                         const std::unordered_map<QString, std::shared_ptr<const RawRule>>& repository,
                         const std::vector<std::pair<QString, std::shared_ptr<const RawRule>>>& injections) {
  QSet<const RawList*> seen;
  QList<Source> all;
  collectSources(topLevel, seen, all);
  for (const auto& [name, rule] : repository) collectRule(*rule, seen, all);
  for (const auto& [selector, rule] : injections) collectRule(*rule, seen, all);
  QSet<QString> texts;
  QList<Source> out;
  for (const Source& source : all) {
    if (!texts.contains(source.text)) {
      texts.insert(source.text);
      out << source;
    }
  }
  return out;
}

}  // namespace

QStringList Grammar::patternsYieldingNone() const {
  QStringList failing;
  for (const Source& source : allSources(topLevel_.get(), repository_, rawInjections_)) {
    if (!compileOniguruma(source.probe)) failing << source.text;
  }
  return failing;
}

qsizetype Grammar::patternCount() const {
  return allSources(topLevel_.get(), repository_, rawInjections_).size();
}

// ---- DocumentTokenizer ----------------------------------------------------------------------

namespace {

// One line as tokensAt() runs it: without a CR LF line's "\r", and a line too long for the
// grammar as one plain token.
bool tooLongToTokenize(const QString& text) {
  return text.size() - (text.endsWith(u'\r') ? 1 : 0) > DocumentTokenizer::kMaxLineLength;
}

LineResult tokenizeOne(Grammar& grammar, const ScopeList& grammarScope, const QString& text,
                       const RuleStack::Ptr& start, bool firstLine) {
  if (tooLongToTokenize(text)) return LineResult{QList<Token>{Token{0, text.size(), grammarScope}}, start};
  QStringView line(text);
  if (line.endsWith(u'\r')) line.chop(1);
  return grammar.tokenizeLine(line.size() == text.size() ? text : line.toString(), start, firstLine);
}

}  // namespace

// The thread that tokenizes ahead, and the work handed to it. Everything here is guarded by
// `mutex`; the grammar is safe to run on both threads.
struct DocumentTokenizer::Ahead {
  struct Done {
    qsizetype line;
    QString text;
    RuleStack::Ptr start;
    LineResult result;
    bool kept = false;  // the tokens came along, not only the end state
  };

  std::shared_ptr<Grammar> grammar;
  ScopeList grammarScope;
  std::mutex mutex;
  std::condition_variable wake;  // work queued, or stop
  bool stop = false;
  // Changes whenever the line in progress no longer continues the queued work.
  quint64 job = 0;
  // The texts of lines next, next + 1, ... still to do, and the state line `next` starts in.
  qsizetype next = 0;
  std::deque<QString> texts;
  RuleStack::Ptr state;
  qsizetype busyLine = -1;  // the line being tokenized now
  // Lines above this one hand over their end state only: their tokens would be dropped again.
  qsizetype keepFrom = 0;
  // Once this line is done, `notify` is called (and this is cleared).
  qsizetype notifyAt = -1;
  std::function<void()> notify;
  std::vector<Done> done;
  // The thread shares equal states among its own lines, as the owner does among its.
  std::unordered_set<RuleStack::Ptr, StackHash, StackEqual> interned;
  std::thread thread;

  RuleStack::Ptr intern(RuleStack::Ptr stack) {
    if (!stack || stack == RuleStack::root()) return stack;
    if (interned.size() > 20000) interned.clear();
    return *interned.insert(std::move(stack)).first;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !texts.empty(); });
      if (stop) return;
      Done item{next, std::move(texts.front()), state, {}};
      texts.pop_front();
      ++next;
      busyLine = item.line;
      item.kept = item.line >= keepFrom;
      const quint64 mine = job;
      lock.unlock();
      item.result = tokenizeOne(*grammar, grammarScope, item.text, item.start, item.line == 0);
      item.result.stack = intern(std::move(item.result.stack));
      if (!item.kept) item.result.tokens = QList<Token>();
      lock.lock();
      busyLine = -1;
      if (mine != job) continue;
      state = item.result.stack;
      const qsizetype line = item.line;
      done.push_back(std::move(item));
      if (notifyAt >= 0 && line >= notifyAt && notify) {
        notifyAt = -1;
        const std::function<void()> call = notify;
        lock.unlock();
        call();
        lock.lock();
      }
    }
  }
};

DocumentTokenizer::DocumentTokenizer(std::shared_ptr<Grammar> grammar)
    : grammar_(std::move(grammar)), grammarScope_(QStringList{grammar_->scopeName()}) {}

DocumentTokenizer::~DocumentTokenizer() {
  if (!ahead_) return;
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stop = true;
  }
  ahead_->wake.notify_all();
  ahead_->thread.join();
}

size_t DocumentTokenizer::KeyHash::operator()(const Key& key) const {
  return combine(combine(qHash(key.line), key.stack ? key.stack->hash() : 0), key.firstLine ? 1 : 0);
}

QList<QList<Token>> DocumentTokenizer::tokenize(const QStringList& lines) {
  ++pass_;
  // Past the flush size, drop what the previous pass did not use instead of everything: a
  // document with more distinct lines than that would otherwise be tokenized again in full on
  // every call. Entries of the previous pass stay, so lastPass_ stays valid.
  if (qsizetype(cache_.size()) > std::max(kCacheFlushSize, 2 * lines.size())) {
    for (auto it = cache_.begin(); it != cache_.end();)
      it = it->second.pass + 1 < pass_ ? cache_.erase(it) : std::next(it);
  }

  QList<QList<Token>> out;
  out.reserve(lines.size());
  std::vector<Cache::value_type*> used;
  used.reserve(size_t(lines.size()));
  lastMisses_ = 0;
  RuleStack::Ptr S = RuleStack::root();
  Key key;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& fullLine = lines[i];
    QStringView line(fullLine);
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.size() > kMaxLineLength) {
      out.append(QList<Token>{Token{0, fullLine.size(), grammarScope_}});
      used.push_back(nullptr);
      continue;
    }
    Cache::value_type* entry = nullptr;
    if (size_t(i) < lastPass_.size() && lastPass_[size_t(i)]) {
      Cache::value_type* previous = lastPass_[size_t(i)];
      const QString& text = previous->first.line;
      if (previous->first.stack == S && text.size() == line.size() &&
          (text.constData() == line.data() || text == line))
        entry = previous;
    }
    if (!entry) {
      // Shares the caller's text when there is no "\r" to drop.
      key.line = line.size() == fullLine.size() ? fullLine : line.toString();
      key.stack = S;
      key.firstLine = i == 0;
      auto it = cache_.find(key);
      if (it == cache_.end()) {
        ++lastMisses_;
        it = cache_.emplace(key, Entry{grammar_->tokenizeLine(key.line, S, key.firstLine), pass_}).first;
      }
      entry = &*it;
    }
    entry->second.pass = pass_;
    used.push_back(entry);
    out.append(entry->second.result.tokens);
    S = entry->second.result.stack;
  }
  lastPass_ = std::move(used);
  return out;
}

// ---- GrammarRegistry ------------------------------------------------------------------------

std::shared_ptr<GrammarRegistry> GrammarRegistry::create(Grammar::Lookup lookup) {
  return std::shared_ptr<GrammarRegistry>(new GrammarRegistry(std::move(lookup)));
}

GrammarRegistry::~GrammarRegistry() = default;

std::shared_ptr<Grammar> GrammarRegistry::add(const QString& scope, const QJsonObject& definition,
                                              const QStringList& injectTo) {
  std::lock_guard lock(compileLock());
  if (std::shared_ptr<Grammar> kept = find(scope)) {
    // Built before through a lookup, without its targets.
    const bool known = std::any_of(injectTo_.begin(), injectTo_.end(),
                                   [&](const auto& entry) { return entry.first == kept.get(); });
    if (!injectTo.isEmpty() && !known) injectTo_.emplace_back(kept.get(), injectTo);
    return kept;
  }
  // The registry outlives its grammars, so their lookup may refer to it plainly.
  auto grammar =
      std::make_unique<Grammar>(definition, [this](const QString& other) { return resolve(other); });
  grammar->registry_ = this;
  Grammar* added = grammar.get();
  grammars_[scope] = std::move(grammar);
  if (!injectTo.isEmpty()) injectTo_.emplace_back(added, injectTo);
  return std::shared_ptr<Grammar>(shared_from_this(), added);
}

std::vector<Grammar*> GrammarRegistry::injectionsInto(const QString& scope) const {
  std::lock_guard lock(compileLock());
  std::vector<Grammar*> out;
  for (const auto& [grammar, targets] : injectTo_) {
    if (targets.contains(scope)) out.push_back(grammar);
  }
  return out;
}

std::shared_ptr<Grammar> GrammarRegistry::find(const QString& scope) const {
  std::lock_guard lock(compileLock());
  const auto it = grammars_.find(scope);
  if (it == grammars_.end()) return nullptr;
  return std::shared_ptr<Grammar>(shared_from_this(), it->second.get());
}

std::shared_ptr<Grammar> GrammarRegistry::resolve(const QString& scope) const {
  if (std::shared_ptr<Grammar> kept = find(scope)) return kept;
  return lookup_ ? lookup_(scope) : nullptr;
}

// ---- DocumentTokenizer, incremental ---------------------------------------------------------

void DocumentTokenizer::dropAhead(qsizetype first) {
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  Ahead& a = *ahead_;
  // What it did above the edited line still holds.
  a.done.erase(std::remove_if(a.done.begin(), a.done.end(), [&](const Ahead::Done& d) { return d.line >= first; }),
               a.done.end());
  if (a.next < 0) return;
  if (a.busyLine >= first || a.next > first) {
    ++a.job;
    a.texts.clear();
    a.next = -1;
    a.state.reset();
    return;
  }
  a.texts.resize(std::min<size_t>(a.texts.size(), size_t(first - a.next)));
}

void DocumentTokenizer::aheadPassed() {
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  Ahead& a = *ahead_;
  if (a.next < 0 || a.next >= known_) return;
  // What it did or does before known_ is known already; the rest of its queue still fits.
  ++a.job;
  a.done.clear();
  while (!a.texts.empty() && a.next < known_) {
    a.texts.pop_front();
    ++a.next;
  }
  if (a.next < known_) a.next = -1;
  a.state = states_[size_t(known_ - 1)].end;
}

void DocumentTokenizer::adoptAhead(const QStringList& lines, qsizetype upTo) {
  if (!ahead_) return;
  Ahead& a = *ahead_;
  std::unique_lock lock(a.mutex);
  size_t taken = 0;
  for (; taken < a.done.size() && a.done[taken].line <= upTo; ++taken) {
    Ahead::Done& d = a.done[taken];
    if (d.line < known_) continue;
    const RuleStack::Ptr& start = known_ == 0 ? RuleStack::root() : states_[size_t(known_ - 1)].end;
    if (d.line != known_ || d.line >= lineCount_ || d.text != lines[d.line] ||
        !RuleStack::equal(d.start.get(), start.get())) {
      // Its lines no longer continue ours: it starts again at the next tokenizeAhead().
      ++a.job;
      a.texts.clear();
      a.done.clear();
      a.next = -1;
      return;
    }
    states_.emplace_back();
    states_[size_t(known_)].end = std::move(d.result.stack);
    if (d.kept) keepTokens(known_, std::move(d.result.tokens));
    ++known_;
  }
  a.done.erase(a.done.begin(), a.done.begin() + std::ptrdiff_t(taken));
}

void DocumentTokenizer::setAheadNotify(std::function<void()> notify) {
  aheadNotify_ = std::move(notify);
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  ahead_->notify = aheadNotify_;
}

void DocumentTokenizer::tokenizeAhead(const QStringList& lines, qsizetype until, qsizetype notifyAt) {
  if (lineCount_ != lines.size()) resetLines(lines.size());
  // The known states are current only once every stale line is done.
  if (!stale_.empty()) return;
  adoptAhead(lines, lineCount_);
  until = std::min(until, lineCount_);
  if (until <= known_) return;
  if (!ahead_) {
    ahead_ = std::make_unique<Ahead>();
    ahead_->grammar = grammar_;
    ahead_->grammarScope = grammarScope_;
    ahead_->next = -1;
    ahead_->notify = aheadNotify_;
    ahead_->thread = std::thread([a = ahead_.get()] { a->run(); });
  }
  {
    std::lock_guard lock(ahead_->mutex);
    Ahead& a = *ahead_;
    // Behind the known lines (or stopped by an edit): start again after them.
    if (a.next < known_) {
      ++a.job;
      a.texts.clear();
      a.done.clear();
      a.next = known_;
      a.state = known_ == 0 ? RuleStack::root() : states_[size_t(known_ - 1)].end;
    }
    for (qsizetype line = a.next + qsizetype(a.texts.size()); line < until; ++line)
      a.texts.push_back(lines[line]);
    a.keepFrom = std::max(known_, until - kMaxKeptLines / 2);
    // The earliest line asked for goes first; whoever waits further down asks again.
    if (notifyAt >= known_) {
      notifyAt = std::min(notifyAt, until - 1);
      a.notifyAt = a.notifyAt < 0 ? notifyAt : std::min(a.notifyAt, notifyAt);
    }
  }
  ahead_->wake.notify_one();
}

void DocumentTokenizer::forgetFrom(qsizetype line) {
  if (line >= known_) return;
  for (qsizetype i = line; i < known_; ++i) {
    if (states_[size_t(i)].tokens) --keptTokens_;
  }
  states_.resize(size_t(line));
  known_ = line;
  stale_.erase(std::lower_bound(stale_.begin(), stale_.end(), line), stale_.end());
  dropAhead(line);
}

bool DocumentTokenizer::pastKnown(const QStringList& lines, qsizetype line, qsizetype within, bool handOver) {
  if (lineCount_ != lines.size()) resetLines(lines.size());
  within = std::max<qsizetype>(within, 0);
  // Walking down from a stale line far above would hold the caller: the thread does it.
  if (!stale_.empty() && line >= stale_.front() + std::max(within, kMaxStaleWalk)) {
    if (!handOver) return true;
    forgetFrom(stale_.front());
  }
  if (stale_.empty()) adoptAhead(lines, lineCount_);
  return line >= known_ + within;
}

void DocumentTokenizer::resetLines(qsizetype count) {
  dropAhead(0);
  // States are kept for the lines tokenized so far only, so an edit above the end of what was
  // shown moves no more of them than lie between the edit and that end.
  states_.clear();
  lineCount_ = count;
  known_ = 0;
  stale_.clear();
  keptTokens_ = 0;
  incrementalRuns_ = 0;
  interned_.clear();
}

void DocumentTokenizer::replaceLines(qsizetype first, qsizetype removed, qsizetype inserted) {
  dropAhead(first);
  lineCount_ += inserted - removed;
  if (first >= known_) return;
  if (first + removed > known_) {
    // The edit reaches past the tokenized lines: they are known up to it only.
    for (qsizetype line = first; line < known_; ++line) {
      if (states_[size_t(line)].tokens) --keptTokens_;
    }
    states_.resize(size_t(first));
    known_ = first;
    stale_.erase(std::lower_bound(stale_.begin(), stale_.end(), first), stale_.end());
    return;
  }
  // The last new line keeps the end state of the last old one: the line after them was
  // tokenized from it, so an edit that leaves that state as it was stops right there.
  RuleStack::Ptr lastEnd = removed > 0 ? states_[size_t(first + removed - 1)].end : nullptr;
  const qsizetype kept = std::min(removed, inserted);
  for (qsizetype line = first; line < first + removed; ++line) {
    if (states_[size_t(line)].tokens) --keptTokens_;
  }
  // Lines replaced one for one are reset in place: typing on a line moves no other state.
  for (qsizetype line = first; line < first + kept; ++line) states_[size_t(line)] = LineState{};
  if (removed > inserted) {
    states_.erase(states_.begin() + first + kept, states_.begin() + first + removed);
  } else if (inserted > removed) {
    std::vector<LineState> fresh(size_t(inserted - removed));
    states_.insert(states_.begin() + first + kept, std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
  }
  if (inserted > 0) states_[size_t(first + inserted - 1)].end = std::move(lastEnd);

  known_ += inserted - removed;
  // The new lines have no state; a line that lost the line before it starts from another state.
  std::vector<qsizetype> stale;
  stale.reserve(stale_.size() + size_t(inserted) + 1);
  for (qsizetype line : stale_) {
    if (line < first) stale.push_back(line);
  }
  const qsizetype marked = std::max<qsizetype>(inserted, 1);
  for (qsizetype line = first; line < first + marked && line < known_; ++line) stale.push_back(line);
  for (qsizetype line : stale_) {
    const qsizetype moved = line + inserted - removed;
    if (line >= first + removed && moved >= first + marked) stale.push_back(moved);
  }
  stale_ = std::move(stale);
}

LineResult DocumentTokenizer::runLine(const QString& text, const RuleStack::Ptr& start, bool firstLine) {
  LineResult result = tokenizeOne(*grammar_, grammarScope_, text, start, firstLine);
  if (tooLongToTokenize(text)) return result;
  ++incrementalRuns_;
  result.stack = intern(std::move(result.stack));
  return result;
}

RuleStack::Ptr DocumentTokenizer::intern(RuleStack::Ptr stack) {
  if (!stack || stack == RuleStack::root()) return stack;
  // Dropping the set only loses sharing, never a state.
  if (interned_.size() > 20000) interned_.clear();
  return *interned_.insert(std::move(stack)).first;
}

const QList<Token>& DocumentTokenizer::keepTokens(qsizetype line, QList<Token> tokens) {
  // Tokens are kept for the lines a view asks for (and those tokenized ahead of it); past a
  // bound, those far from this line are dropped and rebuilt from the kept states on demand, so
  // memory follows what is shown, not the document, and the lines around the view stay.
  LineState& state = states_[size_t(line)];
  if (!state.tokens && keptTokens_ >= kMaxKeptLines) {
    constexpr qsizetype kNear = kMaxKeptLines / 4;
    for (qsizetype i = 0; i < qsizetype(states_.size()); ++i) {
      LineState& other = states_[size_t(i)];
      if (other.tokens && (i < line - kNear || i > line + kNear)) {
        dropped_.push_back(std::move(other.tokens));
        --keptTokens_;
      }
    }
  }
  // Freeing thousands of token lists at once would hold up a frame: a few go with each line.
  for (int k = 0; k < 16 && !dropped_.empty(); ++k) dropped_.pop_back();
  if (!state.tokens) {
    ++keptTokens_;
    state.tokens = std::make_unique<QList<Token>>(std::move(tokens));
  } else {
    *state.tokens = std::move(tokens);
  }
  return *state.tokens;
}

bool DocumentTokenizer::hasTokens(qsizetype lineCount, qsizetype line) const {
  if (lineCount != lineCount_ || line < 0 || line >= known_) return false;
  if (!stale_.empty() && stale_.front() <= line) return false;
  return states_[size_t(line)].tokens != nullptr;
}

const QList<Token>& DocumentTokenizer::tokensAt(const QStringList& lines, qsizetype line) {
  if (lineCount_ != lines.size()) resetLines(lines.size());
  const auto startOf = [&](qsizetype j) -> const RuleStack::Ptr& {
    return j == 0 ? RuleStack::root() : states_[size_t(j - 1)].end;
  };

  // Stale lines above the asked one: tokenize each again and go on down while the end state
  // differs from the one the next line was tokenized from.
  while (!stale_.empty() && stale_.front() <= line) {
    qsizetype j = stale_.front();
    stale_.erase(stale_.begin());
    for (;;) {
      LineState& state = states_[size_t(j)];
      LineResult result = runLine(lines[j], startOf(j), j == 0);
      const bool same = state.end && RuleStack::equal(state.end.get(), result.stack.get());
      state.end = std::move(result.stack);
      // Kept: a line tokenized again after an edit is most likely on screen.
      keepTokens(j, std::move(result.tokens));
      ++j;
      if (j >= known_) break;
      if (!stale_.empty() && stale_.front() == j) {
        stale_.erase(stale_.begin());
        continue;
      }
      if (same) break;
      // The next line starts in another state now.
      if (j > line) {
        stale_.insert(stale_.begin(), j);
        break;
      }
    }
  }
  while (known_ <= line) {
    adoptAhead(lines, line);
    if (known_ > line) break;
    LineResult result = runLine(lines[known_], startOf(known_), known_ == 0);
    states_.emplace_back();
    states_[size_t(known_)].end = std::move(result.stack);
    if (known_ == line) keepTokens(known_, std::move(result.tokens));
    ++known_;
    aheadPassed();
  }
  LineState& state = states_[size_t(line)];
  if (!state.tokens) {
    LineResult result = runLine(lines[line], startOf(line), line == 0);
    return keepTokens(line, std::move(result.tokens));
  }
  return *state.tokens;
}
