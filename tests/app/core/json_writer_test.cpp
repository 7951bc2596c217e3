#include "core/json_writer.h"

#include <gtest/gtest.h>

TEST(JsonWriter, KeepsOrderAndIndents) {
  JsonNode o = JsonNode::object();
  o.set("z", 1);
  o.set("a", JsonNode::array({JsonNode(true), JsonNode(), JsonNode(1.5), JsonNode("x\"y\n")}));
  o.set("m", JsonNode::object());
  o.set("z", 2);  // replaces in place
  EXPECT_EQ(writeJson(o), R"({"z":2,"a":[true,null,1.5,"x\"y\n"],"m":{}})");
  EXPECT_EQ(writeJson(o, {2}),
            "{\n  \"z\": 2,\n  \"a\": [\n    true,\n    null,\n    1.5,\n    \"x\\\"y\\n\"\n  ],\n  \"m\": {}\n}");
  EXPECT_EQ(writeJsonAscii(JsonNode(QString::fromUtf8("é\x01"))), "\"\\u00e9\\u0001\"");
  EXPECT_EQ(writeJson(JsonNode(QString::fromUtf8("é"))), QString::fromUtf8("\"é\""));
  EXPECT_EQ(writeJson(JsonNode(0.1)), "0.1");
  EXPECT_EQ(writeJson(JsonNode(qint64(1) << 40)), "1099511627776");
}

TEST(JsonReader, KeepsOrderAndRejectsGarbage) {
  auto v = parseJsonOrdered(R"( {"b": [1, 2.5e1, "s\u0041"], "a": {"y": null, "x": false}} )");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 2);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ((*v)["b"].items()[1].toDouble(), 25.0);
  EXPECT_EQ((*v)["b"].items()[2].toString(), "sA");
  EXPECT_EQ((*v)["a"].members()[0].first, "y");
  EXPECT_EQ(writeJson(*v), R"({"b":[1,25,"sA"],"a":{"y":null,"x":false}})");
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "\"\\x\"", "nul", "[1] 2", "\"a\nb\""}) {
    EXPECT_FALSE(parseJsonOrdered(QString::fromUtf8(bad))) << bad;
  }
  QString deep(100000, u'[');
  EXPECT_FALSE(parseJsonOrdered(deep));  // no stack overflow
}
