/*
 * Keeps the list of terminal tabs and runs what is in them. A session joins an emulator to a shell
 * process: typed bytes go from the emulator through `input` to the process, and its output comes
 * back through `feed`, which paces large amounts over several event loop turns. `start` wires both
 * directions and watches for the exit, while `dispose` cuts them and closes the process. The
 * manager takes a session out of its list before disposing of it in the background, so callbacks
 * hold sessions weakly and `disposed` is checked after waits. The active tab is an index into that
 * list, -1 for none, and has to be corrected when tabs are removed or moved.
 */
#include "terminal/terminal_manager.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "core/log.h"
#include "core/user_error.h"
#include "l10n/gen/app_localizations.h"

namespace {

const QString kSource = QStringLiteral("terminal");

// The time is in whole milliseconds, so the counter tells apart keys made within the same one.
QString newKey() {
  static std::atomic<qint64> sequence{0};
  const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
  return QStringLiteral("t") + QString::number(micros, 36) + QString::number(sequence++);
}

// Splits at both kinds of slash, whatever the platform. A path that ends in a slash gives an empty
// string, which `make` replaces with "shell".
QString lastSegment(const QString& path) {
  return path.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
}

// A blank setting is named after the default shell. "C:\Windows\cmd.exe" becomes "cmd" and
// "/bin/zsh" becomes "zsh".
QString shellName(const QString& shell) {
  QString path = shell.trimmed();
  if (path.isEmpty()) path = defaultShell();
  QString name = lastSegment(path);
  if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) name.chop(4);
  return name;
}

}  // namespace

namespace TerminalLook {

// The prefix is nine characters long, and `byItem` cuts off exactly that many to get the key.
bool isItem(const QString& id) { return id.startsWith(QStringLiteral("terminal:")); }

const QList<Tint>& colors() {
  static const QList<Tint> table{
      {"red", 0xD7828A, 0xB04A4A},    {"orange", 0xDDA27E, 0xA8642E}, {"yellow", 0xD9C08C, 0x8A6A1E},
      {"green", 0x9BBF8A, 0x4E7A3E},  {"cyan", 0x88BFC4, 0x3D7F86},   {"blue", 0x8FA9CF, 0x4F6E9A},
      {"purple", 0xB99AD0, 0x7D5A99}, {"pink", 0xD99BBE, 0xA0517F},
  };
  return table;
}

// Gives nothing both for no name and for a name not in the table; `restore` uses the second case
// to reject unknown saved colors.
std::optional<uint32_t> tint(const std::optional<QString>& name, bool dark) {
  if (!name) return std::nullopt;
  for (const Tint& t : colors())
    if (*name == QLatin1String(t.name)) return dark ? t.dark : t.light;
  return std::nullopt;
}

const QList<QPair<QString, QString>>& icons() {
  static const QList<QPair<QString, QString>> table{
      {"terminal", "terminal"},
      {"code", "code"},
      {"bug", "bug_report_outlined"},
      {"flask", "science_outlined"},
      {"rocket", "rocket_launch_outlined"},
      {"server", "dns_outlined"},
      {"database", "storage_outlined"},
      {"cloud", "cloud_outlined"},
      {"globe", "public"},
      {"package", "inventory_2_outlined"},
      {"gear", "settings_outlined"},
      {"build", "build_outlined"},
      {"book", "menu_book_outlined"},
      {"eye", "visibility_outlined"},
      {"bolt", "bolt"},
      {"star", "star_outline"},
      {"heart", "favorite_border"},
      {"coffee", "coffee_outlined"},
  };
  return table;
}

// An unset or unknown name falls back to the first entry of the table, so that entry has to stay
// the default icon.
QString iconOf(const std::optional<QString>& name) {
  if (name)
    for (const auto& [n, glyph] : icons())
      if (n == *name) return glyph;
  return icons().first().second;
}

}  // namespace TerminalLook

// The 80 by 24 size holds until the emulator is resized. A key is passed in when a saved tab is
// restored or a session is replaced; otherwise a new one is made.
TerminalSession::TerminalSession(int id, QString name, std::optional<QString> cwd, std::optional<QString> key)
    : id(id),
      defaultName(std::move(name)),
      cwd(std::move(cwd)),
      terminal(std::make_unique<TerminalEmulator>(80, 24, TerminalEmulator::kDefaultScrollback)),
      key_(key ? *key : newKey()) {}

