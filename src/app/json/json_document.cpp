#include "json/json_document.h"

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QHash>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "l10n/l10n.h"

namespace json {

static_assert(sizeof(Node) <= 80, "a large file is millions of nodes");

namespace {

// Whole blocks of the node pools that documents let go of, kept for the next
// read: the language service reads a document again at every pause in
// typing, and fresh pages cost the kernel more (zeroed, mapped, then unmapped)
// than the reading itself. Up to kKeptBytes (about what a 15 MB file needs)
// are kept as they are; past that, up to kFreeBytes, their pages are marked
// free, so the system takes them back when it runs short and until then the
// next read writes them without a fault.
class KeptBlocks {
 public:
  static constexpr size_t kBlockBytes = size_t(2) << 20;
  static KeptBlocks& instance() {
    static KeptBlocks* kept = new KeptBlocks;  // never destroyed: documents may outlive statics
    return *kept;
  }
  void* take() {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) return nullptr;
    void* block = blocks_.back();
    blocks_.pop_back();
    return block;
  }
  void give(void* block) {
    {
      std::lock_guard lock(mutex_);
      if (blocks_.size() * kBlockBytes < kFreeBytes) {
        if (blocks_.size() * kBlockBytes >= kKeptBytes) ::madvise(block, kBlockBytes, MADV_FREE);
        blocks_.push_back(block);
        return;
      }
    }
    ::munmap(block, kBlockBytes);
  }

 private:
  static constexpr size_t kKeptBytes = size_t(128) << 20;
  static constexpr size_t kFreeBytes = size_t(512) << 20;
  std::mutex mutex_;
  std::vector<void*> blocks_;
};

// Blocks of growing size whose elements never move: the tree points into
// them, and a large file costs a few dozen allocations, not one per node.
// Elements are built only when handed out. Blocks grow to 2 MB: a 10 MB
// file is tens of MB of nodes, and blocks that size are what the allocator
// keeps and hands out again to the next read, where small ones went back to
// the system and came again a 4 KB page fault at a time, which cost more
// than the reading itself. (Huge pages were tried: their first touch costs
// more still on a loaded machine.)
template <typename T>
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const size_t built = b + 1 == blocks_.size() ? used_ : blocks_[b].built;
      if constexpr (!std::is_trivially_destructible_v<T>)
        for (size_t i = 0; i < built; ++i) blocks_[b].data[i].~T();
      release(blocks_[b].data, blocks_[b].bytes);
    }
  }
  T* make() { return makeArray(1); }
  T* makeArray(size_t n) {
    if (capacity_ - used_ < n) grow(n);
    T* out = blocks_.back().data + used_;
    for (size_t i = 0; i < n; ++i) new (out + i) T();
    used_ += n;
    return out;
  }

 private:
  static constexpr size_t kLargestBlock = KeptBlocks::kBlockBytes;
  struct Block {
    T* data;
    size_t built;
    size_t bytes;
  };
  // Blocks past half the largest size are mapped, a whole number of
  // largest blocks; those of one are kept for the next document.
  static size_t mappedBytes(size_t bytes) { return (bytes + kLargestBlock - 1) / kLargestBlock * kLargestBlock; }
  static void release(void* data, size_t bytes) {
    if (bytes * 2 <= kLargestBlock)
      std::free(data);
    else if (mappedBytes(bytes) == KeptBlocks::kBlockBytes)
      KeptBlocks::instance().give(data);
    else
      ::munmap(data, mappedBytes(bytes));
  }
  void grow(size_t n) {
    if (!blocks_.empty()) blocks_.back().built = used_;
    const size_t size = std::max(n, next_);
    next_ = std::min<size_t>(next_ * 2, kLargestBlock / sizeof(T));
    const size_t bytes = size * sizeof(T);
    void* data = nullptr;
    if (bytes * 2 > kLargestBlock) {
      if (mappedBytes(bytes) == KeptBlocks::kBlockBytes) data = KeptBlocks::instance().take();
      // Else mapped with its pages at once, which costs far less than a
      // fault for each.
      if (!data) {
        data = ::mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                      -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
      }
    } else {
      data = std::malloc(bytes);
      if (!data) throw std::bad_alloc();
    }
    blocks_.push_back({static_cast<T*>(data), 0, bytes});
    used_ = 0;
    capacity_ = size;
  }
  std::vector<Block> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t next_ = 64;
};

}  // namespace

