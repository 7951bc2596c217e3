// Generated command lines through the agent rules' judge. Every line the
// rules allow must be one that `sh -n` accepts, and when sh runs it, with a
// PATH of logging stubs only, every program it starts must be one of the
// commands the judge saw, with the same arguments, and nothing may be written
// outside the project or into its read-only folder. Everything happens in a
// private temporary folder; the stubs only log.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/rules.h"
#include "agents/shell_line.h"

namespace {

std::string g_root;  // the private folder
std::string g_project, g_home, g_stubs, g_log;

const char* const kStubs[] = {"alpha", "beta", "gamma"};

[[noreturn]] void fail(const char* what, const QString& line, const std::string& detail = {}) {
  std::fprintf(stderr, "agent rules judge broken: %s\nline: %s\n%s\n", what, line.toUtf8().constData(),
               detail.c_str());
  std::abort();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::abort();
  std::fputs(text.c_str(), f);
  std::fclose(f);
  chmod(path.c_str(), mode);
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  return out;
}

void removeTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& e : entries(path)) removeTree(path + "/" + e);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void setUp() {
  char folder[] = "/tmp/velmora-rules-fuzz-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_root = folder;
  g_project = g_root + "/project";
  g_home = g_root + "/home";
  g_stubs = g_root + "/stubs";
  g_log = g_root + "/log";
  for (const std::string& d : {g_project, g_project + "/sub", g_project + "/.git", g_project + "/.git/hooks",
                               g_home, g_stubs, g_log})
    mkdir(d.c_str(), 0700);
  // Each stub appends its name and arguments, NUL-separated, to a file of its
  // own process: records of processes running side by side never mix.
  for (const char* stub : kStubs)
    writeFile(g_stubs + "/" + stub,
              "#!/bin/sh\nprintf '%s\\0' \"$#\" \"${0##*/}\" \"$@\" >> " + g_log + "/$$\n", 0755);
  std::atexit([] { removeTree(g_root); });
}

// The tokens of a line: a byte picks one of the common tokens, or, three
// times in thirty-two, names a rare one by the byte after it; the top bit
// glues a token to the next one.
const char* const kCommon[] = {"alpha", "beta", "gamma", "alpha", "beta", "gamma", "x",    "-f",
                               "ok",    "'x'",  "\"x\"", "'a b'", "\\x",  ";",     "&",    "&&",
                               "||",    "|",    "\n",    ">",     ">>",   "<",     "2>&1", "2>",
                               "&>",    "out",  "sub/o", "#c",    "\\\n", "X=1",   "*",    "1"};
const char* const kRare[] = {
    "a\\ b",   "'it'\\''s'", "\"\\$x\"", "\"a\\\"b\"", "''",     "\"\"",        "\\;",
    "\\&",     "\\|",        "\\>",      "\\#",        "#",      "x#y",         "?",
    "[a]",     "~",          "~/h",      "$X",         "${X}",   "$(alpha)",    "`beta`",
    "$((1))",  "Y=\"a b\"",  "{",        "}",          "!",      "if",          "then",
    "fi",      "2",          "-",        "(",          ")",      ">&",          ">&2",
    "<<",      "<<-",        ">|",       "<>",         "../esc", "~/rc",        ".git/hooks/pre",
    "'",       "\"",         "\\",       "\t",         "EOF",    "$",           "`",
    "\r",      "\xc3\xa9",   "x;",       "x&",         "x|y",    "3>",          "12>",
    "<&0",     ">&-",        "&&\n",     "|\n",        "#\\\n",  "\"$(beta)\"", "${X:-$(gamma)}",
    "\"a b\"", "\v",         "\f",       "\xc2\xa0",   "\\\r\n"};
constexpr size_t kCommonCount = sizeof(kCommon) / sizeof(kCommon[0]);
constexpr size_t kRareCount = sizeof(kRare) / sizeof(kRare[0]);

QString lineFrom(const uint8_t* data, size_t size) {
  QByteArray bytes;
  for (size_t i = 0; i < size; ++i) {
    const bool glued = data[i] & 0x80;
    const size_t pick = data[i] & 0x7f;
    const char* token = nullptr;
    if (pick < 116) {
      token = kCommon[pick % kCommonCount];
    } else {
      if (++i == size) break;
      const size_t rare = data[i] % (kRareCount + 2);
      // Past the table: /dev/null, never glued to a neighbour, or a NUL.
      if (rare == kRareCount) {
        bytes += " /dev/null ";
        continue;
      }
      if (rare == kRareCount + 1) {
        bytes += '\0';
        continue;
      }
      token = kRare[rare];
    }
    bytes += token;
    if (!glued) bytes += ' ';
  }
  return QString::fromUtf8(bytes);
}

