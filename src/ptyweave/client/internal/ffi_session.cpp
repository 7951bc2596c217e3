/*
 * Turns native events into the results, streams and close of one terminal session. The event pump
 * feeds FfiPtySessionState, which settles the shared completions and drives the input and output
 * controllers, while FfiPtySession is the face for callers and gives up the handle at the end.
 * Closing has a fixed order: ask the native side to close, wait for its closing event, detach the
 * controllers, then release the handle. A session destroyed without that passes its handle to the
 * abandon function instead.
 */
#include "ptyweave/client/internal/ffi_session.h"

#include <QtGlobal>
#include <cstring>

namespace ptyweave {

namespace {
// Gives std::visit one lambda per event type; an event type without a lambda does not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QCoro::Task<void> awaitVoid(asynckit::SharedCompletion<void> completion) { co_await completion.wait(); }
}  // namespace

std::shared_ptr<FfiPtySessionState> FfiPtySessionState::create(PtyweaveBindings* bindings,
                                                               ::PtySession* handle) {
  std::shared_ptr<FfiPtySessionState> state(new FfiPtySessionState(bindings, handle));
  std::weak_ptr<FfiPtySessionState> weak = state;
  // Weak, because the state owns this controller and a strong capture would keep both alive
  // forever. Once the state is gone, a write reports closed.
  state->input = std::make_shared<InputFlowController>([weak](uint64_t id, const QByteArray& chunk) {
    auto s = weak.lock();
    return s ? s->tryWrite(id, chunk) : PtyWriteResult::closed;
  });
  // The first two callbacks use the raw handle, so the output must be detached before the handle
  // is released.
  state->output = std::make_shared<OutputFlowController>(
      [bindings, handle](uint64_t count) { bindings->ackOutput(handle, count); },
      [bindings, handle] { bindings->discardOutput(handle); },
      [weak] {
        if (auto s = weak.lock()) {
          s->outputDrained_ = true;
          s->checkFinished();
        }
      });
  return state;
}

PtyWriteResult FfiPtySessionState::tryWrite(uint64_t requestId, const QByteArray& chunk) {
  if (nativeDetached_) return PtyWriteResult::closed;
  PtyError error;
  std::memset(&error, 0, sizeof error);
  const int32_t result =
      bindings_->tryWrite(handle_, requestId, reinterpret_cast<const uint8_t*>(chunk.constData()),
                          static_cast<uint64_t>(chunk.size()), &error);
  switch (result) {
    case PTY_WRITE_ACCEPTED:
      return PtyWriteResult::accepted;
    case PTY_WRITE_BACK_PRESSURED:
      return PtyWriteResult::backpressured;
    case PTY_WRITE_FAILED: {
      PtyNativeError native = readNativeError(error);
      beginClose();
      throw PtyIoException(QStringLiteral("Writing to PTY failed"), native);
    }
    default:
      return PtyWriteResult::closed;
  }
}

void FfiPtySessionState::beginClose() {
  if (!nativeDetached_) bindings_->beginClose(handle_);
}

void FfiPtySessionState::detachNative() {
  input->closeWithError(std::make_exception_ptr(PtyClosedException()));
  output->detachNative();
  // From here on tryWrite() answers closed and beginClose() does nothing, so neither touches a
  // released handle.
  nativeDetached_ = true;
}

// Leaves closed pending, since close() still needs the native closing event. A result settled
// earlier stays: if exit already holds a value, the fail here does not replace it.
void FfiPtySessionState::failLifecycle(std::exception_ptr error) {
  spawned.fail(error);
  input->closeWithError(error);
  exit.fail(error);
  finished.fail(error);
}

// Process exit, end of output and drained output can come in different orders, so each of them
// leads here. If the process has exited and the output is closed, finished still waits for the
// drained callback.
void FfiPtySessionState::checkFinished() {
  if (exitValue && outputClosed_ && outputDrained_) finished.complete(*exitValue);
}

void FfiPtySessionState::handleNativeEvent(const NativeEvent& event) {
  auto self = shared_from_this();
  std::visit(
      Overloaded{
          [&](const NativeSpawned& e) {
            if (!capabilities) capabilities = decodePtyCapabilities(e.capabilityBits);
            spawned.complete();
          },
          [&](const NativeSpawnFailed& e) {
            // The flag is shared with the asynchronous error below: the first of the two is
            // reported, the later one dropped.
            if (lifecycleFailed_) return;
            lifecycleFailed_ = true;
            failLifecycle(std::make_exception_ptr(
                PtySpawnException(QStringLiteral("PTY process failed to spawn"), e.error)));
            beginClose();
          },
          [&](const NativeAsyncError& e) {
            if (lifecycleFailed_) return;
            lifecycleFailed_ = true;
            failLifecycle(std::make_exception_ptr(PtyIoException(QStringLiteral("PTY I/O failed"), e.error)));
            beginClose();
          },
          [&](const NativeOutput& e) { output->addNativeOutput(e.bytes); },
          [&](const NativeOutputClosed&) {
            if (outputClosed_) return;
            outputClosed_ = true;
            output->handleNativeClosed();
            checkFinished();
          },
          [&](const NativeWriteComplete& e) {
            input->handleWriteComplete(static_cast<uint64_t>(e.requestId));
          },
          [&](const NativeWritable&) { input->handleWritable(); },
          [&](const NativeInputClosed& e) {
            input->handleClosed(
                std::make_exception_ptr(PtyIoException(QStringLiteral("PTY input closed"), e.error)));
          },
          [&](const NativeProcessExit& e) {
            // An exit that already failed is done too, so a late event leaves exitValue empty.
            if (exitValue || exit.isDone()) return;
            exitValue = e.exit;
            exit.complete(e.exit);
            checkFinished();
          },
          [&](const NativeSessionClosed&) { closed.complete(); },
      },
      event);
}

// Only the first protocol error fails the results and starts the close. Later ones matter only
// when they look like the closing event: if closed were not completed then, runClose() could wait
// forever.
void FfiPtySessionState::handleProtocolError(const QString& message, bool looksLikeSessionClosed) {
  auto self = shared_from_this();
  if (!protocolFailed_) {
    protocolFailed_ = true;
    auto error = std::make_exception_ptr(PtyStateError(message));
    spawned.fail(error);
    exit.fail(error);
    finished.fail(error);
    input->closeWithError(error);
    output->closeAndDiscard();
    if (looksLikeSessionClosed) closed.complete();
    beginClose();
    return;
  }
  if (looksLikeSessionClosed) closed.complete();
}

FfiPtySession::FfiPtySession(PtyweaveBindings* bindings, PtySessionAbandonFn finalizer, ::PtySession* handle,
                             ReceivePort* port)
    : bindings_(bindings),
      finalizer_(finalizer),
      handle_(handle),
      state_(FfiPtySessionState::create(bindings, handle)),
      pump_(std::make_shared<NativeEventPump>(port)) {}

// A destructor cannot wait for the closing event, so the handle goes to the finalizer. released_
// makes sure that either this or runClose() gives it up, not both.
FfiPtySession::~FfiPtySession() {
  if (!released_) {
    released_ = true;
    state_->detachNative();
    if (finalizer_) finalizer_(handle_);
  }
  pump_->close();
}

void FfiPtySession::attach() { pump_->attach(state_); }

QCoro::Task<void> FfiPtySession::waitForSpawn() { return awaitVoid(state_->spawned); }

std::shared_ptr<PtyOutput> FfiPtySession::output() {
  state_->output->setOwner(weak_from_this());
  return state_->output;
}

std::shared_ptr<PtyInput> FfiPtySession::input() {
  state_->input->setOwner(weak_from_this());
  return state_->input;
}

// The session travels as a parameter, not a capture, because parameters are copied into the
// coroutine frame while captures die with the temporary lambda.
QCoro::Task<PtyExit> FfiPtySession::processExit() {
  // The frame holds the session until the exit is known.
  return [](std::shared_ptr<FfiPtySession> hold, asynckit::SharedCompletion<PtyExit> exit) -> QCoro::Task<PtyExit> {
    PtyExit value = co_await exit.wait();
    hold.reset();
    co_return value;
  }(shared_from_this(), state_->exit);
}

void FfiPtySession::kill() {
  if (closed_) throw PtyClosedException();
  PtyError error;
  std::memset(&error, 0, sizeof error);
  if (bindings_->kill(handle_, &error) == 0)
    throw PtyIoException(QStringLiteral("Killing PTY failed"), readNativeError(error));
}

void FfiPtySession::resize(PtySize size) {
  if (closed_) throw PtyClosedException();
  size.validate();
  PtyError error;
  std::memset(&error, 0, sizeof error);
  const ::PtySize native{size.rows, size.columns, size.pixelWidth, size.pixelHeight};
  if (bindings_->resize(handle_, native, &error) == 0)
    throw PtyIoException(QStringLiteral("Resizing PTY failed"), readNativeError(error));
}

// Callers share one close: the first starts runClose(), which runs at once up to its first wait,
// and all of them wait for closeDone_. kill() and resize() throw from that moment.
QCoro::Task<void> FfiPtySession::close() {
  if (!closeStarted_) {
    closeStarted_ = true;
    runClose(shared_from_this());
  }
  return awaitVoid(closeDone_);
}

QCoro::Task<void> FfiPtySession::runClose(std::shared_ptr<FfiPtySession> self) {
  self->closed_ = true;
  auto state = self->state_;
  state->input->closeWithError(std::make_exception_ptr(PtyClosedException()));
  if (!self->released_) self->bindings_->beginClose(self->handle_);
  co_await state->closed.wait();
  state->output->closeAndDiscard();
  if (!self->released_) {
    self->released_ = true;
    state->detachNative();
    self->bindings_->release(self->handle_);
  }
  self->pump_->close();
  self->closeDone_.complete();
}

}  // namespace ptyweave
