#pragma once
// The project map page: the modules the project map found, with what uses what and where the
// tests are, the switch that gives the map to agents, and the detail of one module. Also the
// small painted pieces the project map, project check and agent rules pages share.
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "agents/project_map.h"
#include "look/colors.h"
#include "look/file_icons.h"

class AppState;
class Pill;
class TarnButton;
class TarnSpinner;
class TarnSwitch;
struct AgentTask;

namespace agent_page {

// One line of text, never rich, cut with an ellipsis where it does not fit.
class ElidedText : public QWidget {
  Q_OBJECT
 public:
  ElidedText(QString text, QFont font, QRgb color, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QRgb color() const { return color_; }
  void setText(const QString& text);
  QString shown() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  QRgb color_;
};

// The pages' progress ring while a map or check is made: 22 px in `color`.
TarnSpinner* pageSpinner(QRgb color, QWidget* parent = nullptr);

// A plain-text label in the given font and colour.
QLabel* text(const QString& text, const QFont& font, QRgb color, QWidget* parent = nullptr,
             bool wrap = false);
// "1 file", "2 files": the count, a blank and the word in the singular for one.
QString counted(qsizetype n, const QString& one, const QString& many);
// The open workspace's name: the folder's last segment, the scratch workspace's name, or
// nothing without a workspace.
QString workspaceName(const AppState& app);
// Makes the card the board's selected one and shows the agents panel.
void showOnBoard(AppState& app, AgentTask& task);
// A scroll area without a frame, its widget resized to its width.
QScrollArea* column(QWidget* content, QWidget* parent = nullptr);

}  // namespace agent_page

// The module that the map shows at first, or the one of `selected` while it names one: of the
// modules without tests that others use, the one most used; else the first that is not the
// top level; else the first; none without modules.
const MapModule* pickModule(const ProjectMapData& data, const std::optional<QString>& selected);

// One module in the map's list: its name, file count and test count.
class ModuleTile : public QWidget {
  Q_OBJECT
 public:
  ModuleTile(AppState& app, const MapModule& module, bool selected, std::function<void()> onTap,
             QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  const QString& path() const { return path_; }
  QString nameText() const;
  QString filesText() const;
  QString testsText() const;
  QRgb testsColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  TarnColors colors_;
  QString path_;
  bool selected_;
  std::function<void()> onTap_;
  QLabel* tests_ = nullptr;
  QRgb testsColor_ = 0;
  qsizetype filesCount_ = 0;
};

// One file path of a module, opened on a tap.
class FileLine : public QWidget {
  Q_OBJECT
 public:
  FileLine(AppState& app, QString path, MaterialGlyph icon, QWidget* parent = nullptr);
  const QString& path() const { return path_; }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& app_;
  QString path_;
  TarnColors colors_;
  bool hovered_ = false;
};

// The selected module: what uses it and what it uses, its tests and safety net, its entry
// points, files and tests.
class ModuleDetail : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFilesShown = 40;
  static constexpr int kTestsShown = 20;

  ModuleDetail(AppState& app, const MapModule& module, std::function<void(QString)> onSelect,
               QWidget* parent = nullptr);
  QString heading() const { return heading_; }
  const QString& modulePath() const { return path_; }
  QString testSentence() const { return testSentence_; }
  // The box's button: "Open task", "Create task: add a safety net", or none.
  Pill* testAction() const { return testAction_; }
  bool testBoxGreen() const { return testsGreen_; }
  QList<FileLine*> fileLines() const;
  QString moreText() const { return more_ ? more_->text() : QString(); }

  // The open safety-net card of the module: the last card not in Done whose after-accept
  // markers name the module's net.
  static AgentTask* openNetTask(AppState& app, const QString& modulePath);

 private:
  QWidget* links(const TarnColors& colors, const QString& title, const QStringList& paths);
  QString path_;
  QString heading_;
  QString testSentence_;
  Pill* testAction_ = nullptr;
  bool testsGreen_ = false;
  QLabel* more_ = nullptr;
  std::function<void(QString)> onSelect_;
};

class ProjectMapPage : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectMapPage(AppState& app, QWidget* parent = nullptr);
  QString titleText() const;
  TarnButton* refreshButton() const { return refresh_; }
  TarnSwitch* giveSwitch() const { return give_; }
  // The body below the heading as built last: a spinner, the empty state or the modules.
  QWidget* body() const { return body_; }
  QList<ModuleTile*> tiles() const;
  ModuleDetail* detail() const { return detail_; }
  void select(const QString& path);

 private:
  void buildHeading();
  void rebuild();
  QString boardKey() const;
  void refreshMap();
  AppState& app_;
  TarnColors colors_;
  QWidget* heading_ = nullptr;
  QString boardKey_;
  std::optional<QString> selected_;
  agent_page::ElidedText* title_ = nullptr;
  TarnSwitch* give_ = nullptr;
  TarnButton* refresh_ = nullptr;
  QWidget* body_ = nullptr;
  ModuleDetail* detail_ = nullptr;
  QPointer<QWidget> tileList_;
  QTimer rebuildSoon_;
};