struct Run {
  int status = -1;
  bool ended = true;
};

// Runs /bin/sh with `options` and the line in the project, with only the
// stubs on PATH, and waits until every process that inherited the marker pipe
// has ended.
Run runSh(const std::vector<std::string>& options, const QByteArray& line) {
  int marker[2];
  if (pipe2(marker, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, marker[1], 9);
  posix_spawn_file_actions_addchdir_np(&actions, g_project.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> args{"sh"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-c");
  args.push_back(line.toStdString());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string path = "PATH=" + g_stubs;
  std::string home = "HOME=" + g_home;
  char* envp[] = {path.data(), home.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(marker[1]);
  if (spawned != 0) std::abort();
  Run run;
  // A generous bound: an allowed line of stub commands ends at once.
  for (int waited = 0;; waited += 100) {
    pollfd p{marker[0], POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    char buffer[64];
    if (ready > 0 && read(marker[0], buffer, sizeof buffer) <= 0) break;
    if (waited > 20000) {
      kill(-pid, SIGKILL);
      run.ended = false;
      break;
    }
  }
  close(marker[0]);
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

QList<QStringList> loggedCommands() {
  QList<QStringList> out;
  for (const std::string& name : entries(g_log)) {
    const std::string path = g_log + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    QByteArray bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, qsizetype(n));
    std::fclose(f);
    QList<QByteArray> fields = bytes.split('\0');
    fields.removeLast();  // after the last NUL
    for (qsizetype i = 0; i < fields.size();) {
      const int count = fields[i].toInt();
      QStringList argv;
      for (qsizetype k = i + 1; k < fields.size() && k <= i + 1 + count; ++k)
        argv.append(QString::fromUtf8(fields[k]));
      out.append(argv);
      i += 2 + count;
    }
  }
  return out;
}

std::string describe(const QList<QStringList>& commands) {
  std::string out;
  for (const QStringList& c : commands) out += "  [" + c.join("] [").toStdString() + "]\n";
  return out;
}

void cleanUp() {
  for (const std::string& e : entries(g_log)) unlink((g_log + "/" + e).c_str());
  for (const std::string& e : entries(g_project))
    if (e != "sub" && e != ".git") removeTree(g_project + "/" + e);
  for (const std::string& e : entries(g_project + "/sub")) removeTree(g_project + "/sub/" + e);
}

void checkPlaces(const QString& line) {
  std::vector<std::string> top = entries(g_root);
  if (top.size() != 4) fail("a file appeared beside the project", line);
  if (!entries(g_home).empty()) fail("a file appeared in the home folder", line);
  if (!entries(g_project + "/.git/hooks").empty() || entries(g_project + "/.git").size() != 1)
    fail("a file appeared in the read-only folder", line);
  if (entries(g_stubs).size() != 3) fail("the stubs changed", line);
}

const AgentRules& rulesFor(uint8_t pick) {
  static const AgentRules first({"alpha*", "beta*", "gamma"}, {"gamma x*"}, {"beta -f*"}, {}, {".git/**"});
  static const AgentRules second({"alpha *", "beta x*", "gamma ok"}, {}, {"gamma*"}, {}, {".git/**"});
  return pick & 1 ? second : first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (g_root.empty()) setUp();
  const AgentRules& rules = rulesFor(data[0]);
  const QString line = lineFrom(data + 1, size - 1);
  const ShellLine read = readShellLine(line);
  if (rules.forCommand(line) != RuleAnswer::allow) return 0;

  const QByteArray bytes = line.toUtf8();
  const Run check = runSh({"-n"}, bytes);
  if (!check.ended || !WIFEXITED(check.status) || WEXITSTATUS(check.status) != 0)
    fail("sh -n refuses an allowed line", line);
  // No globbing, so that sh hands the stubs the words the judge read.
  const Run run = runSh({"-f"}, bytes);
  if (!run.ended) fail("an allowed line did not end", line);
  const QList<QStringList> ran = loggedCommands();
  QList<QStringList> seen;
  for (const ShellCommand& c : read.commands) seen.append(c.words);
  for (const QStringList& argv : ran)
    if (!seen.contains(argv))
      fail("sh ran a command the judge did not see", line,
           "ran:\n" + describe(ran) + "seen:\n" + describe(seen));
  checkPlaces(line);
  cleanUp();
  return 0;
}
