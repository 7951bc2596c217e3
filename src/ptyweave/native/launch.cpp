// Starting the child: the copy of the caller's options, the program and folder checks,
// the pseudo terminal and posix_spawn into a session of its own.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "session.h"

namespace ptyweave {

namespace {

// Copies the terminator too. Gives null when memory runs out; the copy is released with free().
char* copyText(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Finds the program the way execvp would: a name with "/" as given, else on the child's
// PATH (then ours, then /bin:/usr/bin). Gives 0, ENOENT, or EACCES when only files that
// may not be run were found. A relative entry ("." or an empty one) is looked up in the
// child's working folder, where the exec will resolve it.
int resolveProgram(const StartRequest& request, std::string* path) {
  const char* name = request.executable;
  if (std::strchr(name, '/')) {
    *path = name;
    // Nothing is checked here, so a missing file shows only when posix_spawn fails.
    return 0;
  }
  const char* search = nullptr;
  for (int i = 0; i < request.options.envc; ++i) {
    // The first PATH entry in the child's environment decides. An empty "PATH=" counts as set and
    // is searched as one empty entry, not replaced by a fallback.
    if (std::strncmp(request.envp[i], "PATH=", 5) == 0) {
      search = request.envp[i] + 5;
      break;
    }
  }
  if (!search) search = request.inheritedPath;
  if (!search) search = "/bin:/usr/bin";
  const char* folder = request.workingDirectory;
  const std::string base = folder && *folder ? std::string(folder) + "/" : std::string();
  bool denied = false;
  const char* cursor = search;
  for (;;) {
    const char* end = std::strchr(cursor, ':');
    std::string dir = end ? std::string(cursor, end) : std::string(cursor);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    // With folder /work, entry bin and name tool, the file tested is /work/bin/tool but the path
    // returned is bin/tool, because the child changes folder before the exec. Returning the tested
    // path for a relative folder would apply that folder twice.
    const std::string probe = dir[0] == '/' ? candidate : base + candidate;
    struct stat st {};
    // Directories often carry execute permission as well, so only regular files count as a match.
    if (stat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // AT_EACCESS tests with the effective ids, the ones an exec is judged by; plain access()
      // uses the real ones.
      if (faccessat(AT_FDCWD, probe.c_str(), X_OK, AT_EACCESS) == 0) {
        *path = candidate;
        return 0;
      }
      // The search goes on, since a later entry may hold a file that can be run. EACCES is
      // reported only if none does.
      denied = true;
    }
    // Tested after the entry was tried, so the last one counts too: "/bin:" ends with an empty
    // entry, which means ".".
    if (!end) break;
    cursor = end + 1;
  }
  return denied ? EACCES : ENOENT;
}

// Sorts an errno value into the kind reported to the caller; it serves both the program search and
// posix_spawn.
int spawnKind(int err) {
  if (err == ENOENT || err == ENOTDIR) return PTY_KIND_NOT_FOUND;
  if (err == EACCES || err == EPERM) return PTY_KIND_PERMISSION_DENIED;
  return PTY_KIND_SPAWN_FAILED;
}

// Opens the pseudo terminal, sets its size and makes the master non-blocking. The master and slave
// path are handed out only on success; each failure after the master is open closes it and counts
// that close.
bool openTerminal(const PtySize& size, int* master, std::string* slavePath, PtyError* error) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, errno, "opening pseudo-terminal failed");
    return false;
  }
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    // Saved first, because the calls that follow may change errno.
    int err = errno;
    countUp(PTY_STAT_CONSOLE_CLOSES);
    close(fd);
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, err, "opening pseudo-terminal failed");
    return false;
  }
  // Settings and size go through a slave descriptor of our own, closed again before we return:
  // the output must end when the child's last holder of the slave exits.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    int err = errno;
    countUp(PTY_STAT_CONSOLE_CLOSES);
    close(fd);
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, err, "opening pseudo-terminal failed");
    return false;
  }
  struct termios tio {};
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(size.rows);
  ws.ws_col = static_cast<unsigned short>(size.columns);
  ws.ws_xpixel = static_cast<unsigned short>(size.pixel_width);
  ws.ws_ypixel = static_cast<unsigned short>(size.pixel_height);
  bool ok = tcgetattr(slave, &tio) == 0;
  if (ok) {
    // Tells the kernel's line editing that input is UTF-8, so an erase removes a whole character
    // and not just its last byte.
    tio.c_iflag |= IUTF8;
    // The size is set before the child exists, so the child finds the right one from its first
    // query.
    ok = tcsetattr(slave, TCSANOW, &tio) == 0 && ioctl(slave, TIOCSWINSZ, &ws) == 0;
  }
  int flags = ok ? fcntl(fd, F_GETFL) : -1;
  ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  // Taken before close(slave), which could overwrite the reason for the failure.
  int err = errno;
  close(slave);
  if (!ok) {
    countUp(PTY_STAT_CONSOLE_CLOSES);
    close(fd);
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_SPAWN_FAILED, err, "configuring pseudo-terminal failed");
    return false;
  }
  *master = fd;
  *slavePath = name;
  return true;
}

