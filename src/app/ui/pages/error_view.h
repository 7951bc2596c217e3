#pragma once
// The view shown in place of one whose build failed: fixed colours and no
// theme, so that it shows even where the theme itself failed.
#include <QScrollArea>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

class QTextEdit;

// One failed build: the error's text, its stack when one is known, and the
// component that reported it.
struct ViewErrorRecord {
  QString error;
  std::optional<QString> stack;
  QString component;
};

class ErrorView : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr QRgb kBackground = 0xFF17191E;
  static constexpr QRgb kTitleColor = 0xFFE7E9EC;
  static constexpr QRgb kErrorColor = 0xFFE0907A;
  static constexpr QRgb kStackColor = 0xFF9AA0A8;
  static constexpr int kStackLines = 8;

  explicit ErrorView(ViewErrorRecord record, QWidget* parent = nullptr);
  const ViewErrorRecord& record() const { return record_; }
  QTextEdit* text() const { return text_; }
  // The plain text the view shows.
  static QString textOf(const ViewErrorRecord& record);

 private:
  ViewErrorRecord record_;
  QTextEdit* text_;
};

// Told of every failed build before its error view is made (the process's
// error capture logs it). Returns the hook it replaces.
using ViewErrorHook = std::function<void(const ViewErrorRecord&)>;
ViewErrorHook setViewErrorHook(ViewErrorHook hook);

// Builds a view with `factory`; when the factory throws, the hook hears of it
// and an ErrorView over the record stands in its place.
QWidget* buildOrError(const QString& component, const std::function<QWidget*(QWidget* parent)>& factory,
                      QWidget* parent);
// The record of what a failed build threw.
ViewErrorRecord viewErrorRecord(const QString& component, std::exception_ptr error);
