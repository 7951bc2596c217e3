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

TEST(JsonReader, ReadsNumbersExactly) {
  struct Row {
    const char* text;
    bool integral;  // read as an integer
    qint64 integer;
    double real;
    const char* written;
  };
  const Row rows[] = {
      {"0", true, 0, 0, "0"},
      {"-12", true, -12, -12, "-12"},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0, "9223372036854775807"},
      {"-9223372036854775808", true, INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
      {"9223372036854775808", false, 0, 9223372036854775808.0, "9223372036854775808"},  // beyond qint64
      {"1.5", false, 1, 1.5, "1.5"},
      {"-0.000125", false, 0, -0.000125, "-0.000125"},
      {"25e-1", false, 2, 2.5, "2.5"},
      {"2.5E+1", false, 25, 25, "25"},
      {"0.1000000000000000000000000000000000000000000000000000000000000000001", false, 0, 0.1, "0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = parseJsonOrdered(QString::fromLatin1(row.text));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->isNumber());
    EXPECT_EQ(v->toDouble(), row.real);
    if (row.integral) {
      EXPECT_EQ(v->toInteger(), row.integer);
    }
    EXPECT_EQ(writeJson(*v), QString::fromLatin1(row.written));
  }
  // Values no integer holds: no undefined conversion, and the writer says null.
  for (double d : {qQNaN(), qInf(), -qInf(), 1e300}) {
    EXPECT_EQ(JsonNode(d).toInteger(-7), -7) << d;
  }
  EXPECT_EQ(writeJson(JsonNode::array({JsonNode(qQNaN()), JsonNode(qInf())})), "[null,null]");
}

// Objects past a dozen members are looked up through an index: it must agree
// with the members after every kind of change, at any size.
TEST(JsonReader, LargeObjectsFindEveryMemberAfterChanges) {
  for (int count : {3, 15, 16, 17, 40, 5000}) {
    SCOPED_TRACE(count);
    QString text = "{";
    for (int i = 0; i < count; ++i) text += QString("\"k%1\":%1,").arg(i);
    // A repeated name keeps its first place and takes the last value.
    text += "\"k1\":\"last\",\"k0\":\"again\"}";
    auto parsed = parseJsonOrdered(text);
    ASSERT_TRUE(parsed);
    JsonNode o = *parsed;
    ASSERT_EQ(o.size(), count);
    EXPECT_EQ(o.members().at(0).first, "k0");
    EXPECT_EQ(o["k0"].toString(), "again");
    EXPECT_EQ(o.members().at(1).first, "k1");
    EXPECT_EQ(o["k1"].toString(), "last");
    for (int i = 2; i < count; ++i) ASSERT_EQ(o[QString("k%1").arg(i)].toInteger(-1), i) << i;
    EXPECT_FALSE(o.contains("k-absent"));

    const JsonNode before = o;  // copies share until one changes
    o.set("k2", "replaced");
    o.set("fresh", true);
    o.remove("k0");
    EXPECT_EQ(before.size(), count);
    EXPECT_EQ(before["k0"].toString(), "again");
    EXPECT_EQ(before["k2"].toInteger(-1), count > 2 ? 2 : -1);
    EXPECT_FALSE(before.contains("fresh"));

    ASSERT_EQ(o.size(), count);  // one removed, one added
    EXPECT_FALSE(o.contains("k0"));
    EXPECT_EQ(o.members().at(0).first, "k1");
    EXPECT_EQ(o.members().last().first, "fresh");
    EXPECT_EQ(o["k1"].toString(), "last");
    if (count > 2) {
      EXPECT_EQ(o["k2"].toString(), "replaced");
    }
    for (int i = 3; i < count; ++i) ASSERT_EQ(o[QString("k%1").arg(i)].toInteger(-1), i) << i;
    EXPECT_TRUE(o["fresh"].toBool());
    o.set("k0", 0);  // back, at the end now
    EXPECT_EQ(o.members().last().first, "k0");
    EXPECT_EQ(o["fresh"].toBool(), true);
    EXPECT_EQ(*parseJsonOrdered(writeJson(o)), o);  // what is written reads back the same
  }
  // A list with a repeated name: lookups and set() reach its first place.
  QList<JsonNode::Member> members;
  for (int i = 0; i < 20; ++i) members.append({QString("m%1").arg(i % 18), JsonNode(i)});
  JsonNode o = JsonNode::object(members);
  EXPECT_EQ(o["m1"].toInteger(), 1);
  o.set("m1", 100);
  EXPECT_EQ(o.members().at(1).second.toInteger(), 100);
  EXPECT_EQ(o.members().at(19).second.toInteger(), 19);
}
