#pragma once
// The views the native library has made: top-level widgets tagged with their
// view id, each holding the host widget that the layer fills with content.
#include <QList>
#include <QWidget>

namespace viewloom::engine {

QList<qint64> viewIds();  // ascending
QWidget* window(qint64 id);
QWidget* host(qint64 id);
inline bool hasView(qint64 id) { return window(id) != nullptr; }

}  // namespace viewloom::engine
