#pragma once
// The find-and-replace strip over a file editor: it searches the tab's document as text or as
// an ECMAScript pattern, shows which match of how many is current, moves between matches and
// replaces them. The matches go to the document's controller, which paints them.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "editor/editing_value.h"
#include "look/colors.h"

class CodeController;
class FileTab;
class QLabel;
class QLineEdit;
class SearchToggle;
class TarnIconButton;

class FindBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  // The list stops past this many matches (so it holds one more); Replace all has no cap.
  static constexpr qsizetype kMatchCap = 5000;

  FindBar(FileTab& tab, const TarnColors& colors, std::function<void()> onClose,
          std::function<void(int line)> onReveal, QWidget* parent = nullptr);
  ~FindBar() override;

  QLineEdit* queryField() const { return query_; }
  QLineEdit* replaceField() const { return replacement_; }
  const QList<TextRange>& matches() const { return matches_; }
  int current() const { return current_; }
  QString countText() const;
  bool matchCase() const { return matchCase_; }
  bool regex() const { return regex_; }
  bool showReplace() const { return showReplace_; }

  void setMatchCase(bool on);
  void setRegex(bool on);
  void setShowReplace(bool on);
  void next() { go(+1); }
  void previous() { go(-1); }
  void replaceOne();
  void replaceAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void recount();
  // The list was counted on an older text: edits made in the editor since moved or removed
  // what it holds, so it is counted again before it is used.
  void recountIfStale();
  void go(int step);
  void publish();
  bool handleKey(QKeyEvent* event, bool inReplaceField);

  QPointer<CodeController> controller_;
  TarnColors colors_;
  std::function<void()> onClose_;
  std::function<void(int)> onReveal_;
  QLineEdit* query_ = nullptr;
  QLineEdit* replacement_ = nullptr;
  QLabel* count_ = nullptr;
  SearchToggle* caseToggle_ = nullptr;
  SearchToggle* regexToggle_ = nullptr;
  TarnIconButton* replaceToggle_ = nullptr;
  QWidget* replaceRow_ = nullptr;
  bool matchCase_ = false;
  bool regex_ = false;
  bool showReplace_ = false;
  QList<TextRange> matches_;
  int current_ = -1;
  quint64 countedRevision_ = 0;
  bool focused_ = false;
};
