#include "agents/agent_marks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "support/print.h"

namespace {

constexpr int kEdge = 64;

QImage markOf(const QString& id, bool dark) { return agentMarkImage(id, dark, kEdge); }

bool painted(const QImage& image, QPointF at) { return qAlpha(image.pixel(at.toPoint())) > 200; }
bool clear(const QImage& image, QPointF at) { return qAlpha(image.pixel(at.toPoint())) < 20; }

// A point at `fraction` of the radius from the centre, at the angle in degrees (y down).
QPointF polar(double degrees, double fraction) {
  const double r = kEdge / 2.0;
  const double a = qDegreesToRadians(degrees);
  return {r + std::cos(a) * fraction * r, r + std::sin(a) * fraction * r};
}

TEST(AgentMarks, ColoursFollowTheTheme) {
  EXPECT_EQ(agentColor("gemini", false), QColor::fromRgba(0xFF4A78C9));
  EXPECT_EQ(agentColor("gemini", true), QColor::fromRgba(0xFF8DB0F0));
  EXPECT_EQ(agentColor("custom:x", false), QColor::fromRgba(0xFF7A64B0));
  EXPECT_EQ(agentColor("velmora", true), QColor::fromRgba(0xFF8FA9CF));
}

TEST(AgentMarks, OtherAgentsAreADiscInTheirColour) {
  for (const char* id : {"custom:x", "velmora"}) {
    const QImage m = markOf(id, false);
    EXPECT_EQ(QColor(m.pixel(32, 32)), agentColor(id, false)) << id;
    EXPECT_TRUE(painted(m, polar(0, 0.55)));
    EXPECT_TRUE(clear(m, polar(0, 0.7)));
  }
}

TEST(AgentMarks, BurstHasLongEvenRaysAndShortOddOnesWithTheFirstUp) {
  const QImage m = markOf("claude-code", false);
  EXPECT_TRUE(painted(m, polar(-90, 0.9)));  // up, long
  EXPECT_TRUE(painted(m, polar(-30, 0.9)));  // even
  EXPECT_TRUE(clear(m, polar(-60, 0.9)));    // odd, short
  EXPECT_TRUE(painted(m, polar(-60, 0.7)));
  EXPECT_TRUE(clear(m, polar(-75, 0.9)));    // between rays
  EXPECT_TRUE(painted(m, QPointF(32, 32)));  // the disc
}

TEST(AgentMarks, KnotAndSparkleStayInsideTheirShapes) {
  const QImage knot = markOf("codex", true);
  EXPECT_TRUE(clear(knot, QPointF(1, 1)));
  EXPECT_TRUE(painted(knot, polar(-90, 0.86)));  // the first loop's far end
  const QImage sparkle = markOf("gemini", false);
  EXPECT_TRUE(painted(sparkle, QPointF(32, 32)));
  EXPECT_TRUE(painted(sparkle, polar(0, 0.7)));
  EXPECT_TRUE(clear(sparkle, polar(45, 0.6)));  // the curves bend in between the points
  // The gradient runs from the agent's colour at the bottom left towards violet.
  EXPECT_NE(sparkle.pixel(polar(135, 0.15).toPoint()), sparkle.pixel(polar(-45, 0.15).toPoint()));
}

TEST(AgentMarks, SheetForLooking) {
  // Every mark and glyph on both themes; written where VELMORA_SHOTS points, for a look.
  const QStringList ids{"claude-code", "codex", "gemini", "velmora", "custom:x"};
  QImage sheet(ids.size() * 80, 160, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  p.fillRect(0, 80, sheet.width(), 80, QColor(0x1e, 0x22, 0x27));
  for (int i = 0; i < ids.size(); ++i)
    for (const bool dark : {false, true}) {
      const int y = dark ? 80 : 0;
      paintAgentGlyph(p, QRectF(i * 80 + 8, y + 8, 64, 64), ids[i], dark, i % 2 == 0, 0.3 * 64 * 0.3);
    }
  p.end();
  EXPECT_NE(sheet.pixel(40, 40), QColor(Qt::white).rgb());
  if (const QString shots = qEnvironmentVariable("VELMORA_SHOTS"); !shots.isEmpty()) {
    EXPECT_TRUE(sheet.save(QDir(shots).filePath("agent-marks.png")));
  }
}

}  // namespace
