#pragma once
// Message channels between windows, closed when their window goes. Nothing in
// the program opens one yet; the maps exist so that disposal has one place.
#include <QHash>
#include <QObject>
#include <QVariant>
#include <QCoro/QCoroTask>
#include <memory>

namespace viewloom {

class WindowMessageChannel : public QObject {
  Q_OBJECT
 public:
  void post(const QVariant& message) {
    if (!closed_) emit message_(message);
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    emit closed();
  }
  bool isClosed() const { return closed_; }
 signals:
  void message_(const QVariant& message);
  void closed();

 private:
  bool closed_ = false;
};

class WindowCommunicator {
 public:
  virtual ~WindowCommunicator() = default;
  virtual QCoro::Task<void> disposeViewByShiftedId(qint64 publicId) = 0;
};

class WindowCommunicatorImpl : public WindowCommunicator {
 public:
  QCoro::Task<void> disposeViewByShiftedId(qint64 publicId) override;
  QHash<qint64, std::shared_ptr<WindowMessageChannel>> ownChannels;
  QHash<qint64, QHash<qint64, std::shared_ptr<WindowMessageChannel>>> linkedChannels;

 private:
  QCoro::Task<void> disposeLinkedViewByShiftedId(qint64 publicId);
};

}  // namespace viewloom
