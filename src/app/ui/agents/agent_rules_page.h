#pragma once
// The agent rules page: the project's one set of rules for every agent (commands that run
// without asking, always ask or never run; files hidden from agents or read only; the checks
// after each turn), each change applied to the engine and saved to .velmora/agents.json at
// once, and the same rules proposed to the agent tools' own project settings.
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"

class AppState;
namespace agent_page {
class ElidedText;
}
class ChecksGroup;
class Pill;
class QLabel;
class RuleList;

// The rule lists of a group, side by side when each gets at least 260 pixels, else stacked.
class RuleColumns : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinListWidth = 260;
  static constexpr int kGap = 10;
  explicit RuleColumns(QList<RuleList*> lists, QWidget* parent = nullptr);
  bool sideBySide() const { return sideBySide(width()); }
  bool sideBySide(int width) const { return width >= kMinListWidth * int(lists_.size()); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int place(int width, bool move) const;
  QList<RuleList*> lists_;
};

class RuleGroup : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPadding = 14;
  struct List {
    QString title;
    QStringList patterns;
    QRgb color;
  };
  using Action = std::function<void(int index, QString pattern)>;
  RuleGroup(const TarnColors& colors, MaterialGlyph icon, QString title, QString hint,
            const std::vector<List>& lists, Action add, Action remove, QWidget* parent = nullptr);
  // New patterns for the lists, in the same order; open add fields stay.
  void setPatterns(const std::vector<QStringList>& patterns);
  QList<RuleList*> lists() const { return lists_; }
  RuleColumns* columns() const { return columns_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QList<RuleList*> lists_;
  RuleColumns* columns_ = nullptr;
};

// The lists of the rules as the page edits them.
struct EditedRules {
  QStringList allow, ask, deny, hidden, readOnly;
  QList<std::pair<QString, QString>> checks;
};

class AgentRulesPage : public QWidget {
  Q_OBJECT
 public:
  explicit AgentRulesPage(AppState& app, QWidget* parent = nullptr);
  QString titleText() const;
  QString introText() const;
  RuleGroup* commands() const { return commands_; }
  RuleGroup* files() const { return files_; }
  ChecksGroup* checks() const { return checks_; }
  Pill* writeToClis() const { return write_; }
  // "Trust this file" while the project's rules file waits for the user's yes.
  Pill* trust() const { return trust_; }
  // Runs the change on the engine's rules, tells the engine's listeners, and saves the file.
  QCoro::Task<void> edit(std::function<void(EditedRules&)> change);

 private:
  void build();
  void refresh();
  AppState& app_;
  TarnColors colors_;
  bool shownUnconfirmed_ = false;
  QScrollArea* scroll_ = nullptr;
  agent_page::ElidedText* title_ = nullptr;
  QLabel* intro_ = nullptr;
  QWidget* trustRow_ = nullptr;
  Pill* trust_ = nullptr;
  RuleGroup* commands_ = nullptr;
  RuleGroup* files_ = nullptr;
  ChecksGroup* checks_ = nullptr;
  Pill* write_ = nullptr;
};
