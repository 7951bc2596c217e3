#pragma once
#include <QString>
#include <QStringView>
#include <functional>

#include "editor/editing_value.h"

class CodeController;

// The line commands of the editor: comments, indentation, moving, duplicating, deleting
// and opening lines. Each command computes its whole change and hands it to the
// controller as one edit, so one undo takes it back. Line breaks a command inserts are
// the document's own, so CR LF documents stay CR LF: there a line ends before its "\r\n".
//
// A controller that never had a selection (its ends are -1) is left alone: nothing says
// where the user meant the command to act, and an edit at the document start would be a
// guess the user cannot see.
class EditCommands {
 public:
  explicit EditCommands(CodeController& controller) : controller_(controller) {}

  void toggleComment();
  void indent();
  void outdent();
  // Negative: up; zero or positive: down.
  void moveLines(int direction);
  void duplicateLines();
  void deleteLines();
  void insertLineBelow();

 private:
  // The selected lines, from the start of the first to the end of the last, before its break.
  struct Range {
    qsizetype firstLine = 0;
    qsizetype lastLine = 0;
    qsizetype start = 0;
    qsizetype end = 0;
  };
  // One replacement of [from, to) and the selection after it.
  struct Edit {
    qsizetype from = 0;
    qsizetype to = 0;
    QString text;
    TextSelection selection;
  };

  Range lineRange() const;
  // The end of a line before its line break ("\n" or "\r\n").
  qsizetype contentEnd(qsizetype line) const;
  Edit mapLines(const std::function<QString(QStringView)>& f) const;
  void apply(Edit edit);

  CodeController& controller_;
};
