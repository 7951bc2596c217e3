/*
 * Ties positions in a rendered Markdown column to positions in its source. mdAnchors turns
 * laid-out blocks into pairs of line and height, and mdLerp reads between those pairs by either
 * one. mdSourceOffsetForRendered walks a block's inline runs to find a rendered character, then
 * hands its place in the block's text to mdTextToSource.
 */
#include "ui/markdown_preview/md_geometry.h"

#include <algorithm>

QList<MdAnchor> mdAnchors(const QList<MdBlockBox>& boxes, int lines, double columnHeight) {
  QList<MdAnchor> out{{0, 0}};
  for (const MdBlockBox& b : boxes) {
    // Keeps y from falling along the list, which lets mdLerp stop at the first anchor that reaches
    // x.
    if (b.top < out.last().y) continue;
    out.append({double(b.startLine), b.top});
    out.append({double(b.endLine), b.top + b.height});
  }
  if (out.last().line < lines) out.append({double(lines), columnHeight});
  return out;
}

double mdLerp(const QList<MdAnchor>& anchors, bool byLine, double x) {
  if (anchors.isEmpty()) return 0;
  const auto key = [byLine](const MdAnchor& a) { return byLine ? a.line : a.y; };
  const auto value = [byLine](const MdAnchor& a) { return byLine ? a.y : a.line; };
  if (x <= key(anchors.first())) return value(anchors.first());
  for (qsizetype i = 1; i < anchors.size(); ++i) {
    if (key(anchors[i]) < x) continue;
    const MdAnchor& a = anchors[i - 1];
    const MdAnchor& b = anchors[i];
    const double span = key(b) - key(a);
    const double t = span == 0 ? 0 : (x - key(a)) / span;
    return value(a) + (value(b) - value(a)) * t;
  }
  return value(anchors.last());
}

int mdTextToSource(const QString& src, const QString& text, int k, int shift) {
  if (shift > 0) return std::clamp(k + shift, 0, int(src.size()));
  int i = 0, j = 0;
  // Source characters that do not match are stepped over: for "> ab" and "ab" with k = 1 the
  // result is 3.
  while (i < k && i < text.size() && j < src.size()) {
    if (src[j] == text[i]) ++i;
    ++j;
  }
  return j;
}

int mdSourceOffsetForRendered(const MdBlock& block, const QString& source, int r) {
  if (block.kind != MdBlockKind::paragraph && block.kind != MdBlockKind::heading) return block.end;
  const int from = std::clamp(block.start, 0, int(source.size()));
  const int to = std::clamp(block.end, from, int(source.size()));
  const QString src = source.mid(from, to - from);
  int shift = 0;
  if (block.kind == MdBlockKind::heading) {
    QString first = block.text.section(QLatin1Char('\n'), 0, 0);
    if (block.text.isEmpty()) first = QStringLiteral("#");
    // Source "## Title" with text "Title" gives 3; a text that is not found gives -1, which is
    // clamped to 0 below and so selects matching in order.
    shift = int(src.indexOf(first));
  }
  int acc = 0;
  for (const MdRun& run : parseInline(block.text)) {
    int covered = 0;
    if (run.lineBreak)
      covered = 1;
    else if (run.syntax)
      continue;
    else if (run.image)
      covered = 1;
    else
      covered = int(run.text.size());
    if (acc + covered >= r) {
      const int position = run.start + std::clamp(r - acc, 0, int(run.text.size()));
      return block.start + mdTextToSource(src, block.text, position, std::clamp(shift, 0, int(src.size())));
    }
    acc += covered;
  }
  return block.end;
}