TerminalSession::~TerminalSession() = default;

// A custom name of nothing but spaces counts as unset.
QString TerminalSession::label() const {
  if (customName && !customName->trimmed().isEmpty()) return *customName;
  return defaultName;
}

// An agent's tab may have no process of its own, so its agent id is enough to count as alive until
// an exit code or an error is set.
bool TerminalSession::alive() const { return (shell || agentId) && !exitCode && !error; }

// Unlike `input`, this neither marks the tab as touched nor uses up an armed Ctrl.
void TerminalSession::send(const QString& text) {
  if (shell) shell->write(text);
}

void TerminalSession::setFocusHandle(const void* owner, std::function<void()> focus) {
  focusOwner_ = owner;
  focus_ = std::move(focus);
}

// Only the owner that registered last can clear the handle. If a new view has registered before
// the old one lets go, the old one's call changes nothing.
void TerminalSession::dropFocusHandle(const void* owner) {
  if (focusOwner_ != owner) return;
  focusOwner_ = nullptr;
  focus_ = nullptr;
}

bool TerminalSession::focus() const {
  if (!focus_) return false;
  focus_();
  return true;
}

// Marks the tab as touched, which keeps `restore` and `followFolder` from reusing or replacing it.
// Without a shell the text itself is dropped.
void TerminalSession::input(const QByteArray& data, const std::function<void()>& changed) {
  touched = true;
  QString text = QString::fromUtf8(data);
  // An armed Ctrl applies to the next single character; longer input, such as an arrow key's
  // sequence, leaves it armed.
  if (ctrlArmed && text.toUcs4().size() == 1) {
    ctrlArmed = false;
    const QString upper = text.toUpper();
    const char16_t c = upper.size() == 1 ? upper[0].unicode() : 0;
    // Codes 64 to 95 map to control codes 0 to 31: "c" becomes "C", 67, and is sent as 3. A
    // character outside that range, such as "1", is sent unchanged but still uses up the armed
    // Ctrl. One whose upper case takes two units, like "ß", gets 0 above and is also sent
    // unchanged.
    if (c >= 64 && c <= 95) text = QString(QChar(c - 64));
    if (changed) changed();
  }
  if (shell) shell->write(text);
}

// Ends a session whose process could not be started: waiters on `exit` get -1, and the message
// appears in red in the tab itself. `exitCode` stays unset, so `error` is what makes `alive`
// false.
void TerminalSession::failed(const QString& what, const QString& reason,
                             const std::function<void()>& changed) {
  error = reason;
  exit.complete(-1);
  terminal->write(QStringLiteral("\x1b[31m") + AppLocalizations::current().couldntStartShell(what, reason) +
                  QStringLiteral("\x1b[0m\r\n"));
  if (changed) changed();
}

namespace {
// What the emulator takes in one loop turn. A key typed into the shown tab waits for at most one
// slice of a busy hidden tab's output: 8 KiB kept that key at about three times its echo time,
// 2 KiB at under two (bench/terminal_panel), and 100 MB still pass in a few seconds.
constexpr qsizetype kSliceBytes = 2 * 1024;
// Queued beyond this, the process's output is held back in the pty library.
constexpr qsizetype kHoldAtBytes = 64 * 1024;
}  // namespace

void TerminalSession::feed(const QByteArray& bytes) {
  if (disposed || !terminal) return;
  // Small output skips the queue only when nothing is waiting in it, since otherwise it would
  // overtake older bytes. During a flush the queue is already empty, so bytes of any size go
  // straight through.
  if (flushing_ || (pendingAt_ >= pending_.size() && bytes.size() <= kSliceBytes)) {
    terminal->write(QByteArrayView(bytes));
    return;
  }
  // Drops the part already shown, so that the size compared with the hold limit below counts
  // unread bytes only.
  if (pendingAt_ > 0) {
    pending_.remove(0, pendingAt_);
    pendingAt_ = 0;
  }
  pending_.append(bytes);
  if (!outputHeld_ && pending_.size() > kHoldAtBytes && shell) {
    outputHeld_ = true;
    shell->pauseOutput();
  }
  // One timer at a time is enough, because `feedSlice` posts the next one itself while bytes
  // remain.
  if (slicePosted_) return;
  slicePosted_ = true;
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  QTimer::singleShot(0, [weak] {
    if (auto s = weak.lock()) s->feedSlice();
  });
}

