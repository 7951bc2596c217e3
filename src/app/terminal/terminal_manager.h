#pragma once
// A window's terminal tabs: the ordered sessions with one active, their shells,
// their looks, and the records kept with the layout.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/json_writer.h"
#include "core/notify.h"
#include "terminal/shell_process.h"
#include "terminal/shell_process_io.h"
#include "terminal/terminal_emulator.h"

// An offer of a shell on a remote runner: the runner's name, and what starts
// the shell at a terminal size (columns, rows).
struct RemoteShell {
  QString label;
  std::function<QCoro::Task<std::shared_ptr<ShellProcess>>(int columns, int rows)> start;
};

// The colours and icons a tab can wear.
namespace TerminalLook {
bool isItem(const QString& id);
struct Tint {
  const char* name;
  uint32_t dark, light;  // 0xRRGGBB
};
const QList<Tint>& colors();
std::optional<uint32_t> tint(const std::optional<QString>& name, bool dark);
// (name, glyph) in menu order; a glyph is the Material icon's name.
const QList<QPair<QString, QString>>& icons();
QString iconOf(const std::optional<QString>& name);
}  // namespace TerminalLook

// How a local shell is started; tests put their own in.
using ShellStarter = std::function<QCoro::Task<std::shared_ptr<ShellProcess>>(ShellStart)>;

// One terminal tab. Held by its manager through a shared_ptr, which a start in
// flight also holds.
class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  explicit TerminalSession(int id = 0, QString name = {}, std::optional<QString> cwd = {},
                           std::optional<QString> key = {});
  virtual ~TerminalSession();

  virtual QString key() const { return key_; }
  // Its layout item when placed outside the terminal panel.
  QString item() const { return QStringLiteral("terminal:") + key(); }
  // The custom name when set and not blank, else the default name.
  QString label() const;
  // Has a shell or belongs to an agent, and neither ended nor failed.
  bool alive() const;

  // Writes text to the running shell; nothing without one.
  void send(const QString& text);

  // The view that shows the tab registers how to give it the keyboard; a view
  // that goes drops only its own registration, so a newer view keeps its own.
  void setFocusHandle(const void* owner, std::function<void()> focus);
  void dropFocusHandle(const void* owner);
  // Gives the keyboard to the registered view; false when none is registered.
  bool focus() const;

  // Starts the tab's process; `changed` runs whenever the tab's state changed,
  // `onExit` when the process ended.
  QCoro::Task<void> start(std::function<void()> changed, std::function<void()> onExit, QString shell,
                          std::optional<QStringList> args, QList<QPair<QString, QString>> env,
                          std::optional<RemoteShell> remote, ShellStarter starter);
  // Closes the shell and stops its output; `exit` completes (-1 when no exit came).
  QCoro::Task<void> dispose();

  const int id;
  QString defaultName;
  std::optional<QString> customName, color, icon, cwd;
  std::unique_ptr<TerminalEmulator> terminal;
  std::shared_ptr<ShellProcess> shell;
  std::optional<int> exitCode;
  std::optional<QString> error;
  std::optional<QString> agentId;
  bool isAgentProcess = false;
  bool ctrlArmed = false;
  bool disposed = false;
  bool touched = false;
  bool remote = false;
  asynckit::SharedCompletion<int> exit;

 private:
  friend class TerminalManager;
  void input(const QByteArray& data, const std::function<void()>& changed);
  void exited(int code, const std::function<void()>& onExit);
  void failed(const QString& what, const QString& reason, const std::function<void()>& changed);
  // Output reaches the emulator in slices, one per loop turn, so a tab taking
  // a flood never holds another tab's echo behind it.
  void feed(const QByteArray& bytes);
  void feedSlice();
  void flushOutput();
  QByteArray pending_;
  qsizetype pendingAt_ = 0;
  bool slicePosted_ = false;
  bool outputHeld_ = false;
  bool flushing_ = false;
  QString key_;
  const void* focusOwner_ = nullptr;
  std::function<void()> focus_;
};

class TerminalManager : public Notifier {
  Q_OBJECT
 public:
  using RemoteShellOffer = std::function<std::optional<RemoteShell>()>;
  using PlacedElsewhere = std::function<bool(const TerminalSession&)>;
  using Session = std::shared_ptr<TerminalSession>;

  explicit TerminalManager(QObject* parent = nullptr);
  ~TerminalManager() override;

  const QList<Session>& sessions() const { return sessions_; }
  int active() const { return active_; }
  Session activeSession() const { return active_ >= 0 ? sessions_[active_] : nullptr; }

  // A new tab in `cwd` running `shell` ("" for the default), or a remote shell when one is offered.
  Session create(const std::optional<QString>& cwd, const QString& shell);
  // The tab that shows an agent's commands; it runs nothing.
  Session agentTerminal(const QString& agentId, const QString& title);
  // A new tab running an agent's program; it stays after the program ended.
  Session agentProcess(const QString& agentId, const QString& title, const QString& executable,
                       const QStringList& args, const std::optional<QString>& cwd,
                       const QList<QPair<QString, QString>>& env);

  void close(const Session& session);
  void activate(int index);
  void activateSession(const Session& session);
  // The active tab's view takes the keyboard after the next frame, when a
  // view that was just made is on screen.
  void focusActive();
  // Moves `session` before `before`, or to the end for none.
  void reorder(const Session& session, const Session& before);
  void setLook(const Session& session, std::optional<QString> name = {}, std::optional<QString> color = {},
               std::optional<QString> icon = {}, bool clearColor = false, bool clearIcon = false);

  Session byItem(const QString& id) const;
  // The session the terminal panel shows.
  Session panelActive();
  QList<Session> docked() const;

  // One {key, name, colour, icon} record per local, non-agent tab.
  virtual QList<JsonNode> saved() const;
  void restore(const QList<JsonNode>& saved, const std::optional<QString>& cwd, const QString& shell);
  // Idle tabs move to the new folder.
  void followFolder(const std::optional<QString>& cwd, const QString& shell);

  // Asked for each new tab: a remote shell to run instead of a local one.
  virtual void setRemoteShell(RemoteShellOffer offer) { remoteShell_ = std::move(offer); }
  // Whether a session shows outside the terminal panel.
  virtual void setPlacedElsewhere(PlacedElsewhere test) { dockedElsewhere_ = std::move(test); }
  void setShellStarter(ShellStarter starter) { starter_ = std::move(starter); }

  // Every tab's shell closed, in parallel; for the end of the window.
  QCoro::Task<void> closeAll();

 private:
  Session make(const std::optional<QString>& cwd, const QString& shell, std::optional<QString> key,
               const std::optional<RemoteShell>& remote);
  void startLocal(const Session& s, const QString& shell);
  bool elsewhere(const TerminalSession& s) const { return dockedElsewhere_ && dockedElsewhere_(s); }
  int indexOf(const TerminalSession* s) const;
  void disposeLater(const Session& s);

  QList<Session> sessions_;
  int active_ = -1;
  int nextId_ = 1;
  RemoteShellOffer remoteShell_;
  PlacedElsewhere dockedElsewhere_;
  std::weak_ptr<TerminalSession> lastPanelActive_;
  ShellStarter starter_;
};
