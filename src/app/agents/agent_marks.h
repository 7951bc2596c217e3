#pragma once
// Every agent's colour and small vector mark, painted with QPainter so they
// scale and follow the theme; the views draw them through these functions.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

QColor agentColor(const QString& agentId, bool dark);
// The agent's shape in `color`, in the square `box`.
void paintAgentMark(QPainter& painter, const QRectF& box, const QString& agentId, const QColor& color,
                    bool dark);
// The mark in a tinted rounded tile of edge box.width(); `radius` is the tile's corner radius.
void paintAgentGlyph(QPainter& painter, const QRectF& box, const QString& agentId, bool dark, bool active,
                     qreal radius);
// A transparent image of edge `size` with the mark in the agent's colour.
QImage agentMarkImage(const QString& agentId, bool dark, int size, qreal devicePixelRatio = 1);
