#pragma once
// Failures as the user reads them (UserError) and as the log records them (ErrorValue).
#include <QString>
#include <exception>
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

// A failure handed to the log. An exception is an expected failure with a
// message (input/output, format, time-out, network, UserError); anything else
// is a fault (a programming error), and only faults keep a stack trace.
struct ErrorValue {
  QString text;
  bool isException = true;

  // std::runtime_error and its kin count as exceptions, everything else
  // (logic errors, range/overflow/underflow errors, bad_alloc, non-standard
  // values) as faults.
  ErrorValue(const std::exception& e);  // NOLINT: converts implicitly on purpose
  ErrorValue(std::exception_ptr e);     // NOLINT
  static ErrorValue exception(QString text) { return ErrorValue(std::move(text), true); }
  static ErrorValue fault(QString text) { return ErrorValue(std::move(text), false); }

 private:
  ErrorValue(QString t, bool e) : text(std::move(t)), isException(e) {}
};
