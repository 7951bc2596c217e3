#pragma once
// What a window uses of its terminal tabs: the list kept with the layout, and
// the two functions the window hands the manager.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/json_writer.h"
#include "core/notify.h"

// The running program of a terminal tab; made by whoever starts it.
class ShellProcess;

// An offer of a shell on a remote runner: the runner's name, and what starts
// the shell at a terminal size (columns, rows).
struct RemoteShell {
  QString runnerName;
  std::function<QCoro::Task<std::shared_ptr<ShellProcess>>(int columns, int rows)> start;
};

class TerminalSession {
 public:
  virtual ~TerminalSession();
  virtual QString key() const = 0;
  // Its layout item when placed outside the terminal panel.
  QString item() const { return QStringLiteral("terminal:") + key(); }
};

class TerminalManager : public Notifier {
  Q_OBJECT
 public:
  using RemoteShellOffer = std::function<std::optional<RemoteShell>()>;
  using PlacedElsewhere = std::function<bool(const TerminalSession&)>;

  using Notifier::Notifier;
  ~TerminalManager() override;
  // One {key, name, colour, icon} record per terminal tab to keep.
  virtual QList<JsonNode> saved() const = 0;
  // Asked for each new tab: a remote shell to run instead of a local one.
  virtual void setRemoteShell(RemoteShellOffer offer) = 0;
  // Whether a session shows outside the terminal panel.
  virtual void setPlacedElsewhere(PlacedElsewhere test) = 0;
};
