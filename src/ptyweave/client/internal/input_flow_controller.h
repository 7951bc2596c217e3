#pragma once
// The client's half of the input budget: writes cut into chunks of 64 KiB, at most
// 1 MiB accepted and not yet reported written, one write at a time.
#include <QByteArray>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "asynckit/async.h"
#include "ptyweave/client/pty_input.h"

namespace ptyweave {

class InputFlowController : public PtyInput, public std::enable_shared_from_this<InputFlowController> {
 public:
  static constexpr qsizetype kChunkSize = 65536;
  static constexpr uint64_t kInFlightLimit = 1048576;

  // tryWrite offers one chunk under a request id; it may throw (the input then closes with it).
  using TryWrite = std::function<PtyWriteResult(uint64_t requestId, const QByteArray& chunk)>;

  explicit InputFlowController(TryWrite tryWrite) : tryWrite_(std::move(tryWrite)) {}

  QCoro::Task<void> write(QByteArray bytes) override;

  void handleWriteComplete(uint64_t requestId);
  void handleWritable();
  // Fails every unfinished write with the error; later writes fail with PtyClosedException.
  void closeWithError(std::exception_ptr error);
  // The library closed the input.
  void handleClosed(std::exception_ptr error) { closeWithError(std::move(error)); }
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  bool isClosed() const { return closed_; }
  uint64_t inFlight() const { return inFlight_; }
  bool holdsOwner() const { return static_cast<bool>(strongOwner_); }

 private:
  struct WriteRequest {
    QByteArray bytes;
    asynckit::SharedCompletion<void> done;
    qsizetype sent = 0;
    qsizetype outstanding = 0;
    std::optional<uint64_t> reservedId;
  };
  struct PendingChunk {
    qsizetype size;
    std::shared_ptr<WriteRequest> request;
  };

  void pumpAdmissions();
  void pump();
  void releaseOwnerIfIdle();

  TryWrite tryWrite_;
  std::weak_ptr<void> owner_;
  std::shared_ptr<void> strongOwner_;
  std::deque<std::shared_ptr<WriteRequest>> admission_;
  std::deque<std::shared_ptr<WriteRequest>> active_;
  std::unordered_map<uint64_t, PendingChunk> pending_;
  uint64_t nextRequestId_ = 1;
  uint64_t inFlight_ = 0;
  bool waitingForWritable_ = false;
  bool closed_ = false;
};

}  // namespace ptyweave
