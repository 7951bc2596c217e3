#include "lsp/lsp_protocol.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

TEST(LspPosition, ReadsAndWritesJson) {
  const LspPosition read =
      LspPosition::fromJson(QJsonDocument::fromJson(R"({"line": 3, "character": 7})").object());
  EXPECT_EQ(read, (LspPosition{3, 7}));
  EXPECT_EQ(LspPosition::fromJson(QJsonDocument::fromJson(R"({"line": "x"})").object()), (LspPosition{0, 0}));
  EXPECT_EQ(QJsonDocument(read.toJson()).toJson(QJsonDocument::Compact),
            QByteArray(R"({"character":7,"line":3})"));
}

TEST(LspPosition, ConvertsBetweenOffsetsAndPositions) {
  // A CR before the LF is an ordinary character of its line.
  const QString text = QStringLiteral("ab\r\ncd\n\nxyz");
  struct Case {
    const char* what;
    qsizetype offset;
    LspPosition position;
  };
  const Case cases[] = {
      {"start", 0, {0, 0}},     {"the CR", 2, {0, 2}},     {"before the LF", 3, {0, 3}},
      {"next line", 4, {1, 0}}, {"empty line", 7, {2, 0}}, {"end", 11, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positionOf(text, c.offset), c.position);
    EXPECT_EQ(offsetOf(text, c.position), c.offset);
  }
  EXPECT_EQ(positionOf(text, -5), (LspPosition{0, 0}));
  EXPECT_EQ(positionOf(text, 99), (LspPosition{3, 3}));
  // A character past its line lands before the line's LF; a line past the end at the end.
  EXPECT_EQ(offsetOf(text, {1, 40}), 6);
  EXPECT_EQ(offsetOf(text, {2, 1}), 7);
  EXPECT_EQ(offsetOf(text, {9, 0}), text.size());
  EXPECT_EQ(offsetOf(QString(), {0, 4}), 0);
}

}  // namespace
