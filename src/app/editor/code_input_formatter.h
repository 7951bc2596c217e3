#pragma once
#include <QString>
#include <QStringView>

#include "editor/editing_value.h"

class CodeController;

// Typing assistance, called with the value before and after every user edit: closes
// brackets and quotes, wraps a selection in a pair, steps over a closer it inserted,
// removes an empty pair with Backspace, outdents a closer typed on a blank line and
// indents the line that Enter opens. The pairs, the indent pattern and the indent unit are
// read from the controller at every call. Enter inserts the document's own line break.
class CodeInputFormatter {
 public:
  explicit CodeInputFormatter(CodeController& controller) : controller_(controller) {}

  // The value to use: `next` itself when no rule applies.
  EditingValue formatEditUpdate(const EditingValue& old, const EditingValue& next) const;

 private:
  // Enter over [before | after]: the document's own line break and the new line's indentation.
  EditingValue newline(QStringView before, QStringView after) const;
  bool wasAutoClosed(QStringView before, QStringView closer) const;

  CodeController& controller_;
};
