#pragma once
#include <QString>
#include <stdexcept>

// A failure meant for the user: carries a finished sentence that the UI shows
// as a notice.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const QString& sentence)
      : std::runtime_error(sentence.toStdString()), sentence_(sentence) {}
  const QString& sentence() const { return sentence_; }

 private:
  QString sentence_;
};

// The text of any exception for a notice: a UserError's sentence, else what().
QString errorText(const std::exception& e);