struct Document::Data {
  QString text;
  const Node* root = nullptr;
  QList<SyntaxError> errors;
  qsizetype nodeCount = 0;
  Pool<Node> nodes;
  Pool<Property> properties;
  Pool<const Node*> children;
  Pool<const Property*> propertyLists;
};

Document::Document(std::unique_ptr<Data> d) : d_(std::move(d)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
const QString& Document::text() const { return d_->text; }
const Node* Document::root() const { return d_->root; }
const QList<SyntaxError>& Document::errors() const { return d_->errors; }
qsizetype Document::nodeCount() const { return d_->nodeCount; }

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isWordStart(char16_t c) { return isAlpha(c) || c == u'_' || c == u'$'; }
bool isWordPart(char16_t c) { return isWordStart(c) || isDigit(c) || c == u'.' || c == u'-'; }
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The first place at or after `at` that ends a string's plain run: a quote,
// a backslash or a line break. Eight units at a time where the processor
// allows: URLs and descriptions make up most of a lock file.
qsizetype plainRunEnd(const char16_t* s, qsizetype at, qsizetype n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i newline = _mm_set1_epi16(u'\n');
  const __m128i ret = _mm_set1_epi16(u'\r');
  for (; at + 8 <= n; at += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                     _mm_or_si128(_mm_cmpeq_epi16(v, newline), _mm_cmpeq_epi16(v, ret)));
    if (const int mask = _mm_movemask_epi8(hit)) return at + std::countr_zero(unsigned(mask)) / 2;
  }
#endif
  for (; at < n; ++at) {
    const char16_t c = s[at];
    if (c == u'"' || c == u'\\' || c == u'\n' || c == u'\r') return at;
  }
  return n;
}

// Whether a number text that does not fit a double lies above the range
// (else below it): the place of its first significant digit plus its
// exponent, which at the range's edges is far from zero either way.
bool beyondRange(QStringView text) {
  qsizetype i = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
  qint64 magnitude = 0;
  while (i < text.size() && text[i] == u'0') ++i;
  if (i < text.size() && text[i] >= u'1' && text[i] <= u'9') {
    while (i < text.size() && isDigit(text[i].unicode())) ++i, ++magnitude;
    if (i < text.size() && text[i] == u'.') ++i;
  } else if (i < text.size() && text[i] == u'.') {
    ++i;
    while (i < text.size() && text[i] == u'0') ++i, --magnitude;
  }
  while (i < text.size() && isDigit(text[i].unicode())) ++i;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
    qint64 exponent = 0;
    for (; i < text.size() && isDigit(text[i].unicode()); ++i)
      exponent = std::min<qint64>(exponent * 10 + (text[i].unicode() - u'0'), qint64(1) << 40);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// A number text as a double, as JavaScript reads it: out of range gives an
// infinity, below it zero. None unless the whole text is one number. Qt's
// conversion goes through the locale machinery and grows badly with the
// length; from_chars stays linear, so a long run of digits costs little.
std::optional<double> toDouble(QStringView text) {
  char small[64];
  std::string large;
  char* buffer = small;
  if (text.size() > qsizetype(sizeof small)) {
    large.resize(size_t(text.size()));
    buffer = large.data();
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    buffer[i] = c < 0x80 ? char(c) : '?';
  }
  const char* begin = buffer;
  const char* const end = buffer + text.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
  double out = 0;
  const auto [stop, error] = std::from_chars(begin, end, out);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    const bool negative = text.startsWith(u'-');
    if (beyondRange(text))
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc()) return std::nullopt;
  return out;
}

