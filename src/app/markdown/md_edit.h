#pragma once
// The Markdown formatting commands, each a pure function from an editing value
// to a new one. Results have no composing range and a selection whose base is
// its start.

#include <QString>
#include <optional>

#include "editor/editing_value.h"

class MdEdit {
 public:
  // Toggles the marker around the selection, or around the word at the caret.
  static EditingValue wrap(const EditingValue& value, const QString& marker);
  // Level 0, or the level a line already has, makes the line plain again.
  static EditingValue heading(const EditingValue& value, int level);
  static EditingValue list(const EditingValue& value, bool ordered = false, bool task = false);
  static EditingValue quote(const EditingValue& value);
  static EditingValue rule(const EditingValue& value);
  static EditingValue codeBlock(const EditingValue& value);
  static EditingValue table(const EditingValue& value, const QString& columnLabel);
  static EditingValue link(const EditingValue& value);
  static EditingValue insert(const EditingValue& value, const QString& text);
  // The block on lines of its own, a blank line from what stands around it;
  // the selection starts caretInBlock into the block (default: after it).
  static EditingValue insertBlock(const EditingValue& value, const QString& block,
                                  std::optional<int> caretInBlock = std::nullopt, int selectLength = 0);

  // A link to lines first..last (1-based) of a file, and the code in a fence.
  static QString snippet(const QString& code, int first, const QString& link, const QString& label,
                         const QString& language, int last);
  static QString fenceFor(const QString& code);
  static QString fenceLanguage(const QString& path, const QString& languageId = {});
  // The link from a document to a target, both workspace paths ("/" or "\"),
  // each segment percent-encoded where a link would otherwise break.
  static QString relativeLink(const QString& document, const QString& target);

 private:
  struct Range {
    int start = 0;
    int end = 0;
  };
  static Range sel(const EditingValue& value);
  static Range lines(const QString& text, Range selection);
  template <typename F>
  static EditingValue mapLines(const EditingValue& value, F&& map);
  static Range wordAt(const QString& text, int offset);
  static bool partOfLonger(const QString& text, int at, const QString& marker);
};