// Starts the child and returns 0 or an error number; errno is not used. Each step runs only while
// rc is 0, so the first failure skips the rest, posix_spawn included, and still reaches both
// destroy calls.
int spawnChild(const std::string& program, const std::string& slavePath, const StartRequest& request,
               char** argv, pid_t* pid) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  int rc = posix_spawnattr_init(&attr);
  if (rc != 0) return rc;
  rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    posix_spawnattr_destroy(&attr);
    return rc;
  }
  // The child gets no blocked or ignored signal of ours.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  const char* folder = request.workingDirectory;
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  // A session leader that opens the terminal without O_NOCTTY makes it its controlling terminal.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, slavePath.c_str(), O_RDWR, 0);
  // Output and error become copies of descriptor 0, so all three refer to the one terminal opened
  // above.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  // File actions run in the order added. By now 0, 1 and 2 are the terminal, and everything from 3
  // up is closed, even descriptors opened without O_CLOEXEC.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Happens before the exec, so a relative program path is resolved in this folder, as
  // resolveProgram assumes.
  if (rc == 0 && folder && *folder) rc = posix_spawn_file_actions_addchdir_np(&actions, folder);
  if (rc == 0) rc = posix_spawn(pid, program.c_str(), &actions, &attr, argv, request.envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

void clearError(PtyError* error) {
  if (error) std::memset(error, 0, sizeof *error);
}

// A null error means the caller wants no details. A message too long for the record is cut and
// still terminated.
void setError(PtyError* error, int32_t domain, int32_t kind, int64_t code, const char* message) {
  if (!error) return;
  error->domain = domain;
  error->kind = kind;
  error->code = code;
  std::snprintf(error->message, sizeof error->message, "%s", message);
}

// Only the first character counts: unset, empty, "0" and "01" are off, while "1" and even "no" are
// on.
bool envSwitch(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] != '\0' && value[0] != '0';
}

// Stops at the first null entry, so a vector that was only partly filled is released correctly as
// well.
void freeStringVector(char** vector) {
  if (!vector) return;
  for (char** p = vector; *p; ++p) std::free(*p);
  std::free(vector);
}

char** copyStringVector(const char* const* array, int32_t count, PtyError* error) {
  if (count < 0) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INVALID_ARGUMENT, EINVAL, "invalid string vector length");
    return nullptr;
  }
  // The extra zeroed slot ends the vector, and the zeroing keeps it terminated at every moment of
  // the copying. A count of 0 gives a vector with just that end, and array may then be null.
  auto** vector = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!vector) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "allocating string vector failed");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!array || !array[i]) {
      freeStringVector(vector);
      setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_INVALID_ARGUMENT, EINVAL,
               "string vector contains a null entry");
      return nullptr;
    }
    vector[i] = copyText(array[i]);
    if (!vector[i]) {
      freeStringVector(vector);
      setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "copying spawn string failed");
      return nullptr;
    }
  }
  return vector;
}

