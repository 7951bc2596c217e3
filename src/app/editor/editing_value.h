#pragma once

// What an editor edits: the text with its selection and the composing range of an input method.

#include <QString>
#include <algorithm>

// A range of offsets, end exclusive; (-1, -1) when unset.
struct TextRange {
  qsizetype start = -1;
  qsizetype end = -1;

  bool isValid() const { return start >= 0 && end >= 0; }
  bool isEmpty() const { return start == end; }
  bool operator==(const TextRange&) const = default;
};

// A selection from where it was started (base) to where it was extended (extent, the caret).
// A collapsed selection is a caret; (-1, -1) is no selection at all.
struct TextSelection {
  qsizetype base = -1;
  qsizetype extent = -1;

  static TextSelection caret(qsizetype offset) { return {offset, offset}; }

  qsizetype start() const { return std::min(base, extent); }
  qsizetype end() const { return std::max(base, extent); }
  bool isCollapsed() const { return base == extent; }
  bool isValid() const { return base >= 0 && extent >= 0; }
  bool operator==(const TextSelection&) const = default;
};

struct EditingValue {
  QString text;
  TextSelection selection;
  TextRange composing;

  bool operator==(const EditingValue&) const = default;
};