// Writes one slice and posts another turn if more is left: 5000 queued bytes go out as 2048, 2048
// and 904.
void TerminalSession::feedSlice() {
  slicePosted_ = false;
  if (disposed || !terminal) return;
  // The queue may have been flushed after the timer was posted; n is then 0 and nothing is shown
  // twice.
  const qsizetype n = std::min(kSliceBytes, pending_.size() - pendingAt_);
  terminal->write(QByteArrayView(pending_).sliced(pendingAt_, n));
  pendingAt_ += n;
  if (pendingAt_ >= pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  // Output is held above 64 KiB and resumed only at 2 KiB or less, so the process is not paused
  // and resumed on each slice.
  if (outputHeld_ && pending_.size() - pendingAt_ <= kSliceBytes) {
    // Cleared before resuming, because `feed` may run inside that call and has to be able to hold
    // the output again. The queue position is up to date by now for the same reason.
    outputHeld_ = false;
    // Resuming delivers what the library queued meanwhile, through feed.
    if (shell) shell->resumeOutput();
  }
  // Checked after resuming, since `feed` may have queued more bytes and posted the timer already.
  if (pendingAt_ < pending_.size() && !slicePosted_) {
    slicePosted_ = true;
    std::weak_ptr<TerminalSession> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
      if (auto s = weak.lock()) s->feedSlice();
    });
  }
}

// Everything the process wrote reaches the screen before its end is shown.
void TerminalSession::flushOutput() {
  if (terminal && pendingAt_ < pending_.size())
    terminal->write(QByteArrayView(pending_).sliced(pendingAt_));
  pending_.clear();
  pendingAt_ = 0;
  if (outputHeld_) {
    outputHeld_ = false;
    // What the library held back comes through feed, straight to the emulator.
    flushing_ = true;
    if (shell) shell->resumeOutput();
    flushing_ = false;
  }
}

// Does nothing after `dispose`, which has already completed `exit` and let go of the process.
void TerminalSession::exited(int code, const std::function<void()>& onExit) {
  if (disposed) return;
  flushOutput();
  // Set before `exit` completes, so that whoever wakes up on it finds the code in place.
  exitCode = code;
  exit.complete(code);
  AppLog::instance().info(
      kSource,
      QStringLiteral("Shell %1 exited with code %2").arg(shell ? shell->title() : defaultName).arg(code));
  if (onExit) onExit();
}

namespace {
// Holds the process strongly until it ends but the session only weakly, so waiting does not keep a
// closed tab in memory. If the session is gone by then, the code is dropped.
QCoro::Task<void> awaitExit(std::weak_ptr<TerminalSession> weak, std::shared_ptr<ShellProcess> shell,
                            std::function<void(int)> then) {
  auto waiting = shell->exitCode();
  const int code = co_await std::move(waiting);
  if (auto s = weak.lock()) then(code);
}
}  // namespace

