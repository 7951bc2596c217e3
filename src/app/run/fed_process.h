#pragma once
// A RunningProcess whose output and exit its owner hands in: the processes of
// runs on other computers, whose bytes arrive over the network.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include "asynckit/async.h"
#include "run/launcher.h"

class FedProcess : public RunningProcess {
  Q_OBJECT
 public:
  FedProcess();
  ~FedProcess() override;

  QCoro::Task<int> exitCode() override;
  QCoro::Task<void> outputEnded() override;
  bool hasEnded() const override { return ended_ && exitKnown_; }

  // Output as it came: bytes are decoded as UTF-8 with a character split
  // between two pieces kept whole; text is passed on as it is.
  void feedStdout(const QByteArray& bytes);
  void feedStdoutText(const QString& text);
  void feedStderr(const QByteArray& bytes);
  void feedStderrText(const QString& text);
  // The first code counts.
  void finishExit(int code);
  bool exitKnown() const { return exitKnown_; }
  // No more output comes; the exit becomes -1 unless one came.
  void endOutput();

 protected:
  // Output fed before anyone listens is held, then handed over in a later
  // loop turn, once the listener has made all its connections.
  void connectNotify(const QMetaMethod& signal) override;

 private:
  struct Piece {
    bool out;
    bool isText;
    QByteArray bytes;
    QString text;
  };
  void hold(Piece piece);
  void flush();

  QList<Piece> held_;
  QStringDecoder outDecoder_{QStringDecoder::Utf8};
  QStringDecoder errDecoder_{QStringDecoder::Utf8};
  bool listening_ = false;
  bool flushed_ = false;
  bool ended_ = false;
  bool outputDone_ = false;
  bool exitKnown_ = false;
  asynckit::SharedCompletion<int> exit_;
  asynckit::SharedCompletion<void> outputDoneSignal_;
};
