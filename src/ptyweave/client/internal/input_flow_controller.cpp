/*
 * Cuts each write into chunks, offers them in order through tryWrite_ and completes the write once
 * its last byte is reported written. A request waits in admission_, moves to active_, and its
 * accepted chunks stay in pending_ under their ids until handleWriteComplete takes them out. A
 * backpressured chunk stops pump until handleWritable, while a completion frees room and starts it
 * again. Closing fails the requests in both queues and empties all three containers.
 */
#include "ptyweave/client/internal/input_flow_controller.h"

#include <algorithm>

#include "ptyweave/client/internal/flow_hold.h"
#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

QCoro::Task<void> InputFlowController::write(QByteArray bytes) {
  auto self = shared_from_this();
  if (closed_) throw PtyClosedException();
  if (bytes.isEmpty()) co_return;
  // The hold keeps the owner alive while bytes are on their way, even if the caller has dropped
  // it. It goes once all three containers are empty, or when the input closes.
  if (auto owner = owner_.lock()) strongOwner_ = std::move(owner);
  auto request = std::make_shared<WriteRequest>();
  request->bytes = std::move(bytes);
  asynckit::SharedCompletion<void> done = request->done;
  admission_.push_back(std::move(request));
  pumpAdmissions();
  std::exception_ptr failure;
  try {
    co_await done.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  self->releaseOwnerIfIdle();
  if (failure) std::rethrow_exception(failure);
}

void InputFlowController::pumpAdmissions() {
  while (!closed_ && !admission_.empty()) {
    if (!active_.empty() || inFlight_ >= kInFlightLimit) return;
    active_.push_back(admission_.front());
    admission_.pop_front();
    const auto request = active_.front();
    pump();
    // Still at the front means unfinished: the next write must wait, so that the bytes of two
    // writes never interleave.
    if (!active_.empty() && active_.front() == request) return;
  }
}

void InputFlowController::pump() {
  while (!closed_ && !waitingForWritable_ && !active_.empty()) {
    const auto r = active_.front();
    const qsizetype length = r->bytes.size();
    if (r->sent >= length) {
      if (r->outstanding > 0) return;
      active_.pop_front();
      r->done.complete();
      continue;
    }
    const uint64_t room = kInFlightLimit - std::min(inFlight_, kInFlightLimit);
    if (room == 0) return;
    // With nothing in flight, a 150000-byte write goes out as 65536, 65536 and 18928 bytes. With
    // 1000000 bytes in flight the room is 48576, so the next chunk is cut to that.
    const qsizetype end = std::min(length, r->sent + std::min(static_cast<qsizetype>(room), kChunkSize));
    const QByteArray chunk = r->bytes.mid(r->sent, end - r->sent);
    // The id survives backpressure, so the retry after handleWritable offers the same position
    // under the same id; acceptance clears it.
    if (!r->reservedId) r->reservedId = nextRequestId_++;
    const uint64_t id = *r->reservedId;
    PtyWriteResult result;
    try {
      result = tryWrite_(id, chunk);
    } catch (...) {
      closeWithError(std::current_exception());
      return;
    }
    switch (result) {
      case PtyWriteResult::closed:
        closeWithError(std::make_exception_ptr(PtyClosedException()));
        return;
      case PtyWriteResult::backpressured:
        waitingForWritable_ = true;
        return;
      case PtyWriteResult::accepted:
        r->reservedId.reset();
        r->sent = end;
        r->outstanding += chunk.size();
        inFlight_ += static_cast<uint64_t>(chunk.size());
        pending_.emplace(id, PendingChunk{chunk.size(), r});
        break;
    }
  }
}

void InputFlowController::handleWriteComplete(uint64_t requestId) {
  auto it = pending_.find(requestId);
  // An unknown id is ignored: closing empties pending_, so a completion that arrives late ends
  // here.
  if (it == pending_.end()) return;
  PendingChunk chunk = std::move(it->second);
  pending_.erase(it);
  inFlight_ -= std::min(inFlight_, static_cast<uint64_t>(chunk.size));
  auto& r = chunk.request;
  r->outstanding -= chunk.size;
  if (r->sent >= r->bytes.size() && r->outstanding == 0) {
    if (!active_.empty() && active_.front() == r) active_.pop_front();
    r->done.complete();
    pumpAdmissions();
  }
  pump();
  releaseOwnerIfIdle();
}

void InputFlowController::handleWritable() {
  if (closed_) return;
  waitingForWritable_ = false;
  pump();
  releaseOwnerIfIdle();
}

void InputFlowController::closeWithError(std::exception_ptr error) {
  if (closed_) return;
  closed_ = true;
  for (auto& r : admission_) r->done.fail(error);
  for (auto& r : active_) r->done.fail(error);
  admission_.clear();
  active_.clear();
  pending_.clear();
  inFlight_ = 0;
  releaseLater(strongOwner_);
}

void InputFlowController::releaseOwnerIfIdle() {
  if (admission_.empty() && active_.empty() && pending_.empty()) releaseLater(strongOwner_);
}

}  // namespace ptyweave
