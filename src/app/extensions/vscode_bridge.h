#pragma once
// The workbench's side of the VS Code extension host: the questions it puts
// to the user. A question is a prompt on the `prompts` stream; whoever shows
// it answers it once. The window's own pickers (quick fixes, references,
// rename) ask the same way.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/json_writer.h"

// One question; its answer is null when it was dismissed or nobody showed it.
class VsCodePrompt {
 public:
  virtual ~VsCodePrompt();
  // The first answer stands; later ones change nothing.
  void complete(JsonNode answer) { completer_.complete(std::move(answer)); }
  bool answered() const { return completer_.isDone(); }
  asynckit::SharedCompletion<JsonNode>::Awaiter answer() const { return completer_.wait(); }

 private:
  asynckit::SharedCompletion<JsonNode> completer_;
};

// Answered with the chosen button's title.
class VsCodeMessagePrompt : public VsCodePrompt {
 public:
  QString message;
  int type = 3;  // 1 error, 2 warning, anything else information
  QStringList actions;
  bool modal = false;
};

struct VsCodeQuickPickItem {
  QString label;
  std::optional<QString> description;
  std::optional<QString> detail;
  bool picked = false;     // ticked at first in a multiple choice
  bool separator = false;  // a divider, never a choice
};

// Answered with the chosen item's index in `items`, or with the ascending
// indices of all ticked items for a multiple choice.
class VsCodeQuickPick : public VsCodePrompt {
 public:
  QList<VsCodeQuickPickItem> items;
  std::optional<QString> placeHolder;
  bool canPickMany = false;
};

// Answered with the text entered.
class VsCodeInputBox : public VsCodePrompt {
 public:
  std::optional<QString> title;
  std::optional<QString> prompt;
  std::optional<QString> placeHolder;
  std::optional<QString> value;
  bool password = false;
};

class VsCodeBridge : public QObject {
  Q_OBJECT
 public:
  explicit VsCodeBridge(QObject* parent = nullptr);
  ~VsCodeBridge() override;

  // Puts the prompt on the stream and waits for its answer; with nobody
  // listening it is answered null at once. No time-out: the user decides.
  QCoro::Task<JsonNode> ask(std::shared_ptr<VsCodePrompt> prompt);

 signals:
  void prompts(std::shared_ptr<VsCodePrompt> prompt);
};