const QString kListWrongClose = QStringLiteral("Expected ] to close the list, not }.");
const QString kListUnclosed = QStringLiteral("This list has no closing ].");
const QString kObjectWrongClose = QStringLiteral("Expected } to close the object, not ].");
const QString kObjectUnclosed = QStringLiteral("This object has no closing }.");
const QString kCommentUnclosed = QStringLiteral("This comment has no closing */.");

QString tooDeep() {
  return QStringLiteral("This is nested more than %1 levels deep; what is inside is not read.")
      .arg(kMaxDepth);
}

}  // namespace

class Parser {
 public:
  explicit Parser(const QString& text)
      : d_(std::make_unique<Document::Data>()), l10n_(AppLocalizations::currentShared()) {
    d_->text = text;
    s_ = reinterpret_cast<const char16_t*>(d_->text.utf16());
    n_ = d_->text.size();
  }

  Document run() {
    parseRoot();
    return Document(std::move(d_));
  }

 private:
  std::unique_ptr<Document::Data> d_;
  std::shared_ptr<const AppLocalizations> l10n_;
  const char16_t* s_ = nullptr;
  qsizetype n_ = 0;
  qsizetype pos_ = 0;
  int depth_ = 0;
  // The items and properties of the containers being read, innermost last;
  // each container moves its own into the document when it ends.
  std::vector<const Node*> items_;
  std::vector<const Property*> members_;
  // Short texts seen lately: keys and enum-like values repeat throughout a
  // file, and a shared copy costs no allocation.
  static constexpr size_t kInternSlots = 512;
  static constexpr qsizetype kInternLength = 32;
  std::vector<QString> interned_ = std::vector<QString>(kInternSlots);

  QString text(QStringView units) {
    if (units.size() > kInternLength) return units.toString();
    // Four units at a time: a unit at a time was a chain of multiplies that
    // cost more than the copy it saves.
    const char* bytes = reinterpret_cast<const char*>(units.utf16());
    size_t left = size_t(units.size()) * 2;
    quint64 h = left;
    for (; left >= 8; left -= 8, bytes += 8) {
      quint64 word;
      std::memcpy(&word, bytes, 8);
      h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    }
    quint64 word = 0;
    std::memcpy(&word, bytes, left);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    QString& slot = interned_[(h >> 40) % kInternSlots];
    if (slot.size() != units.size() || std::memcmp(slot.constData(), units.utf16(), units.size() * 2) != 0)
      slot = units.toString();
    return slot;
  }

  template <typename T>
  std::span<const T* const> keep(std::vector<const T*>& stack, size_t base, Pool<const T*>& pool) {
    const size_t count = stack.size() - base;
    if (count == 0) return {};
    const T** out = pool.makeArray(count);
    std::copy(stack.begin() + base, stack.end(), out);
    stack.resize(base);
    return {out, count};
  }

  QStringView slice(qsizetype from, qsizetype to) const { return QStringView(s_ + from, to - from); }

  void error(qsizetype offset, qsizetype length, const QString& message, bool warning = false) {
    auto& errors = d_->errors;
    if (!errors.isEmpty() && !warning && errors.last().offset == offset) return;
    errors.append({offset, length, message, warning});
  }

  Node* newNode(Kind kind, qsizetype offset) {
    Node* node = d_->nodes.make();
    node->index = quint32(d_->nodeCount++);
    node->kind = kind;
    node->offset = offset;
    return node;
  }

