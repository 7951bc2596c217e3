#pragma once
// The entries of an agent conversation: the user's turn, a step, the working line, a command
// with its output and a permission request; and the small pieces the cards share (an agent's
// mark, the progress ring). Each view reads its item once, when it is built: the panel builds
// it again when the engine notifies.
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "agents/agent_model.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/agents/agent_parts.h"

class AppState;
class QVariantAnimation;

// Outside text as it is shown: the characters that reorder what follows them (bidi embeddings,
// overrides and isolates, and the direction marks) become visible codes such as "[U+202E]", so
// an agent cannot make "evil\u202Etxt.exe" read as a text file.
QString shownText(const QString& text);

// A Material glyph by name and code point, for the icons the cards draw.
MaterialGlyph cardGlyph(const char* name, char32_t codePoint);

// Outside text on one line, cut with an ellipsis where the width runs out; text() keeps all
// of it. Never rich text.
class ElidedText : public QLabel {
  Q_OBJECT

 public:
  ElidedText(const QString& text, const QFont& font, QRgb color, QWidget* parent = nullptr);
  QRgb color() const { return color_; }
  void setColor(QRgb color);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRgb color_;
};

// A plain-text label in a font and colour; `wrap` lets it break lines.
QLabel* cardText(const QString& text, const QFont& font, QRgb color, bool wrap, QWidget* parent = nullptr);

// A small progress ring in one colour: still and 70 % full, or spinning while something runs
// and the ring shows.
class CardRing : public QWidget {
  Q_OBJECT

 public:
  CardRing(QRgb color, int diameter, bool spinning, QWidget* parent = nullptr);
  bool spinning() const { return spin_ != nullptr; }
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QRgb color_;
  int diameter_;
  QVariantAnimation* spin_ = nullptr;
  double angle_ = 0;
};

// One context label of a user turn: its file icon and the label, not tappable.
class FileChip : public QWidget {
  Q_OBJECT
 public:
  FileChip(const TarnColors& colors, QString label, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString label_;
};

// The user's message in a tinted bubble, with its context labels as chips below and, given a
// save action, a button that saves it as a prompt template.
class UserBubble : public QWidget {
  Q_OBJECT
 public:
  UserBubble(std::shared_ptr<UserTurn> turn, const TarnColors& colors, std::function<void()> save,
             QWidget* parent = nullptr);
  QLabel* message() const { return message_; }
  QList<FileChip*> chips() const;
  // None without a save action.
  QWidget* saveButton() const { return save_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QLabel* message_ = nullptr;
  QWidget* save_ = nullptr;
};

// One line of the agent's work: its icon and text.
class Step : public QWidget {
  Q_OBJECT
 public:
  Step(std::shared_ptr<AgentStep> step, const TarnColors& colors, QWidget* parent = nullptr);
  QLabel* text() const { return text_; }

 private:
  QLabel* text_;
};

// The line under a busy session's newest entry.
class Working : public QWidget {
  Q_OBJECT
 public:
  Working(const TarnColors& colors, QString status, QWidget* parent = nullptr);
  QLabel* status() const { return status_; }

 private:
  QLabel* status_;
};

// A command's output: every line, one text line each, painted as one view; only the lines in
// the painted area are drawn, so a run that printed 100,000 lines costs what shows.
class CommandOutput : public QWidget {
  Q_OBJECT
 public:
  CommandOutput(const TarnColors& colors, QStringList lines, QWidget* parent = nullptr);
  const QStringList& lines() const { return lines_; }
  double lineHeight() const { return lineHeight_; }
  // The colour of one line: "ok " at its start (blanks aside) is green, a line that holds
  // "passed" the normal text, any other dim.
  static QRgb colorOf(const TarnColors& colors, const QString& line);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  // The lines painted by the last paint, first and count.
  std::pair<qsizetype, qsizetype> lastPainted() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TarnColors colors_;
  QStringList lines_;
  QFont font_;
  double lineHeight_;
  double charWidth_;
  std::pair<qsizetype, qsizetype> painted_{0, 0};
};

// A command the agent ran: its line, its state and its output.
class CommandCard : public Card {
  Q_OBJECT
 public:
  CommandCard(AppState& app, std::shared_ptr<AgentCommand> command, QWidget* parent = nullptr);
  QLabel* commandLine() const { return line_; }
  // "Passed", "Exit <code>", or empty while the command runs.
  QString statusText() const;
  QRgb statusColor() const { return statusColor_; }
  CardRing* spinner() const { return spinner_; }
  // None while the command runs.
  CommandOutput* output() const { return output_; }

 private:
  QLabel* line_ = nullptr;
  QLabel* status_ = nullptr;
  QRgb statusColor_ = 0;
  CardRing* spinner_ = nullptr;
  CommandOutput* output_ = nullptr;
};

// What the agent asks leave for, with the three answers, or the answer once given.
class PermissionCard : public Card {
  Q_OBJECT
 public:
  PermissionCard(AppState& app, std::shared_ptr<AgentPermission> permission, QWidget* parent = nullptr);
  // The agent's name and the phrase of the request's kind.
  QString titleText() const;
  // The code point of the title's icon.
  char32_t titleIcon() const { return icon_; }
  QString detailText() const;
  // None when the request gives no reason.
  QLabel* reason() const { return reason_; }
  // The pills while unanswered, in their order ("Deny", "Always allow", "Allow once").
  QList<Pill*> pills() const;
  // "Allowed" or "Denied" once answered; none before.
  QLabel* answerWord() const { return answer_; }

  // Who asks: the agent of the first session whose transcript holds the item, else the active one.
  static QString agentName(AppState& app, const AgentPermission& permission);
  static std::pair<char32_t, QString> kindPhrase(const AgentPermission& permission);
  static QString detail(AppState& app, const AgentPermission& permission);

 private:
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* reason_ = nullptr;
  QLabel* answer_ = nullptr;
  QWidget* pills_ = nullptr;
  char32_t icon_ = 0;
};
