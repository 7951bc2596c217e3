#pragma once

// Editing values written as text with markers: "|" is the caret (the selection's extent) and
// "^" its base when the selection is not collapsed. "ab^cd|" selects "cd"; "a|b" is a caret.

#include <QString>
#include <string>

#include "editor/editing_value.h"

inline EditingValue parseMarked(QString marked) {
  EditingValue value;
  const qsizetype base = marked.indexOf(u'^');
  if (base >= 0) marked.remove(base, 1);
  const qsizetype extent = marked.indexOf(u'|');
  if (extent >= 0) marked.remove(extent, 1);
  value.text = marked;
  if (extent >= 0) {
    // Removing "^" first shifts a "|" behind it; removing "|" shifts a "^" behind it.
    const qsizetype b = base < 0 ? extent : (base > extent ? base - 1 : base);
    value.selection = {b, extent};
  }
  return value;
}

inline QString showMarked(const QString& text, const TextSelection& selection) {
  QString out = text;
  if (!selection.isValid()) return out;
  if (selection.isCollapsed()) return out.insert(selection.extent, u'|');
  if (selection.base < selection.extent)
    return out.insert(selection.extent, u'|').insert(selection.base, u'^');
  return out.insert(selection.base, u'^').insert(selection.extent, u'|');
}

inline QString showMarked(const EditingValue& value) { return showMarked(value.text, value.selection); }

// The same marked text with CR LF line breaks.
inline QString crlf(QString marked) { return marked.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); }

// The marked text as an assertion prints it, with "\r", "\n" and "\t" spelled out.
inline std::string visible(const QString& marked) {
  QString out = marked;
  out.replace(u'\r', QStringLiteral("\\r"))
      .replace(u'\n', QStringLiteral("\\n"))
      .replace(u'\t', QStringLiteral("\\t"));
  return out.toStdString();
}