  void skip() {
    while (pos_ < n_) {
      char16_t c = s_[pos_];
      if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == 0xFEFF) {
        ++pos_;
      } else if (c == u'/' && pos_ + 1 < n_ && s_[pos_ + 1] == u'/') {
        pos_ += 2;
        while (pos_ < n_ && s_[pos_] != u'\n') ++pos_;
        if (pos_ < n_) ++pos_;
      } else if (c == u'/' && pos_ + 1 < n_ && s_[pos_ + 1] == u'*') {
        qsizetype start = pos_;
        qsizetype at = pos_ + 2;
        while (at + 1 < n_ && !(s_[at] == u'*' && s_[at + 1] == u'/')) ++at;
        if (at + 1 < n_) {
          pos_ = at + 2;
        } else {
          error(start, 2, kCommentUnclosed);
          pos_ = n_;
        }
      } else {
        return;
      }
    }
  }

  void parseRoot() {
    skip();
    if (pos_ >= n_) return;
    Node* root = value();
    if (!root) return;
    d_->root = root;
    skip();
    if (pos_ < n_) error(pos_, 1, l10n_->onlyOneValueCanBeAt());
  }

  Node* value() {
    char16_t c = s_[pos_];
    if (c == u'{' || c == u'[') {
      if (depth_ >= kMaxDepth) return passOverDeep();
      ++depth_;
      Node* node = c == u'{' ? object() : array();
      --depth_;
      return node;
    }
    if (c == u'"') return string();
    if (c == u'-' || isDigit(c)) return number();
    if (!isWordStart(c)) return nullptr;
    qsizetype start = pos_;
    qsizetype end = pos_ + 1;
    while (end < n_ && isWordPart(s_[end])) ++end;
    QStringView word = slice(start, end);
    pos_ = end;
    Node* node;
    const bool isTrue =
        word.size() == 4 && word[0] == u't' && word[1] == u'r' && word[2] == u'u' && word[3] == u'e';
    const bool isFalse = word.size() == 5 && word[0] == u'f' && word[1] == u'a' && word[2] == u'l' &&
                         word[3] == u's' && word[4] == u'e';
    const bool isNull =
        word.size() == 4 && word[0] == u'n' && word[1] == u'u' && word[2] == u'l' && word[3] == u'l';
    if (isTrue || isFalse) {
      node = newNode(Kind::Boolean, start);
      node->value = isTrue;
    } else if (isNull) {
      node = newNode(Kind::Null, start);
    } else {
      node = newNode(Kind::String, start);
      node->value = word.toString();
      node->malformed = true;
      error(start, end - start, l10n_->putInDoubleQuotesJsonStrings(word.toString()));
    }
    node->length = end - start;
    return node;
  }

  // A container past the depth bound: one error, and its text up to the
  // matching bracket is passed over without building anything.
  Node* passOverDeep() {
    qsizetype start = pos_;
    Node* node = newNode(s_[pos_] == u'{' ? Kind::Object : Kind::Array, start);
    error(start, 1, tooDeep());
    qsizetype open = 0;
    node->closed = false;
    while (pos_ < n_) {
      char16_t c = s_[pos_];
      if (c == u'"') {
        ++pos_;
        while (pos_ < n_ && s_[pos_] != u'"' && s_[pos_] != u'\n' && s_[pos_] != u'\r')
          pos_ += s_[pos_] == u'\\' ? 2 : 1;
        if (pos_ < n_ && s_[pos_] == u'"') ++pos_;
        continue;
      }
      if (c == u'/' && pos_ + 1 < n_ && (s_[pos_ + 1] == u'/' || s_[pos_ + 1] == u'*')) {
        skip();
        continue;
      }
      ++pos_;
      if (c == u'{' || c == u'[') {
        ++open;
      } else if ((c == u'}' || c == u']') && --open == 0) {
        node->closed = true;
        break;
      }
    }
    pos_ = std::min(pos_, n_);
    node->length = pos_ - start;
    return node;
  }

  Node* object() {
    Node* node = newNode(Kind::Object, pos_);
    node->closed = false;
    const size_t base = members_.size();
    ++pos_;
    qsizetype lastComma = -1;
    bool readSince = false;
    while (true) {
      skip();
      if (pos_ >= n_) break;
      char16_t c = s_[pos_];
      if (c == u'}') {
        if (lastComma >= 0 && !readSince)
          error(lastComma, 1, l10n_->removeThisTrailingCommaNothingFollows(), true);
        ++pos_;
        node->closed = true;
        break;
      }
      if (c == u',') {
        if (!readSince) error(pos_, 1, l10n_->expectedAPropertyBeforeThisComma());
        lastComma = pos_++;
        readSince = false;
        continue;
      }
      if (c == u']') {
        error(pos_, 1, kObjectWrongClose);
        break;
      }
      if (readSince) error(pos_, 1, l10n_->expectedACommaBetweenProperties());
      qsizetype keyAt = pos_;
      Node* key = c == u'"' ? string() : value();
      if (!key) {
        error(keyAt, 1, l10n_->expectedAPropertyNameInDouble());
        ++pos_;
        continue;
      }
      if (key->kind != Kind::String) {
        error(key->offset, key->length, l10n_->expectedAPropertyNameInDouble());
        key->kind = Kind::String;
        key->value = slice(key->offset, key->end()).toString();
        key->closed = true;
        key->members_ = nullptr;
        key->count_ = 0;
      }
      Property& property = *d_->properties.make();
      property.key = key;
      property.owner = node;
      key->parent = node;
      key->property = &property;
      members_.push_back(&property);
      const QString& keyText = std::get<QString>(key->value);
      skip();
      if (pos_ < n_ && s_[pos_] == u':') {
        property.colon = pos_++;
        skip();
        Node* item = nullptr;
        if (pos_ < n_ && s_[pos_] != u',' && s_[pos_] != u'}' && s_[pos_] != u']') item = value();
        if (item) {
          item->parent = node;
          item->property = &property;
          property.value = item;
        } else {
          error(pos_ < n_ ? pos_ : std::max<qsizetype>(n_ - 1, 0), 1, l10n_->expectedAValueFor(keyText));
          if (pos_ < n_ && s_[pos_] != u',' && s_[pos_] != u'}' && s_[pos_] != u']' && s_[pos_] != u'"')
            ++pos_;
        }
      } else {
        error(key->offset, key->length, l10n_->expectedAColonAfter(keyText));
      }
      lastComma = -1;
      readSince = true;
    }
    const auto properties = keep(members_, base, d_->propertyLists);
    node->members_ = properties.data();
    node->count_ = quint32(properties.size());
    if (!node->closed) error(node->offset, 1, kObjectUnclosed);
    node->length = pos_ - node->offset;
    return node;
  }

  Node* array() {
    Node* node = newNode(Kind::Array, pos_);
    node->closed = false;
    const size_t base = items_.size();
    ++pos_;
    qsizetype lastComma = -1;
    bool readSince = false;
    while (true) {
      skip();
      if (pos_ >= n_) break;
      char16_t c = s_[pos_];
      if (c == u']') {
        if (lastComma >= 0 && !readSince)
          error(lastComma, 1, l10n_->removeThisTrailingCommaNothingFollows(), true);
        ++pos_;
        node->closed = true;
        break;
      }
      if (c == u',') {
        if (!readSince) error(pos_, 1, l10n_->expectedAValueBeforeThisComma());
        lastComma = pos_++;
        readSince = false;
        continue;
      }
      if (c == u'}') {
        error(pos_, 1, kListWrongClose);
        break;
      }
      if (readSince) error(pos_, 1, l10n_->expectedACommaBetweenValues());
      Node* item = value();
      if (!item) {
        error(pos_, 1, l10n_->expectedAValue());
        ++pos_;
        continue;
      }
      item->parent = node;
      items_.push_back(item);
      lastComma = -1;
      readSince = true;
    }
    const auto children = keep(items_, base, d_->children);
    node->members_ = children.data();
    node->count_ = quint32(children.size());
    if (!node->closed) error(node->offset, 1, kListUnclosed);
    node->length = pos_ - node->offset;
    return node;
  }

  Node* string() {
    Node* node = newNode(Kind::String, pos_);
    qsizetype start = pos_++;
    // Plain runs are copied in one piece; escapes are decoded between them.
    qsizetype runStart = pos_;
    QString text;
    bool decoded = false;
    while (true) {
      pos_ = plainRunEnd(s_, pos_, n_);
      if (pos_ >= n_ || s_[pos_] == u'\n' || s_[pos_] == u'\r') {
        node->malformed = true;
        error(start, pos_ - start, l10n_->thisStringHasNoClosingQuote());
        break;
      }
      char16_t c = s_[pos_];
      if (c == u'"') break;
      if (c != u'\\' || pos_ + 1 >= n_) {
        ++pos_;
        continue;
      }
      if (!decoded) text.reserve(pos_ - runStart + 16);
      decoded = true;
      text.append(slice(runStart, pos_));
      qsizetype escape = pos_;
      char16_t e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case u'n':
          text.append(u'\n');
          break;
        case u't':
          text.append(u'\t');
          break;
        case u'r':
          text.append(u'\r');
          break;
        case u'b':
          text.append(u'\b');
          break;
        case u'f':
          text.append(u'\f');
          break;
        case u'/':
        case u'\\':
        case u'"':
          text.append(QChar(e));
          break;
        case u'u': {
          int unit = 0;
          int digits = 0;
          while (digits < 4 && pos_ + digits < n_) {
            int h = hexValue(s_[pos_ + digits]);
            if (h < 0) break;
            unit = unit * 16 + h;
            ++digits;
          }
          if (digits == 4) {
            text.append(QChar(char16_t(unit)));
            pos_ += 4;
          } else {
            error(escape, 2, l10n_->aUEscapeNeedsFourHex());
          }
          break;
        }
        default:
          error(escape, 2, l10n_->isntAnEscapeJsonKnowsWrite(QString(QChar(e))));
          text.append(QChar(e));
      }
      runStart = pos_;
    }
    qsizetype contentEnd = pos_;
    if (pos_ < n_ && s_[pos_] == u'"') ++pos_;
    if (decoded) {
      text.append(slice(runStart, contentEnd));
      node->value = std::move(text);
    } else {
      node->value = this->text(slice(runStart, contentEnd));
    }
    node->length = pos_ - start;
    return node;
  }

  Node* number() {
    qsizetype start = pos_;
    Node* node = newNode(Kind::Number, start);
    qsizetype at = start;
    if (s_[at] == u'-') ++at;
    bool matched = at < n_ && isDigit(s_[at]);
    bool fractional = false;
    if (matched) {
      if (s_[at] == u'0') {
        ++at;
      } else {
        while (at < n_ && isDigit(s_[at])) ++at;
      }
      if (at + 1 < n_ && s_[at] == u'.' && isDigit(s_[at + 1])) {
        fractional = true;
        at += 2;
        while (at < n_ && isDigit(s_[at])) ++at;
      }
      if (at < n_ && (s_[at] == u'e' || s_[at] == u'E')) {
        qsizetype e = at + 1;
        if (e < n_ && (s_[e] == u'-' || s_[e] == u'+')) ++e;
        if (e < n_ && isDigit(s_[e])) {
          fractional = true;
          at = e;
          while (at < n_ && isDigit(s_[at])) ++at;
        }
      }
      QStringView valid = slice(start, at);
      const bool negative = s_[start] == u'-';
      if (!fractional && valid.size() - negative <= 18) {
        // Up to 18 digits always fit; most numbers take this way.
        qint64 integer = 0;
        for (qsizetype i = start + negative; i < at; ++i) integer = integer * 10 + (s_[i] - u'0');
        node->value = negative ? -integer : integer;
      } else if (!fractional && valid.size() - negative <= 19) {
        bool ok = false;
        qint64 integer = valid.toLongLong(&ok);
        if (ok) {
          node->value = integer;
        } else {
          node->value = toDouble(valid).value_or(0);
        }
      } else {
        // Out of range gives an infinity, below it zero, as JavaScript reads them.
        node->value = toDouble(valid).value_or(0);
      }
      qsizetype end = at;
      while (end < n_ && (isDigit(s_[end]) || isAlpha(s_[end]) || s_[end] == u'.')) ++end;
      if (end > at) error(start, end - start, l10n_->isntANumberJsonCanRead(slice(start, end).toString()));
      pos_ = end;
    } else {
      qsizetype end = start;
      while (end < n_) {
        char16_t c = s_[end];
        if (!(isDigit(c) || c == u'-' || c == u'.' || c == u'e' || c == u'E' || c == u'+')) break;
        ++end;
      }
      QStringView run = slice(start, end);
      error(start, end - start, l10n_->isntANumberJsonCanRead(run.toString()));
      if (const std::optional<double> number = toDouble(run)) node->value = *number;
      pos_ = end;
    }
    node->length = pos_ - start;
    return node;
  }
};

