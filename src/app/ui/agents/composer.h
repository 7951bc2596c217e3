#pragma once
// The message box at the foot of the agents panel: the context tray, the message field and the
// row of controls, with the drops of files and folders onto it and the menu of context to add.
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <functional>
#include <optional>
#include <vector>

#include "agents/agent_values.h"
#include "ui/kit/menus.h"

class AppState;
class Chip;
class ModelChip;
class ContextTray;
class SendButton;
class QHBoxLayout;
class QVBoxLayout;
struct AgentTask;

// What the active editor offers as context: its selection (when not empty), then the file.
QList<ContextItem> contextSuggestions(AppState& state);
// The rows of the "Add context" menu: the suggestions, other open files, instruction files of
// the last project scan and the active terminal's last lines, each group apart.
std::vector<MenuEntry> contextMenuEntries(AppState& state);
void showContextMenu(QWidget* context, AppState& state);
// A dropped file or folder as a pending context item, labelled with its last segment. A path
// outside the project has no workspace-relative form and is not added: false then.
bool addReference(AppState& state, const QString& path, bool isFolder);
// Whether the workspace can keep prompt templates: a real folder is open. The bubble offers
// saving only then.
bool canSaveTemplates(AppState& state);
// Asks a name for the message and keeps it as a prompt template of the project.
void saveAsTemplate(AppState& state, const QString& text, QWidget* parent);

// The message field: Enter submits, Shift+Enter breaks the line; 2 to 6 lines tall.
class ComposerField : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ComposerField(double fontSize, QWidget* parent = nullptr);
  int linesShown() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

   // Whether the keyboard is here or was taken away only by the field's own going (a rebuild).
  bool keeps() const { return keeps_; }

 signals:
  void submitted();
  void keepsChanged();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void fit();
  bool keeps_ = false;
};

class Composer : public QWidget {
  Q_OBJECT
 public:
  Composer(AppState& state, bool phone, std::optional<QString> taskId, QWidget* parent = nullptr);
  ~Composer() override;

  AppState& state() const { return state_; }
  bool phone() const { return phone_; }
  // The selected task, none for a new one (or one no longer on the board).
  AgentTask* task() const;

  ComposerField* field() const { return field_; }
  ContextTray* tray() const { return tray_; }
  SendButton* sendButton() const { return send_; }
  ModelChip* modelChip() const { return model_; }
  QWidget* modeChip() const { return mode_; }
  QWidget* placeChip() const { return place_; }
  QWidget* contextButton() const { return addContext_; }
  bool hot() const { return hot_; }
  // How far the hot highlight has come, 0 to 1.
  double glow() const { return glow_; }
  void setHot(bool hot);
  QString hint() const;
  // The current model: the session's, else the agent's first, else "".
  QString currentModel() const;
  // Whether the task's agent is working on a turn.
  bool busy() const;

  // Sends the message as a new task or to the task; Enter and the send button run it.
  void send();
  // The send button's tap: stops the turn while busy, else sends.
  void sendOrStop();
  // Rebuilds the tray and the controls from the models; the text stays.
  void refresh();
  // Remakes the tray when what it shows changed (the editor's selection moved).
  void followEditor();

  // The chip choosing where new tasks work comes from the board's views; none: no chip.
  using PlaceChipFactory = std::function<QWidget*(AppState& state, QWidget* parent)>;
  static void setPlaceChip(PlaceChipFactory factory);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void openModelMenu();
  QList<ContextItem> offered() const;
  void rebuildTray();
  void rebuildRow();
  QString rowKey() const;
  // The panel builds its views anew as the models change: what is typed, where the caret is
  // and whether the field had the keyboard carry over to the next composer of the same task.
  QString draftKey() const;
  void keepDraft();

  AppState& state_;
  bool phone_;
  std::optional<QString> taskId_;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  ContextTray* tray_ = nullptr;
  ComposerField* field_ = nullptr;
  QWidget* addContext_ = nullptr;
  QWidget* mode_ = nullptr;
  QWidget* place_ = nullptr;
  ModelChip* model_ = nullptr;
  QString rowKey_;  // what the row of controls was made from
  QPointer<QObject> engine_;  // the drafts' key, gone with the window's agents
  SendButton* send_ = nullptr;
  QList<QWidget*> rowWidgets_;
  QList<ContextItem> trayShows_;  // the suggestion and the pending items the tray was made with
  QPointer<QObject> followed_;    // the active editor's controller
  bool hot_ = false;
  double glow_ = 0;  // 0 plain .. 1 hot, animated
  QVariantAnimation glowAnimation_;
};