// Starts a remote shell if one is offered, else a local one through `starter` or, without it,
// `startShell`. Failures do not reach the caller as exceptions from the start itself: they are
// logged and shown by `failed`.
QCoro::Task<void> TerminalSession::start(std::function<void()> changed, std::function<void()> onExit,
                                         QString shellText, std::optional<QStringList> args,
                                         QList<QPair<QString, QString>> env, std::optional<RemoteShell> offer,
                                         ShellStarter starter) {
  // Keeps the session alive while this coroutine is suspended, even if its tab is closed
  // meanwhile.
  auto self = shared_from_this();
  if (offer) remote = true;
  std::weak_ptr<TerminalSession> weak = self;
  // The session owns the emulator, so a strong pointer in its handlers would be a cycle and
  // neither would be freed.
  terminal->onOutput = [weak, changed](const QByteArray& data) {
    if (auto s = weak.lock()) s->input(data, changed);
  };
  terminal->onResize = [weak](int columns, int rows, int, int) {
    if (auto s = weak.lock(); s && s->shell) s->shell->resize(columns, rows);
  };
  const auto& l10n = AppLocalizations::current();
  // The same description twice: fixed English for the log, and the user's language for the message
  // in the tab.
  const QString logWhat = offer                           ? QStringLiteral("a shell on ") + offer->label
                          : shellText.trimmed().isEmpty() ? QStringLiteral("the shell")
                                                          : shellText;
  const QString userWhat = offer                           ? l10n.aShellOn(offer->label)
                           : shellText.trimmed().isEmpty() ? l10n.theShell()
                                                           : shellText;
  std::shared_ptr<ShellProcess> started;
  std::exception_ptr failure;
  try {
    if (offer) {
      auto starting = offer->start(terminal->columns(), terminal->rows());
      started = co_await std::move(starting);
    } else {
      ShellStart request{shellText, cwd, env, args, terminal->columns(), terminal->rows()};
      auto starting = starter ? starter(std::move(request)) : startShell(std::move(request));
      started = co_await std::move(starting);
    }
    // A starter that returns no process is handled like one that threw.
    if (!started) throw std::runtime_error("no process");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The tab was closed during the start, and `dispose` has already answered its waiters, so
    // there is nobody to tell.
    if (disposed) co_return;
    AppLog::instance().error(kSource, QStringLiteral("Couldn't start ") + logWhat, ErrorValue(failure));
    failed(userWhat, ErrorValue(failure).text, changed);
    co_return;
  }
  // `dispose` ran while the process was starting and found no shell to close, so the process that
  // has now arrived must be closed here.
  if (disposed) {
    auto closing = started->close();
    co_await std::move(closing);
    co_return;
  }
  try {
    shell = started;
    AppLog::instance().info(
        kSource, QStringLiteral("Started ") +
                     (offer ? QStringLiteral("a shell on ") + offer->label : started->title()) +
                     (cwd ? QStringLiteral(" in ") + *cwd : QString()));
    // The view may have resized the emulator during the start, when there was no shell to pass it
    // on to, so the current size is sent once more.
    started->resize(terminal->columns(), terminal->rows());
    // The emulator decodes UTF-8 itself, keeping characters split between chunks.
    started->listen([weak](const QByteArray& bytes) {
      if (auto s = weak.lock(); s && !s->disposed) s->feed(bytes);
    });
    asynckit::detach(awaitExit(weak, started,
                               [weak, onExit](int code) {
                                 if (auto s = weak.lock()) s->exited(code, onExit);
                               }),
                     QStringLiteral("terminal exit"));
  } catch (...) {
    // Without a shell, later keys are not written to a process whose setup failed halfway.
    shell.reset();
    AppLog::instance().error(kSource, QStringLiteral("Couldn't start ") + logWhat,
                             ErrorValue(std::current_exception()));
    failed(userWhat, ErrorValue(std::current_exception()).text, changed);
    co_return;
  }
  if (changed) changed();
}

// Cuts the session off from its process and waits for that to close. Everything up to the wait
// runs in one go, so callbacks that arrive later find the flag set and the handlers gone.
QCoro::Task<void> TerminalSession::dispose() {
  auto self = shared_from_this();
  disposed = true;
  // Whoever waits for this tab's program learns that it is gone.
  exit.complete(exitCode.value_or(-1));
  std::shared_ptr<ShellProcess> s = std::move(shell);
  shell.reset();
  pending_.clear();
  pendingAt_ = 0;
  terminal->onOutput = nullptr;
  terminal->onResize = nullptr;
  if (s) {
    // Output is cancelled before closing, as there is no longer a screen to show it on.
    s->cancelOutput();
    auto closing = s->close();
    co_await std::move(closing);
  }
}

TerminalManager::TerminalManager(QObject* parent) : Notifier(parent) {}

// The detached tasks keep the sessions alive until their processes are closed. Handlers that
// captured this manager are cut before the first wait.
TerminalManager::~TerminalManager() {
  for (const Session& s : sessions_) disposeLater(s);
}

