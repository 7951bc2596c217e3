/*
 * Starts a terminal process through the native library and returns it as a session once the spawn
 * is confirmed. spawn() checks the options, links the library on first use, lays the strings out
 * as C arrays and passes them with a port for events. The handle that comes back and the port then
 * go to a session, which waits for the outcome and is closed again if the spawn failed.
 */
#include "ptyweave/client/internal/ffi_driver.h"

#include <cstring>
#include <vector>

#include "ptyweave/client/internal/ffi_session.h"
#include "ptyweave/client/internal/native_symbols.h"
#include "ptyweave/client/internal/receive_port.h"

namespace ptyweave {

FfiPtyDriver& FfiPtyDriver::instance() {
  static FfiPtyDriver driver;
  return driver;
}

FfiPtyDriver::FfiPtyDriver(QStringList bundledLibraryPaths)
    : library_(std::move(bundledLibraryPaths)), bindings_(std::make_unique<PtyweaveBindings>(library_)) {}

// Defined here because the header only forward-declares PtyweaveBindings, and unique_ptr needs the
// whole type to delete it.
FfiPtyDriver::~FfiPtyDriver() = default;

void FfiPtyDriver::ensureInitialized() {
  if (initialized_) return;
  if (bindings_->initHost(ptyHostApi()) != 0)
    throw PtyStateError(QStringLiteral("Failed to initialize native PTY bindings"));
  // Set only after success, so the next spawn tries again after a failure.
  initialized_ = true;
}

QCoro::Task<std::shared_ptr<PtySession>> FfiPtyDriver::spawn(PtySpawnOptions options) {
  options.validate();
  ensureInitialized();
  bindings_->bindSessionFunctions();
  PtySessionAbandonFn finalizer = bindings_->abandon();
  const PtyEnvironmentBlock environment = buildEnvironment(*options.environment);

  auto* port = new ReceivePort();
  ::PtySession* handle = nullptr;
  try {
    // Everything below lives only for the call; the library copies what it keeps.
    const QByteArray executable = options.executable.toUtf8();
    std::vector<QByteArray> strings;
    strings.reserve(static_cast<size_t>(options.arguments.size() + environment.size()));
    std::vector<const char*> argv;
    for (const QString& argument : options.arguments) {
      strings.push_back(argument.toUtf8());
      argv.push_back(strings.back().constData());
    }
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const auto& [name, value] : environment) {
      strings.push_back(name + '=' + value);
      envp.push_back(strings.back().constData());
    }
    envp.push_back(nullptr);
    const QByteArray folder = options.workingDirectory ? options.workingDirectory->toUtf8() : QByteArray();

    ::PtySpawnOptions record;
    std::memset(&record, 0, sizeof record);
    record.executable = executable.constData();
    record.argv = argv.data();
    // The closing null is not counted: two arguments give three pointers and an argc of 2.
    record.argc = static_cast<int32_t>(argv.size() - 1);
    record.envp = envp.data();
    record.envc = static_cast<int32_t>(envp.size() - 1);
    record.working_directory = options.workingDirectory ? folder.constData() : nullptr;
    record.size =
        ::PtySize{options.size.rows, options.size.columns, options.size.pixelWidth, options.size.pixelHeight};
    record.input_capacity = options.inputCapacity;
    record.output_window = options.outputWindow;
    record.port = port->id();
    PtyError error;
    std::memset(&error, 0, sizeof error);
    if (bindings_->start(&record, &handle, &error) == 0 || !handle)
      throw PtySpawnException(QStringLiteral("Starting PTY session failed"), readNativeError(error));
  } catch (...) {
    // No session holds the port yet, so a failure up to here has to close it.
    port->close();
    throw;
  }

  auto session = std::make_shared<FfiPtySession>(bindings_.get(), finalizer, handle, port);
  session->attach();
  std::exception_ptr failure;
  try {
    co_await session->waitForSpawn();
  } catch (...) {
    failure = std::current_exception();
  }
  // C++ forbids co_await inside a catch block, so the error is kept and rethrown after the close
  // has finished.
  if (failure) {
    co_await session->close();
    std::rethrow_exception(failure);
  }
  co_return session;
}

}  // namespace ptyweave