Document Document::parse(const QString& text) { return Parser(text).run(); }

std::optional<QString> Document::schemaReference() const {
  const Node* root = d_->root;
  if (!root || root->kind != Kind::Object) return std::nullopt;
  const Property* schema = root->propertyNamed(QStringLiteral("$schema"));
  if (!schema || !schema->value || schema->value->kind != Kind::String) return std::nullopt;
  return std::get<QString>(schema->value->value);
}

namespace {

bool contains(const Node* node, qsizetype offset, bool inclusiveEnd) {
  if (offset == node->offset || (offset > node->offset && offset < node->end())) return true;
  if (!inclusiveEnd || offset != node->end()) return false;
  switch (node->kind) {
    case Kind::Object:
    case Kind::Array:
      return !node->closed;
    case Kind::String:
      return node->malformed;
    default:
      return true;
  }
}

}  // namespace

const Node* Document::nodeAt(qsizetype offset, bool inclusiveEnd) const {
  const Node* answer = nullptr;
  const Node* current = d_->root;
  // The walk accepts every containing node depth first and keeps the last, so
  // at each level only the last containing candidate matters.
  while (current && contains(current, offset, inclusiveEnd)) {
    answer = current;
    const Node* next = nullptr;
    for (const Property* p : current->properties()) {
      if (contains(p->key, offset, inclusiveEnd)) next = p->key;
      if (p->value && contains(p->value, offset, inclusiveEnd)) next = p->value;
    }
    for (const Node* child : current->children())
      if (contains(child, offset, inclusiveEnd)) next = child;
    current = next;
  }
  return answer;
}

