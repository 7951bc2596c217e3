#pragma once
// The editing parts of the agent rules page: one list of rule patterns with its add field,
// and the checks that run after each agent turn with the switch that turns them on. Both only
// edit; what a pattern or a check means is the rules' and the check gate's business.
#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "agents/project_facts.h"
#include "look/colors.h"

class AppState;
class QLabel;
namespace agent_page {
class ElidedText;
}
class QVBoxLayout;
class TarnIconButton;
class TarnSwitch;

// A line field that reports Enter, Esc and a focus lost to a click elsewhere.
class RuleField : public QLineEdit {
  Q_OBJECT
 public:
  explicit RuleField(QWidget* parent = nullptr) : QLineEdit(parent) {}
  std::function<void()> onEnter, onEscape, onLeft;

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
};

class RuleList : public QWidget {
  Q_OBJECT
 public:
  using Change = std::function<void(QString pattern)>;
  RuleList(const TarnColors& colors, QString label, QRgb dotColor, QStringList patterns, Change add,
           Change remove, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  // The page hands the list its patterns anew at each rebuild; the field and its text stay.
  void setPatterns(const QStringList& patterns);
  void setColors(const TarnColors& colors);
  const QStringList& patterns() const { return patterns_; }
  bool editing() const { return editing_; }
  RuleField* field() const { return field_; }
  TarnIconButton* plus() const { return plus_; }
  QString countText() const;
  bool showsNoneYet() const;
  QList<TarnIconButton*> removeButtons() const { return removes_; }

  void start();
  void commit(bool keepOpen = false);

 private:
  void rebuild();
  TarnColors colors_;
  QString label_;
  QRgb dot_;
  QStringList patterns_;
  Change add_, remove_;
  bool editing_ = false;
  QVBoxLayout* body_ = nullptr;
  QWidget* rows_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* none_ = nullptr;
  QWidget* editRow_ = nullptr;
  RuleField* field_ = nullptr;
  TarnIconButton* plus_ = nullptr;
  QList<TarnIconButton*> removes_;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The format, lint and test commands the check gate runs after each turn, prefilled with the
// detected ones, and the switch of the setting that turns the gate on.
class ChecksGroup : public QWidget {
  Q_OBJECT
 public:
  using Changed = std::function<void(QString kind, QString command)>;
  static const QStringList kKinds;  // "format", "lint", "test"

  ChecksGroup(AppState& app, Changed onChanged, QWidget* parent = nullptr);
  // Follows the setting (the switch, the header's text, the fields' enabled state).
  void refresh();
  RuleField* field(const QString& kind) const;
  TarnSwitch* toggle() const { return switch_; }
  QString hintText() const;
  // The rules' command of the kind when they name it (empty included), else the detected one.
  QString currentCommand(const QString& kind) const;
  bool loaded() const { return loaded_; }
  const std::optional<ProjectCommands>& detected() const { return detected_; }

 private:
  QCoro::Task<void> load();
  AppState& app_;
  Changed onChanged_;
  std::optional<ProjectCommands> detected_;
  QList<RuleField*> fields_;
  TarnSwitch* switch_ = nullptr;
  agent_page::ElidedText* hint_ = nullptr;
  bool loaded_ = false;

 protected:
  void paintEvent(QPaintEvent*) override;
};
