#pragma once
// The views of the questions on the VS Code bridge: a quick pick and an input
// box floating near the top of the window over a dimmed backdrop, and a
// message as a notice (one button) or a dialog. Each prompt gets exactly one
// answer; dismissing a view answers null.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>

#include "asynckit/async.h"
#include "core/json_writer.h"
#include "extensions/vscode_bridge.h"
#include "look/colors.h"

class AppState;
class QLineEdit;
class QScrollArea;

// Shows the prompt in the window of `context` and answers it. A message with one
// button and no `modal` is a notice that answers null after `noticeWaitMs`
// unless its button came first; this returns at once for it.
QCoro::Task<void> showVsCodePrompt(QWidget* context, AppState& app, std::shared_ptr<VsCodePrompt> prompt,
                                   int noticeWaitMs = 30000);

// The text without icon markers ("$(sync~spin) Indexing" is "Indexing").
QString stripIcons(const QString& text);

// One floating view over the window: the backdrop takes clicks outside the
// panel and Escape, both answering null; the panel sits at the top centre.
class PromptFloat : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTop = 56;
  static constexpr int kSide = 12;
  // None when `context` has no window.
  static PromptFloat* open(QWidget* context, QWidget* panel, const TarnColors& colors);
  // The first close wins.
  void answer(JsonNode value);
  asynckit::SharedCompletion<JsonNode> closed() const { return closed_; }
  QWidget* panel() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  PromptFloat(QWidget* window, QWidget* panel, const TarnColors& colors);
  void place();
  QPointer<QWidget> panel_;
  QPointer<QWidget> focusBefore_;
  TarnColors colors_;
  asynckit::SharedCompletion<JsonNode> closed_;
};

class QuickPickRows;

// The quick pick: a filter field over the shown items, an OK button for a multiple choice.
class VsCodeQuickPickPanel : public QWidget {
  Q_OBJECT
 public:
  VsCodeQuickPickPanel(const TarnColors& colors, std::shared_ptr<VsCodeQuickPick> prompt,
                       QWidget* parent = nullptr);
  // Item indices shown for the filter, in item order.
  QList<int> shown() const;
  int highlight() const;
  const QSet<int>& checked() const { return checked_; }
  QLineEdit* field() const { return field_; }
  QWidget* okButton() const { return ok_; }
  // Accepts as Enter does; taps a shown row as a click does.
  void accept();
  void tapRow(int row);

 signals:
  void chosen(JsonNode value);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void refresh();
  void toggle(int index);
  TarnColors colors_;
  std::shared_ptr<VsCodeQuickPick> prompt_;
  QSet<int> checked_;
  int highlight_ = 0;
  QLineEdit* field_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QuickPickRows* rows_ = nullptr;
  QWidget* ok_ = nullptr;
};

// The input box: its title, one field with the initial text selected, the prompt below.
class VsCodeInputPanel : public QWidget {
  Q_OBJECT
 public:
  VsCodeInputPanel(const TarnColors& colors, std::shared_ptr<VsCodeInputBox> prompt, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }

 signals:
  void chosen(JsonNode value);

 private:
  QLineEdit* field_ = nullptr;
};