const Property* Node::propertyNamed(const QString& name) const {
  for (const Property* p : properties())
    if (std::get<QString>(p->key->value) == name) return p;
  return nullptr;
}

bool Node::repeatsKeys() const {
  quint8 known = repeats_.load(std::memory_order_relaxed);
  if (known) return known == 2;
  const auto all = properties();
  auto key = [&](size_t i) -> const QString& { return std::get<QString>(all[i]->key->value); };
  bool repeats = false;
  if (all.size() <= 16) {
    for (size_t i = 1; i < all.size() && !repeats; ++i)
      for (size_t j = 0; j < i && !repeats; ++j) repeats = key(i) == key(j);
  } else {
    // Hashes sorted side by side: one allocation, and only keys of equal
    // hash are compared.
    std::vector<std::pair<size_t, quint32>> hashes(all.size());
    for (size_t i = 0; i < all.size(); ++i) hashes[i] = {qHash(key(i)), quint32(i)};
    std::sort(hashes.begin(), hashes.end());
    for (size_t i = 1; i < hashes.size() && !repeats; ++i)
      for (size_t j = i; j > 0 && hashes[j - 1].first == hashes[i].first && !repeats; --j)
        repeats = key(hashes[j - 1].second) == key(hashes[i].second);
  }
  repeats_.store(repeats ? 2 : 1, std::memory_order_relaxed);
  return repeats;
}

::JsonNode Node::toValue() const {
  switch (kind) {
    case Kind::Object: {
      ::JsonNode out = ::JsonNode::object();
      for (const Property* p : properties())
        out.set(std::get<QString>(p->key->value), p->value ? p->value->toValue() : ::JsonNode());
      return out;
    }
    case Kind::Array: {
      ::JsonNode out = ::JsonNode::array();
      for (const Node* child : children()) out.append(child->toValue());
      return out;
    }
    default:
      return std::visit(
          [](const auto& v) -> ::JsonNode {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              return ::JsonNode();
            else
              return ::JsonNode(v);
          },
          value);
  }
}

}  // namespace json
