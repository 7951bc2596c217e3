#pragma once
// The prompts page: the project's prompt templates and the built-in ones, the blanks a template
// can hold, a new template and the edit of one (a built-in one is copied into the project first).
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include "agents/prompts.h"

class AppState;
class PromptRow;
class QLabel;
class QVBoxLayout;
class TarnButton;

class PromptsPage : public QWidget {
  Q_OBJECT
 public:
  explicit PromptsPage(AppState& app, QWidget* parent = nullptr);

  TarnButton* newButton() const { return new_; }
  const QList<PromptRow*>& rows() const { return rows_; }
  const QList<QLabel*>& blanks() const { return blanks_; }
  QLabel* sentence() const { return sentence_; }

  // Asks for a name and makes a template of it, then opens its file; nothing when cancelled or
  // blank, nor where no file can be kept.
  QCoro::Task<void> newTemplate();
  // Opens a template's file, a built-in one saved into the project first.
  QCoro::Task<void> edit(PromptTemplate prompt);

 private:
  void schedule();
  void refresh();
  // The frame in the scheme's colours.
  void build();

  AppState& app_;
  QVBoxLayout* outer_ = nullptr;
  QWidget* scroll_ = nullptr;
  QString builtFor_;
  bool pending_ = false;
  QString shown_;
  TarnButton* new_ = nullptr;
  QList<QLabel*> blanks_;
  QLabel* sentence_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QList<PromptRow*> rows_;
};
