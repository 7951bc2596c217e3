#pragma once
// The card of a question an agent put to the person: choices per question, an answer of the
// person's own, or a skip; the answer completes the agent's waiting call.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "agents/agent_model.h"
#include "look/colors.h"
#include "ui/kit/buttons.h"

class AppState;
class Pill;
class QLineEdit;

// One option of a question: a check box (multiple choice) or a radio mark, the label and the
// description; a tap anywhere on the row runs the action.
class AskChoice : public KitPressable {
  Q_OBJECT
 public:
  AskChoice(const TarnColors& colors, AskOption option, bool multiSelect, bool picked, std::function<void()> tap,
            QWidget* parent = nullptr);
  const AskOption& option() const { return option_; }
  bool picked() const { return picked_; }
  // The card marks its rows in place as picks change, so its fields keep focus and caret.
  void setPicked(bool picked);
  bool multiSelect() const { return multiSelect_; }
  // The selection mark's glyph name and colour.
  QString iconName() const;
  QRgb iconColor() const;
  QRgb fillColor() const;
  QRgb borderColor() const;
  bool acts() const override { return bool(tap_); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  QStringList descriptionLines(int width) const;
  TarnColors colors_;
  AskOption option_;
  bool multiSelect_;
  bool picked_;
  std::function<void()> tap_;
};

class QuestionCard : public QWidget {
  Q_OBJECT
 public:
  QuestionCard(AppState& state, std::shared_ptr<AgentQuestion> item, QWidget* parent = nullptr);

  bool answered() const { return item_->answer.has_value(); }
  // The labels picked for question i, in the order they were picked, then the typed answer.
  QStringList answerOf(int i) const;
  bool complete() const;
  const QList<QStringList>& picked() const { return picked_; }
  QLineEdit* ownField(int i) const { return own_.value(i); }
  QList<AskChoice*> choices(int i) const { return choices_.value(i); }
  Pill* sendPill() const { return send_; }
  Pill* skipPill() const { return skip_; }
  QString title() const;

  void pick(int i, const QString& label);
  void send();
  void skip();

 private:
  void build();
  void rebuild();
  void ownTyped(int i, const QString& text);
  void markPicks(int i);
  void updateSend();
  void keepDraft();
  QString agentName() const;

  AppState& state_;
  std::shared_ptr<AgentQuestion> item_;
  QList<QStringList> picked_;
  QList<QLineEdit*> own_;
  QList<QList<AskChoice*>> choices_;
  QWidget* body_ = nullptr;
  Pill* send_ = nullptr;
  Pill* skip_ = nullptr;
};
