#pragma once
// Which coding agents this computer has and which one works: the picker button with the active
// agent, the agent bar and the phone header that carry it, the picker that lists the catalogue
// with each agent's state and actions, and the rail the wide layout shows while the agents
// panel is closed. The bar, header and picker are built anew by the panel whenever its models
// notify; the rail follows the engine and the board itself.
#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "ui/kit/buttons.h"

class AgentEngine;
class AppState;
class GlassPanel;
class TarnIconButton;
struct AgentInfo;

// The model the picker button shows beside a connected agent: the selected session's, else the
// active agent's first, else "".
QString currentModel(AgentEngine& engine);
// The second line of the picker button ("Ready", "Not signed in", ...).
QString pickerButtonStatus(AgentEngine& engine, const AgentInfo& agent);
// The monospace second line of a picker row: the start command, version and state, or the
// install plan's command line of an agent that is not installed.
QString pickerRowStatus(const AgentEngine& engine, const AgentInfo& agent);

// "Show agents", with the working and to-review counts when above 0.
QString railTooltip(int working, int toReview);

// An agent's glyph: its mark in a tinted rounded tile, the border highlighted when asked.
class AgentGlyphView : public QWidget {
 public:
  AgentGlyphView(const TarnColors& colors, QString agentId, int size, bool highlighted, QWidget* parent = nullptr);
  const QString& agentId() const { return agentId_; }
  bool highlighted() const { return highlighted_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString agentId_;
  int size_;
  bool highlighted_;
};

// The active agent and its state; a tap opens or closes the picker.
class PickerButton : public KitPressable {
  Q_OBJECT
 public:
  PickerButton(AppState& app, bool large, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  const QString& status() const { return status_; }
  bool connected() const { return connected_; }
  bool acts() const override { return true; }

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& app_;
  TarnColors colors_;
  bool large_;
  QString name_;
  QString status_;
  bool connected_ = false;
};

// The row at the top of the agents panel: the picker button and, at its right, the mode chip.
class AgentBar : public QWidget {
  Q_OBJECT
 public:
  AgentBar(AppState& app, QWidget* parent = nullptr);
  PickerButton* button() const { return button_; }
  // None while no maker is set.
  QWidget* modeChip() const { return modeChip_; }

  // The mode chip belongs to the composer's controls; the window names its maker once.
  using ChipMaker = std::function<QWidget*(AppState& app, QWidget* parent)>;
  static void setModeChipMaker(ChipMaker make);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  PickerButton* button_;
  QWidget* modeChip_ = nullptr;
};

// The compact layout's panel header: the large picker button, "New task" and "Hide".
class PhoneHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;
  PhoneHeader(AppState& app, std::function<void()> hide, QWidget* parent = nullptr);
  PickerButton* button() const { return button_; }
  TarnIconButton* newTaskButton() const { return newTask_; }
  TarnIconButton* hideButton() const { return hide_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  PickerButton* button_;
  TarnIconButton* newTask_;
  TarnIconButton* hide_;
};

class Pill;

// One agent of the picker: tapping it (outside its pills) makes it the active agent.
class PickerRow : public QWidget {
  Q_OBJECT
 public:
  PickerRow(AppState& app, const AgentInfo& agent, QWidget* parent = nullptr);
  const QString& agentId() const { return agentId_; }
  const QString& status() const { return status_; }
  bool connected() const { return connected_; }
  bool checked() const { return checked_; }
  // The row's pills ("Sign in", "Install") and its remove button; empty or null when absent.
  const QList<Pill*>& pills() const { return pills_; }
  TarnIconButton* removeButton() const { return remove_; }
  // The hover row that takes the tap.
  QWidget* tapTarget() const { return row_; }

 private:
  QString agentId_;
  QString status_;
  bool connected_ = false;
  bool checked_ = false;
  QList<Pill*> pills_;
  TarnIconButton* remove_ = nullptr;
  QWidget* row_ = nullptr;
};

// The catalogue with each agent's state, a row that adds another agent, and the launch note.
class AgentPicker : public QWidget {
  Q_OBJECT
 public:
  AgentPicker(AppState& app, QWidget* parent = nullptr);
  const QList<PickerRow*>& rows() const { return rows_; }
  QWidget* otherRow() const { return other_; }
  const QString& note() const { return note_; }
  Pill* settingsPill() const { return settings_; }

 private:
  QList<PickerRow*> rows_;
  QWidget* other_ = nullptr;
  QString note_;
  Pill* settings_ = nullptr;
};

class RailTile;

// The narrow strip in place of the closed agents panel: the active agent, a spinner while
// tasks work and the count of tasks waiting for review. It reads the engine and the board
// only once it shows, so a window that never shows it never makes them.
class AgentRail : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 44;
  AgentRail(AppState& app, std::function<void()> tap, QWidget* parent = nullptr);
  int working() const { return working_; }
  int toReview() const { return toReview_; }
  // Whether the tile shows an agent's glyph (else the robot icon).
  bool showsAgent() const;
  QString agentId() const;
  RailTile* tile() const { return tile_; }
  QSize sizeHint() const override;
  // Reads the engine and the board again.
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void follow();

  AppState& app_;
  RailTile* tile_;
  GlassPanel* glass_;
  bool following_ = false;
  int working_ = 0;
  int toReview_ = 0;
};

// The rail's one tap target.
class RailTile : public KitPressable {
  Q_OBJECT
 public:
  static constexpr int kSide = 34;
  RailTile(const TarnColors& colors, std::function<void()> tap, QWidget* parent = nullptr);
  void set(const TarnColors& colors, std::optional<QString> agentId, int working, int toReview);
  const std::optional<QString>& agentId() const { return agentId_; }
  bool spinning() const { return working_ > 0; }
  int badge() const { return toReview_; }
  bool acts() const override { return true; }
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  TarnColors colors_;
  std::function<void()> tap_;
  std::optional<QString> agentId_;
  int working_ = 0;
  int toReview_ = 0;
  int spin_ = 0;
  int timer_ = 0;
};