// Copies everything the start needs, so the request does not depend on the caller's memory. On
// failure the parts already copied stay in the request, in a state freeStartRequest can release.
// Earlier contents are overwritten, not freed.
bool copyStartRequest(const PtySpawnOptions* options, StartRequest* request, PtyError* error) {
  *request = StartRequest{};
  request->options = *options;
  request->executable = options->executable ? copyText(options->executable) : nullptr;
  if (!request->executable) {
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "copying executable failed");
    return false;
  }
  request->argv = copyStringVector(options->argv, options->argc, error);
  if (!request->argv) return false;
  request->envp = copyStringVector(options->envp, options->envc, error);
  if (!request->envp) return false;
  if (options->working_directory) {
    request->workingDirectory = copyText(options->working_directory);
    if (!request->workingDirectory) {
      setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM,
               "copying working directory failed");
      return false;
    }
  }
  // The copy keeps a later change of the environment from altering what resolveProgram falls back
  // on.
  if (const char* path = std::getenv("PATH")) {
    request->inheritedPath = copyText(path);
    if (!request->inheritedPath) {
      setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "copying PATH failed");
      return false;
    }
  }
  // The struct copy above still points at the caller's strings, so these four pointers are moved
  // to the copies.
  request->options.executable = request->executable;
  request->options.argv = request->argv;
  request->options.envp = request->envp;
  request->options.working_directory = request->workingDirectory;
  return true;
}

// Takes a partly filled request too. Every pointer is nulled afterwards, so a second call frees
// nothing again.
void freeStartRequest(StartRequest* request) {
  std::free(request->executable);
  freeStringVector(request->argv);
  freeStringVector(request->envp);
  std::free(request->workingDirectory);
  std::free(request->inheritedPath);
  request->executable = nullptr;
  request->argv = request->envp = nullptr;
  request->workingDirectory = nullptr;
  request->inheritedPath = nullptr;
  request->options = PtySpawnOptions{};
}

// Checks the folder and program, then opens the descriptors and starts the child. The result is
// written only at the end; every earlier return closes what was opened so far, so a failed start
// leaves no descriptor behind.
bool launchChild(const StartRequest& request, LaunchResult* result, PtyError* error) {
  // The folder first: the program search may depend on it.
  const char* folder = request.workingDirectory;
  if (folder && *folder) {
    struct stat st {};
    if (stat(folder, &st) != 0) {
      setError(error, PTY_DOMAIN_POSIX, PTY_KIND_WORKING_DIRECTORY_FAILED, errno,
               "checking PTY working directory failed");
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      setError(error, PTY_DOMAIN_POSIX, PTY_KIND_WORKING_DIRECTORY_FAILED, ENOTDIR,
               "PTY working directory is not a directory");
      return false;
    }
  }
  std::string program;
  // Searching before any descriptor is opened lets a misspelt name fail without a terminal being
  // made.
  if (int err = resolveProgram(request, &program); err != 0) {
    setError(error, PTY_DOMAIN_POSIX, spawnKind(err), err, "creating PTY process failed");
    return false;
  }
  int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    setError(error, PTY_DOMAIN_POSIX, PTY_KIND_IO, errno, "opening pseudo-terminal failed");
    return false;
  }
  int master = -1;
  std::string slavePath;
  if (!openTerminal(request.options.size, &master, &slavePath, error)) {
    close(stopFd);
    return false;
  }
  // argv[0] is the program as the caller named it.
  size_t argc = static_cast<size_t>(request.options.argc);
  // Two slots beyond the arguments: the program in front and the null at the end, so 2 arguments
  // need 4. The strings still belong to the request, which is why only the array is freed later.
  char** argv = static_cast<char**>(std::calloc(argc + 2, sizeof(char*)));
  if (!argv) {
    closeMaster(&master);
    close(stopFd);
    setError(error, PTY_DOMAIN_INTERNAL, PTY_KIND_OUT_OF_MEMORY, ENOMEM, "building process arguments failed");
    return false;
  }
  argv[0] = request.executable;
  for (size_t i = 0; i < argc; ++i) argv[i + 1] = request.argv[i];
  pid_t pid = 0;
  int rc = spawnChild(program, slavePath, request, argv, &pid);
  std::free(argv);
  if (rc != 0) {
    closeMaster(&master);
    close(stopFd);
    // A missing program given with a "/" ends up here, as resolveProgram let it pass: ENOENT
    // becomes the not-found kind.
    setError(error, PTY_DOMAIN_POSIX, spawnKind(rc), rc, "creating PTY process failed");
    return false;
  }
  // From here the caller owns both descriptors.
  result->master = master;
  result->stopFd = stopFd;
  result->pid = pid;
  return true;
}

