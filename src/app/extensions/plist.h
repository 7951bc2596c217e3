#pragma once
// A reader for the XML property lists that older TextMate grammars
// (".tmLanguage") are stored in: the subset grammars use, read by hand, not a
// general XML parser. The values are JSON values, so a grammar reads back as
// the JSON form the TextMate engine takes.
#include <QString>
#include <stdexcept>

#include "core/json_writer.h"

// A property list that cannot be read; what() says what and where.
class PlistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of the document's top element: dict -> object (key order kept, a
// repeated key replacing the earlier value in its first place), array -> array,
// string, date and data -> text, integer and real -> number, true and false.
// Throws PlistError; nesting deeper than kMaxPlistDepth is refused rather than
// read on a stack that would overflow.
JsonNode parsePlist(const QString& text);
inline constexpr int kMaxPlistDepth = 1000;
