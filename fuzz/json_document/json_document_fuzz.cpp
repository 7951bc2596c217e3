// Feeds random text to the tolerant JSON reader and checks what every caller
// relies on: ranges inside the text and inside their parents, consistent
// links, bounded depth, and problems that point into the text.
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "json/json_document.h"

namespace {

// The abort matters more than the message: libFuzzer treats it as a crash and keeps the input that
// led to it.
void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "json reader invariant broken: %s\n%s\n", what, qPrintable(text));
  std::abort();
}

void checkTree(const json::Document& doc) {
  const QString& text = doc.text();
  const qsizetype n = text.size();
  struct Item {
    const json::Node* node;
    int depth;
  };
  // The walk keeps its own stack instead of recursing, so a deep tree costs heap and not call
  // stack. Each entry carries its depth, with the root at 1.
  std::vector<Item> pending;
  if (doc.root()) pending.push_back({doc.root(), 1});
  while (!pending.empty()) {
    const json::Node* node = pending.back().node;
    const int depth = pending.back().depth;
    pending.pop_back();
    // With the root at depth 1, a node may lie at most kMaxDepth levels below it.
    if (depth > json::kMaxDepth + 1) fail("nesting past the bound", text);
    if (node->offset < 0 || node->length < 0 || node->end() > n) fail("a node outside the text", text);
    if (node->length == 0) fail("an empty node", text);
    const bool container = node->kind == json::Kind::Object || node->kind == json::Kind::Array;
    if (!container && (!node->properties().empty() || !node->children().empty()))
      fail("a scalar with members", text);
    // An object or array may stay unclosed, since the reader is tolerant; closed is demanded of
    // other nodes alone.
    if (!container && !node->closed) fail("an unclosed scalar", text);
    if (node->kind == json::Kind::String && !std::holds_alternative<QString>(node->value))
      fail("a string without text", text);
    if (node->kind == json::Kind::Boolean && !std::holds_alternative<bool>(node->value))
      fail("a boolean without a value", text);
    // One running end proves order, no overlap and containment together. In {"a":1} the node spans
    // 0 to 7: the key must start at 0 or later and ends at 4, then the value must start at 4 or
    // later and ends at 6, within 7.
    qsizetype last = node->offset;
    // Besides checking the link and range, this queues the child, so a node reached here gets the
    // full set of checks later.
    auto within = [&](const json::Node* child) {
      if (child->parent != node) fail("a wrong parent", text);
      if (child->offset < last || child->end() > node->end()) fail("a member outside or out of order", text);
      last = child->end();
      pending.push_back({child, depth + 1});
    };
    for (const json::Property* p : node->properties()) {
      if (p->owner != node || p->key->property != p) fail("a wrong property link", text);
      if (p->key->kind != json::Kind::String) fail("a key that is not a string", text);
      within(p->key);
      // The colon is the offset of one character, so it may equal the key's end but must be below
      // the node's end. In {"a":1} both the key's end and the colon are 4.
      if (p->colon && (*p->colon < p->key->end() || *p->colon >= node->end()))
        fail("a colon out of place", text);
      if (p->value) {
        if (p->value->property != p) fail("a value not linked to its property", text);
        within(p->value);
      }
    }
    for (const json::Node* child : node->children()) {
      if (child->property) fail("an item with a property", text);
      within(child);
    }
  }
  for (const auto& e : doc.errors()) {
    if (e.offset < 0 || e.length < 0 || e.offset + e.length > n) fail("a problem outside the text", text);
    if (e.message.isEmpty()) fail("a problem without a message", text);
  }
  // The offset runs up to n itself, because a cursor can stand after the last character. Finding
  // nothing is accepted.
  for (qsizetype at = 0; at <= n; ++at) {
    for (bool inclusive : {true, false}) {
      const json::Node* found = doc.nodeAt(at, inclusive);
      if (found && (at < found->offset || at > found->end())) fail("nodeAt found a node elsewhere", text);
    }
  }
  // The results are dropped: these calls only have to finish on trees with gaps, such as a
  // property without a value.
  if (doc.root()) (void)doc.root()->toValue();
  (void)doc.schemaReference();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest is read: UTF-8 as files are, or raw
  // UTF-16 units so that lone surrogates reach the reader too.
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const qsizetype restSize = qsizetype(size - 1);
  // An odd first byte selects UTF-16 units. Halving the size drops a last lone byte, so five bytes
  // give two units.
  const QString text = data[0] & 1 ? QString(reinterpret_cast<const QChar*>(rest), restSize / 2)
                                   : QString::fromUtf8(rest, restSize);
  checkTree(json::Document::parse(text));
  return 0;
}
