#pragma once
// The files an agent's turn changed, one row each, where each file is accepted or rejected as a
// whole, a decision undone, and the file's diff opened in the review tab.
#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

#include "agents/agent_model.h"
#include "ui/agents/agent_parts.h"

class AppState;
class ElidedText;
class TarnIconButton;

// The review's counts of the file (`counts`), as `git diff --numstat` gives them.
std::pair<int, int> changeCounts(const ProposedFile& file);

// Undoes a file's decision; when the engine refuses, the notice names the file (its last path
// segment). Never throws.
QCoro::Task<void> undoDecision(AppState& state, ProposedFilePtr file);

// One file of the card; a tap outside its buttons opens the review on it.
class ChangeRow : public QWidget {
  Q_OBJECT
 public:
  ChangeRow(AppState& app, ProposedFilePtr file, QWidget* parent = nullptr);
  const ProposedFilePtr& file() const { return file_; }
  ElidedText* path() const { return path_; }
  QLabel* newWord() const { return new_; }
  QLabel* conflictWord() const { return conflict_; }
  QStringList marks() const;
  QLabel* added() const { return added_; }
  QLabel* removed() const { return removed_; }
  // The decision buttons by tooltip ("Reject", "Accept", "Overwrite with the agent's", "Undo").
  TarnIconButton* button(const QString& tooltip) const;
  QStringList buttons() const;
  // "Accepted" or "Rejected"; none while pending.
  QLabel* decisionWord() const { return decision_; }
  // The review tab shows this file.
  bool selected() const { return selected_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& app_;
  ProposedFilePtr file_;
  ElidedText* path_ = nullptr;
  QLabel* new_ = nullptr;
  QLabel* conflict_ = nullptr;
  QLabel* added_ = nullptr;
  QLabel* removed_ = nullptr;
  QLabel* decision_ = nullptr;
  QList<TarnIconButton*> buttons_;
  bool selected_ = false;
  QRgb fill_ = 0;
};

class ChangeCard : public Card {
  Q_OBJECT
 public:
  ChangeCard(AppState& app, std::shared_ptr<AgentChangeSet> changes, QWidget* parent = nullptr);
  // "1 file", "3 files".
  QString countText() const;
  QList<ChangeRow*> rows() const { return rows_; }

 private:
  QLabel* count_ = nullptr;
  QList<ChangeRow*> rows_;
};
