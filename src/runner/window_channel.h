#pragma once
// The "velmora/window" channel: what the application's own caption, buttons
// and resize strip ask of the main window, and its maximised state back.
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

struct MethodResult {
  bool implemented = true;
  QVariant value;  // null for the calls that answer nothing
};

class WindowChannel : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kName = "velmora/window";
  explicit WindowChannel(QWidget* window, QObject* parent = nullptr);

  MethodResult invoke(const QString& method, const QVariant& argument = {});
  // The same for callers that reach the channel by its object name:
  // {"implemented": bool, "value": ...}.
  Q_INVOKABLE QVariantMap call(const QString& method, const QVariant& argument = {});

  // Runner to application: sent without waiting for a reply.
  void send(const QString& method, const QVariant& argument);

 signals:
  void methodCalled(const QString& method, const QVariant& argument);

 private:
  QPointer<QWidget> window_;
};
