#pragma once
// Pieces the extension pages and the views panel share: a turning progress ring and the labels
// they are written with.
#include <QList>
#include <QRgb>
#include <QWidget>

class QLabel;
class QFont;
class TarnSpinner;

// A small turning ring of `side` px, for work under way.
TarnSpinner* progressRing(int side, QRgb color, QWidget* parent = nullptr);

// A plain label; `selectable` lets the mouse select its text. Wraps unless `oneLine`.
QLabel* pageLabel(const QString& text, const QFont& font, QRgb color, bool selectable = false, bool oneLine = false,
                  QWidget* parent = nullptr);
// The font of the page texts at a size and weight.
QFont pageFont(double px, int weight = 400);