void TerminalManager::disposeLater(const Session& s) {
  asynckit::detach(s->dispose(), QStringLiteral("terminal dispose"));
}

int TerminalManager::indexOf(const TerminalSession* s) const {
  for (int i = 0; i < sessions_.size(); ++i)
    if (sessions_[i].get() == s) return i;
  return -1;
}

// Builds a session without adding it to the list or starting it; the caller does both.
TerminalManager::Session TerminalManager::make(const std::optional<QString>& cwd, const QString& shell,
                                               std::optional<QString> key,
                                               const std::optional<RemoteShell>& remote) {
  QString base = remote ? remote->label : shellName(shell);
  if (base.isEmpty()) base = QStringLiteral("shell");
  int count = 0;
  for (const Session& s : sessions_)
    if (s->defaultName == base || s->defaultName.startsWith(base + u' ')) ++count;
  const QString name = count == 0 ? base : base + u' ' + QString::number(count + 1);
  return std::make_shared<TerminalSession>(nextId_++, name, cwd, std::move(key));
}

// Runs a local shell even when a remote one is on offer, for tabs that are restored or moved to
// another folder. The tab closes itself when the shell exits.
void TerminalManager::startLocal(const Session& s, const QString& shell) {
  std::weak_ptr<TerminalSession> weak = s;
  asynckit::detach(s->start([this] { notify(); },
                            [this, weak] {
                              if (auto t = weak.lock()) close(t);
                            },
                            shell, std::nullopt, {}, std::nullopt, starter_),
                   QStringLiteral("terminal start"));
}

TerminalManager::Session TerminalManager::create(const std::optional<QString>& cwd, const QString& shell) {
  // Asked once, so that the tab's name and the shell it starts come from the same offer.
  const std::optional<RemoteShell> offer = remoteShell_ ? remoteShell_() : std::nullopt;
  Session s = make(cwd, shell, std::nullopt, offer);
  // Listed before it starts, so a failure or exit reported early finds the tab in its place.
  sessions_.append(s);
  active_ = int(sessions_.size()) - 1;
  notify();
  std::weak_ptr<TerminalSession> weak = s;
  asynckit::detach(s->start([this] { notify(); },
                            [this, weak] {
                              if (auto t = weak.lock()) close(t);
                            },
                            shell, std::nullopt, {}, offer, starter_),
                   QStringLiteral("terminal start"));
  return s;
}

// One tab per agent for text written to it, with no process started. An existing tab is returned
// as it is, without being made active; a new one becomes active.
TerminalManager::Session TerminalManager::agentTerminal(const QString& agentId, const QString& title) {
  for (const Session& s : sessions_)
    if (s->agentId == agentId && !s->isAgentProcess) return s;
  auto s = std::make_shared<TerminalSession>(nextId_++, title);
  s->agentId = agentId;
  sessions_.append(s);
  active_ = int(sessions_.size()) - 1;
  notify();
  return s;
}

// Runs an agent's own program in a tab. It takes the active place only if no tab has it, and when
// the program exits the tab stays open with its output.
TerminalManager::Session TerminalManager::agentProcess(const QString& agentId, const QString& title,
                                                       const QString& executable, const QStringList& args,
                                                       const std::optional<QString>& cwd,
                                                       const QList<QPair<QString, QString>>& env) {
  auto s = std::make_shared<TerminalSession>(nextId_++, title, cwd);
  s->agentId = agentId;
  s->isAgentProcess = true;
  sessions_.append(s);
  if (active_ < 0) active_ = int(sessions_.size()) - 1;
  notify();
  asynckit::detach(
      s->start([this] { notify(); }, [this] { notify(); }, executable, args, env, std::nullopt, starter_),
      QStringLiteral("agent process start"));
  return s;
}

// A session no longer in the list is ignored, so closing twice does no harm. The argument must not
// be a reference into the list, as it is read again after the removal.
void TerminalManager::close(const Session& session) {
  const int i = indexOf(session.get());
  if (i < 0) return;
  sessions_.removeAt(i);
  // With tabs A, B, C and C active at 2, closing A moves the index to 1, still C. Closing an
  // active B leaves the index at 1, so C takes over. Closing the last remaining tab gives -1.
  if (i < active_)
    --active_;
  else if (active_ >= sessions_.size())
    active_ = int(sessions_.size()) - 1;
  notify();
  disposeLater(session);
}

