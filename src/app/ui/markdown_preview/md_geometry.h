#pragma once
// The geometry that joins a rendered preview to its source: line anchors for scroll
// synchronisation, and the mapping of a tapped character back to a source offset.
#include <QList>
#include <QString>

#include "markdown/md_document.h"

struct MdAnchor {
  double line = 0;
  double y = 0;
  bool operator==(const MdAnchor&) const = default;
};

// A laid-out block view: its block's lines and its box in the column (the space below included).
struct MdBlockBox {
  int startLine = 0;
  int endLine = 0;
  double top = 0;
  double height = 0;
};

// The anchors from (0, 0) through every laid-out block in order; a block above the last anchor
// is skipped. `lines` is the number of source lines, `columnHeight` the column's height.
QList<MdAnchor> mdAnchors(const QList<MdBlockBox>& boxes, int lines, double columnHeight);
// Interpolates by line (byLine) or by y; 0 for no anchors.
double mdLerp(const QList<MdAnchor>& anchors, bool byLine, double x);
// The position in a block's source just after the k-th character of its text matched in order;
// with shift > 0 (an ATX heading) simply k + shift.
int mdTextToSource(const QString& src, const QString& text, int k, int shift);
// The source offset of rendered character r of a paragraph or heading; the block's end for any
// other kind or an r past the last run. `source` is the whole document.
int mdSourceOffsetForRendered(const MdBlock& block, const QString& source, int r);
