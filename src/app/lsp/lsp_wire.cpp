#include "lsp/lsp_wire.h"

#include <QByteArrayView>
#include <QString>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escaped form of one UTF-16 unit: its length, and its text written at `dst`.
inline int escapedLength(char16_t u) {
  if (u >= 0x20 && u < 0x7f) return u == u'"' || u == u'\\' ? 2 : 1;
  switch (u) {
    case u'\n':
    case u'\r':
    case u'\t':
    case u'\b':
    case u'\f':
      return 2;
    default:
      return 6;
  }
}

inline char* writeEscaped(char* dst, char16_t u) {
  if (u >= 0x20 && u < 0x7f) {
    if (u == u'"' || u == u'\\') *dst++ = '\\';
    *dst++ = char(u);
    return dst;
  }
  char short_ = 0;
  switch (u) {
    case u'\n':
      short_ = 'n';
      break;
    case u'\r':
      short_ = 'r';
      break;
    case u'\t':
      short_ = 't';
      break;
    case u'\b':
      short_ = 'b';
      break;
    case u'\f':
      short_ = 'f';
      break;
    default:
      break;
  }
  *dst++ = '\\';
  if (short_) {
    *dst++ = short_;
    return dst;
  }
  // Controls, DEL and everything above ASCII; a character outside the BMP
  // is its two surrogates, each escaped.
  *dst++ = 'u';
  *dst++ = kHex[(u >> 12) & 15];
  *dst++ = kHex[(u >> 8) & 15];
  *dst++ = kHex[(u >> 4) & 15];
  *dst++ = kHex[u & 15];
  return dst;
}

// Measured first, then written in place: one allocation per string.
void encodeString(QByteArray& out, const QString& s) {
  const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
  const char16_t* end = p + s.size();
  qsizetype length = 2;
  for (const char16_t* q = p; q < end; ++q) length += escapedLength(*q);
  const qsizetype at = out.size();
  out.resize(at + length);
  char* dst = out.data() + at;
  *dst++ = '"';
  for (; p < end; ++p) dst = writeEscaped(dst, *p);
  *dst = '"';
}

void encode(QByteArray& out, const JsonNode& v) {
  switch (v.type()) {
    case JsonNode::Type::Null:
      out.append("null", 4);
      return;
    case JsonNode::Type::Bool:
      if (v.toBool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case JsonNode::Type::Number: {
      if (v.isInteger()) {
        out.append(QByteArray::number(v.toInteger()));
        return;
      }
      const double d = v.toDouble();
      if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
      }
      char buf[64];
      const auto res = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, res.ptr - buf);
      return;
    }
    case JsonNode::Type::String:
      encodeString(out, v.string());
      return;
    case JsonNode::Type::Array: {
      out.append('[');
      bool first = true;
      for (const JsonNode& item : v.items()) {
        if (!first) out.append(',');
        first = false;
        encode(out, item);
      }
      out.append(']');
      return;
    }
    case JsonNode::Type::Object: {
      out.append('{');
      bool first = true;
      for (const auto& [key, value] : v.members()) {
        if (!first) out.append(',');
        first = false;
        encodeString(out, key);
        out.append(':');
        encode(out, value);
      }
      out.append('}');
      return;
    }
  }
}

// The declared body length of a header block: the first "content-length:"
// (any case) followed by blanks and digits. None when there is no such
// line, or when the number is past the bound.
std::optional<qint64> contentLength(QByteArrayView header) {
  static constexpr char kName[] = "content-length:";
  constexpr qsizetype kNameLength = sizeof kName - 1;
  for (qsizetype at = 0; at + kNameLength <= header.size(); ++at) {
    bool same = true;
    for (qsizetype i = 0; i < kNameLength && same; ++i) {
      char c = header[at + i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      same = c == kName[i];
    }
    if (!same) continue;
    qsizetype i = at + kNameLength;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == '\r' || header[i] == '\n' ||
                                 header[i] == '\f' || header[i] == '\v'))
      ++i;
    if (i >= header.size() || header[i] < '0' || header[i] > '9') continue;
    qint64 n = 0;
    for (; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
      n = n * 10 + (header[i] - '0');
      if (n > LspFramer::kMaxBody) return std::nullopt;
    }
    return n;
  }
  return std::nullopt;
}

void parseBody(QByteArrayView body, QList<JsonNode>& out) {
  // Malformed UTF-8 becomes U+FFFD here, as in any decoded text.
  std::optional<JsonNode> message = parseJsonOrdered(QString::fromUtf8(body.data(), body.size()));
  if (message && message->isObject()) out.append(std::move(*message));
}

}  // namespace

QByteArray lspEncode(const JsonNode& message) {
  QByteArray out;
  encode(out, message);
  return out;
}

QByteArray lspFrame(const JsonNode& message) {
  const QByteArray body = lspEncode(message);
  QByteArray frame;
  frame.reserve(body.size() + 32);
  frame.append("Content-Length: ");
  frame.append(QByteArray::number(body.size()));
  frame.append("\r\n\r\n");
  frame.append(body);
  return frame;
}

QList<JsonNode> LspFramer::add(const QByteArray& bytes) {
  // Appending to an empty buffer shares the chunk instead of copying it.
  if (buffer_.isEmpty())
    buffer_ = bytes;
  else
    buffer_.append(bytes);
  QList<JsonNode> out;
  for (;;) {
    if (headerEnd_ >= 0) {
      if (buffer_.size() - headerEnd_ < bodyLength_) break;
      parseBody(QByteArrayView(buffer_).sliced(headerEnd_, bodyLength_), out);
      pos_ = scanFrom_ = headerEnd_ + bodyLength_;
      headerEnd_ = -1;
      continue;
    }
    const qsizetype sep = buffer_.indexOf("\r\n\r\n", scanFrom_);
    if (sep < 0) {
      scanFrom_ = std::max(pos_, buffer_.size() - 3);
      if (buffer_.size() - pos_ > kMaxHeader) pos_ = scanFrom_;
      break;
    }
    const std::optional<qint64> length = contentLength(QByteArrayView(buffer_).sliced(pos_, sep - pos_));
    pos_ = scanFrom_ = sep + 4;
    if (length) {
      headerEnd_ = pos_;
      bodyLength_ = *length;
      // A large body arriving in small chunks grows the buffer once.
      if (buffer_.size() < headerEnd_ + bodyLength_) buffer_.reserve(headerEnd_ + bodyLength_);
    }
  }
  // Consumed bytes go once they are the larger part, so each byte moves a
  // bounded number of times however small the chunks are.
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = scanFrom_ = 0;
    if (headerEnd_ >= 0) headerEnd_ = 0;
  } else if (pos_ > 4096 && pos_ > buffer_.size() - pos_) {
    buffer_.remove(0, pos_);
    scanFrom_ -= pos_;
    if (headerEnd_ >= 0) headerEnd_ -= pos_;
    pos_ = 0;
  }
  return out;
}