void TerminalManager::activate(int index) {
  if (index < 0 || index >= sessions_.size() || index == active_) return;
  active_ = index;
  notify();
}

void TerminalManager::activateSession(const Session& session) {
  const int i = indexOf(session.get());
  if (i >= 0) activate(i);
}

// Waits one loop turn and only then looks up the active tab, so a change made in the meantime
// counts. The timer is dropped if the manager is destroyed first.
void TerminalManager::focusActive() {
  QTimer::singleShot(0, this, [this] {
    if (const Session s = activeSession()) s->focus();
  });
}

// Moves a tab in front of `before`, or to the end if that is null or not in the list.
void TerminalManager::reorder(const Session& session, const Session& before) {
  if (session == before) return;
  const int from = indexOf(session.get());
  if (from < 0) return;
  // Remembered as a session, since the move can change the index of the active tab.
  const Session current = activeSession();
  sessions_.removeAt(from);
  // Looked up after the removal, which shifts the tabs behind it. Moving A before C in A, B, C
  // leaves B, C with C at 1, and inserting there gives B, A, C.
  const int at = before ? indexOf(before.get()) : -1;
  sessions_.insert(at < 0 ? sessions_.size() : at, session);
  active_ = current ? indexOf(current.get()) : -1;
  notify();
}

// A value left out stays as it was. An empty name, or one equal to the default, removes the custom
// name; for color and icon the clear flags do that, and they win over a value given with them.
void TerminalManager::setLook(const Session& session, std::optional<QString> name,
                              std::optional<QString> color, std::optional<QString> icon, bool clearColor,
                              bool clearIcon) {
  if (name) {
    const QString trimmed = name->trimmed();
    session->customName =
        trimmed.isEmpty() || trimmed == session->defaultName ? std::nullopt : std::optional(trimmed);
  }
  if (color || clearColor) session->color = clearColor ? std::nullopt : color;
  if (icon || clearIcon) session->icon = clearIcon ? std::nullopt : icon;
  notify();
}

TerminalManager::Session TerminalManager::byItem(const QString& id) const {
  if (!TerminalLook::isItem(id)) return nullptr;
  const QString key = id.mid(9);
  for (const Session& s : sessions_)
    if (s->key() == key) return s;
  return nullptr;
}

// Picks the tab the panel shows when the active one may be displayed elsewhere. The order is the
// active tab, the one the panel showed last, the nearest docked tab to the left, then the first
// docked tab.
TerminalManager::Session TerminalManager::panelActive() {
  if (Session a = activeSession(); a && !elsewhere(*a)) {
    lastPanelActive_ = a;
    return a;
  }
  // A closed session can still be locked while its process shuts down, so it must also be in the
  // list.
  if (Session last = lastPanelActive_.lock(); last && indexOf(last.get()) >= 0 && !elsewhere(*last))
    return last;
  // With tab 2 active elsewhere this tries 1, then 0; with no active tab it starts from the last
  // one.
  const int from = active_ >= 0 ? active_ - 1 : int(sessions_.size()) - 1;
  for (int i = from; i >= 0; --i)
    if (!elsewhere(*sessions_[i])) return sessions_[i];
  const QList<Session> rest = docked();
  return rest.isEmpty() ? nullptr : rest.first();
}

QList<TerminalManager::Session> TerminalManager::docked() const {
  QList<Session> out;
  for (const Session& s : sessions_)
    if (!elsewhere(*s)) out.append(s);
  return out;
}

// Agents' and remote tabs are left out, as `restore` can only start local shells. Unset looks are
// not written, and `restore` reads a missing field as unset.
QList<JsonNode> TerminalManager::saved() const {
  QList<JsonNode> out;
  for (const Session& s : sessions_) {
    if (s->agentId || s->remote) continue;
    JsonNode record = JsonNode::object({{QStringLiteral("key"), s->key()}});
    if (s->customName) record.set(QStringLiteral("name"), *s->customName);
    if (s->color) record.set(QStringLiteral("color"), *s->color);
    if (s->icon) record.set(QStringLiteral("icon"), *s->icon);
    out.append(record);
  }
  return out;
}

