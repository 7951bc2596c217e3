#include "ui/editor/line_metrics.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "editor/code_controller.h"
#include "look/theme.h"

QFont codeFont(double fontSize) {
  QFont font;
  font.setFamilies({reportedFontFamily(QStringLiteral("JetBrainsMono")), QStringLiteral("Menlo"),
                    QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
  // Fractional advances: a column is the average of many characters, and drawing must agree.
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(false);
  return font;
}

RowMap RowMap::uniform(qsizetype lines) {
  RowMap m;
  m.lines_ = std::max<qsizetype>(lines, 0);
  return m;
}

RowMap::RowMap(std::vector<int> rows) : lines_(static_cast<qsizetype>(rows.size())) {
  sums_.resize(rows.size() + 1);
  sums_[0] = 0;
  bool allOne = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    sums_[i + 1] = sums_[i] + std::max(rows[i], 1);
    allOne = allOne && rows[i] <= 1;
  }
  if (allOne) sums_.clear();
}

int RowMap::rowsOf(qsizetype line) const {
  if (line < 0 || line >= lines_) return 1;
  return sums_.empty() ? 1 : static_cast<int>(sums_[line + 1] - sums_[line]);
}

qint64 RowMap::rowsBefore(qsizetype line) const {
  line = std::clamp<qsizetype>(line, 0, lines_);
  return sums_.empty() ? line : sums_[line];
}

qsizetype RowMap::lineOfRow(qint64 row) const {
  if (lines_ == 0) return 0;
  if (row <= 0) return 0;
  if (sums_.empty()) return std::min<qsizetype>(row, lines_ - 1);
  // The last line whose first row is at or above `row`.
  const auto it = std::upper_bound(sums_.begin(), sums_.end() - 1, row);
  return std::clamp<qsizetype>((it - sums_.begin()) - 1, 0, lines_ - 1);
}

double topOfLine(const RowMap& rows, double rowHeight, double line) {
  line = std::clamp(line, 0.0, double(rows.lineCount()));
  const qsizetype n = static_cast<qsizetype>(std::clamp(std::floor(line), 0.0, double(rows.lineCount())));
  const double y = kContentTopPadding + double(rows.rowsBefore(n)) * rowHeight;
  if (n == rows.lineCount()) return y;
  return y + (line - double(n)) * rows.rowsOf(n) * rowHeight;
}

double lineAtOffset(const RowMap& rows, double rowHeight, double y) {
  const qsizetype count = rows.lineCount();
  if (count == 0 || rowHeight <= 0) return 0;
  if (y < kContentTopPadding) return 0;
  const double row = (y - kContentTopPadding) / rowHeight;
  if (row >= double(rows.totalRows())) return double(count);
  const qsizetype line = rows.lineOfRow(static_cast<qint64>(std::floor(row)));
  const double top = double(rows.rowsBefore(line));
  return double(line) + std::clamp((row - top) / rows.rowsOf(line), 0.0, 1.0);
}

bool LineMetrics::measure(double fontSize, double lineHeight) {
  if (measured_ && fontSize == fontSize_ && lineHeight == lineHeight_) return false;
  measured_ = true;
  fontSize_ = fontSize;
  lineHeight_ = lineHeight;
  font_ = codeFont(fontSize);
  // The average advance over a hundred characters does not drift over long lines.
  QTextLayout layout(QString(100, u'M'), font_);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  const double width = line.isValid() ? line.naturalTextWidth() / 100.0 : 0;
  charWidth_ = width > 0 && std::isfinite(width) ? width : 8.0;
  // Rows are drawn at a fixed pitch (a forced strut), whatever glyphs they hold.
  const double row = fontSize * lineHeight;
  rowHeight_ = row > 0 && std::isfinite(row) ? row : 0;
  wrapRows_.clear();
  return true;
}

qsizetype shownLength(QStringView text, qsizetype bound) {
  if (text.size() <= bound) return text.size();
  qsizetype cut = bound;
  while (cut > 0 && (text[cut].isLowSurrogate() || text[cut].isMark())) --cut;
  return cut;
}

int LineMetrics::columns(double width) const {
  return std::max(1, static_cast<int>(std::floor(width / charWidth_)));
}

int LineMetrics::wrappedRows(const QString& text, double width, int tabSize) const {
  QTextLayout layout(text, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(std::max(1, tabSize) * charWidth_);
  layout.setTextOption(option);
  layout.beginLayout();
  int rows = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++rows;
  }
  layout.endLayout();
  return std::max(rows, 1);
}

RowMap LineMetrics::rows(const CodeController& controller, double width, bool wordWrap, int tabSize) {
  const qsizetype count = controller.lineCount();
  if (!wordWrap) return RowMap::uniform(count);
  if (width != wrapWidth_ || tabSize != wrapTab_) {
    wrapRows_.clear();
    wrapWidth_ = width;
    wrapTab_ = tabSize;
  }
  const qsizetype cols = columns(width);
  std::vector<int> rows(static_cast<size_t>(count), 1);
  for (qsizetype i = 0; i < count; ++i) {
    const QString& whole = controller.lineText(i);
    if (whole.size() <= cols) continue;
    // A long line wraps as far as it is drawn.
    const QString text = whole.left(shownLength(whole));
    auto it = wrapRows_.constFind(text);
    if (it == wrapRows_.constEnd()) it = wrapRows_.insert(text, wrappedRows(text, width, tabSize));
    rows[static_cast<size_t>(i)] = *it;
  }
  return RowMap(std::move(rows));
}