// Sets the caller's variable to -1, so a repeated call does nothing and the close is counted once.
void closeMaster(int* master) {
  if (*master < 0) return;
  countUp(PTY_STAT_CONSOLE_CLOSES);
  close(*master);
  *master = -1;
}

// Asks without reaping: WNOWAIT leaves the zombie, so the pid cannot be reused and a later wait
// still gets the status. ECHILD, when there is no such child left to wait for, counts as exited.
bool childExited(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  // With WNOHANG a running child also gives 0, but si_pid then stays 0.
  return info.si_pid == pid;
}

namespace {

// Processes whose session is `sid` and that still run; each gets SIGKILL.
int killSessionMembers(pid_t sid) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  int signalled = 0;
  pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long n = std::strtol(entry->d_name, &end, 10);
    // Drops entries that are not plain numbers, process 1 and this process.
    if (n <= 1 || *end != '\0' || n == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", n);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // The process may have ended since the folder was read.
    if (fd < 0) continue;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) continue;
    buffer[got] = '\0';
    // The name in parentheses may hold anything; the fields after the last ')' are fixed.
    char* tail = std::strrchr(buffer, ')');
    if (!tail) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    // From "42 (a) b) S 1 40 40" the part after the last ")" gives state S, parent 1, group 40 and
    // session 40.
    if (std::sscanf(tail + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
    // A zombie ignores SIGKILL and stays listed until it is reaped; counting it would keep
    // sweepSession from ever seeing an empty pass.
    if (session != sid || state == 'Z' || state == 'X') continue;
    if (kill(static_cast<pid_t>(n), SIGKILL) == 0) ++signalled;
  }
  closedir(proc);
  return signalled;
}

}  // namespace

// Sends SIGKILL to the session leader's group and to the foreground group. Returns 0, the errno of
// the first kill, or EINVAL when sid is refused.
int killSessionGroups(pid_t sid, pid_t foregroundGroup) {
  pid_t ownGroup = getpgrp();
  pid_t ownSession = getsid(0);
  // Ids are negated for kill(), where -1 would mean every process we may signal. Our own group,
  // session and pid are refused so that we never kill ourselves.
  auto allowed = [&](pid_t id) { return id > 1 && id != ownGroup && id != ownSession && id != getpid(); };
  if (!allowed(sid)) return EINVAL;
  int result = kill(-sid, SIGKILL) == 0 ? 0 : errno;
  if (result == ESRCH && kill(sid, 0) == 0) result = 0;  // only the zombie leader is left
  // A shell puts its foreground job in another group, which the first kill misses. That job may
  // already be gone, so the outcome is ignored.
  if (foregroundGroup > 0 && allowed(foregroundGroup)) kill(-foregroundGroup, SIGKILL);
  return result;
}

// Repeats until a pass signals nothing, then gives true. After 200 passes with a pause of at least
// 1 ms each, about 0.2 s or more, it gives up with false.
bool sweepSession(pid_t sid) {
  // Job control gives every job a group of its own; the session id is what they share.
  // A process that forks while it is being found is caught by the next pass.
  for (int pass = 0; pass < 200; ++pass) {
    if (killSessionMembers(sid) == 0) return true;
    usleep(1000);
  }
  return false;
}

int killSession(pid_t sid, pid_t foregroundGroup) {
  int result = killSessionGroups(sid, foregroundGroup);
  // A refused sid must not be swept either, as the sweep has no such check and could hit our own
  // session. The sweep's outcome does not change the result.
  if (result != EINVAL) sweepSession(sid);
  return result;
}

}  // namespace ptyweave