// Matches saved tabs to open ones by key, then reuses untouched local tabs, and starts new shells
// only for the rest. Spare tabs left over are closed. An empty list changes nothing.
void TerminalManager::restore(const QList<JsonNode>& saved, const std::optional<QString>& cwd,
                              const QString& shell) {
  if (saved.isEmpty()) return;
  QSet<QString> keys;
  for (const JsonNode& e : saved)
    if (e[QStringLiteral("key")].isString()) keys.insert(e[QStringLiteral("key")].toString());
  QList<Session> spare;
  for (const Session& s : sessions_)
    if (!s->touched && !s->agentId && !s->remote && !keys.contains(s->key())) spare.append(s);
  auto colorNamed = [](const JsonNode& v) -> std::optional<QString> {
    // Only whether the name is known matters here, so either shade would do.
    if (v.isString() && TerminalLook::tint(v.toString(), true)) return v.toString();
    return std::nullopt;
  };
  auto iconNamed = [](const JsonNode& v) -> std::optional<QString> {
    if (!v.isString()) return std::nullopt;
    for (const auto& [name, glyph] : TerminalLook::icons())
      if (name == v.toString()) return name;
    return std::nullopt;
  };
  for (const JsonNode& entry : saved) {
    const JsonNode& keyNode = entry[QStringLiteral("key")];
    if (!keyNode.isString() || keyNode.toString().isEmpty()) continue;
    const QString key = keyNode.toString();
    Session s;
    // Sessions added for earlier entries are searched too, so a repeated key updates the same tab
    // instead of opening a second one.
    for (const Session& t : sessions_)
      if (t->key() == key) s = t;
    if (!s && !spare.isEmpty()) {
      s = spare.takeFirst();
      s->key_ = key;  // its process keeps running where it is
    }
    if (!s) {
      s = make(cwd, shell, key, std::nullopt);
      sessions_.append(s);
      startLocal(s, shell);
    }
    const JsonNode& name = entry[QStringLiteral("name")];
    // A missing name, color or icon clears what a reused tab had.
    s->customName = name.isString() ? std::optional(name.toString()) : std::nullopt;
    s->color = colorNamed(entry[QStringLiteral("color")]);
    s->icon = iconNamed(entry[QStringLiteral("icon")]);
  }
  for (const Session& s : spare) {
    sessions_.removeAll(s);
    disposeLater(s);
  }
  if (active_ < 0 || active_ >= sessions_.size()) active_ = sessions_.isEmpty() ? -1 : 0;
  notify();
}

// Replaces the shells nobody has used yet with new ones in the given folder. Tabs already there
// are kept, and no folder means no change.
void TerminalManager::followFolder(const std::optional<QString>& cwd, const QString& shell) {
  if (!cwd) return;
  // A copy is walked because notifying listeners and starting shells may change the list; the
  // index is looked up anew for the same reason.
  const QList<Session> copy = sessions_;
  for (const Session& old : copy) {
    // Agents' tabs belong to their agents, not to the folder's shells.
    if (old->touched || old->remote || old->agentId || old->cwd == cwd) continue;
    const int i = indexOf(old.get());
    if (i < 0) continue;
    // The old key is kept, so an item id that names this tab finds the replacement through
    // `byItem`.
    auto replacement = std::make_shared<TerminalSession>(nextId_++, old->defaultName, cwd, old->key());
    replacement->customName = old->customName;
    replacement->color = old->color;
    replacement->icon = old->icon;
    // Taking over the same slot keeps the tab order and the active index valid.
    sessions_[i] = replacement;
    notify();
    disposeLater(old);
    startLocal(replacement, shell);
  }
}

QCoro::Task<void> TerminalManager::closeAll() {
  const QList<Session> all = sessions_;
  sessions_.clear();
  active_ = -1;
  notify();
  std::vector<QCoro::Task<void>> closing;
  // QCoro tasks run as soon as they are called, so all the processes begin closing before the
  // first one is waited for.
  for (const Session& s : all) closing.push_back(s->dispose());
  for (auto& task : closing) co_await std::move(task);
}
