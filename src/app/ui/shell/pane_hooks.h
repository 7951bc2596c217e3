#pragma once
// The window's answers to its pane trees: for every kind of item (the views,
// terminal sessions, file tabs and the other pages) what its tab shows, the
// view that fills its pane, its header buttons and how it closes, with the
// save prompt of a changed file. One per window, shared by all its trees.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "ui/docks/pane_host.h"
#include "ui/kit/illustrations.h"
#include "ui/kit/menus.h"
#include "ui/shell/item_menus.h"

class AppState;
class CodeEditor;
class FileTab;
class FindBar;
class QKeyEvent;
class TerminalSession;
class WorkbenchHost;

struct PaneHookOptions {
  // The bodies of "view:" items the screen makes (the side bar, the terminal
  // panel...); none or a null answer: the built-in one (the logs) or a
  // placeholder with the view's name.
  std::function<QWidget*(const QString& viewId, QWidget* parent)> views = nullptr;
  // Header buttons of "view:" items the screen makes; an empty answer: the built-in ones.
  std::function<QList<QWidget*>(const QString& viewId)> viewActions = nullptr;
  // Opens an item's context menu at a global position.
  std::function<void(const QString& item, QPoint globalPosition)> tabMenu = nullptr;
  // The file and language rows of a file editor's context menu.
  std::function<std::vector<MenuEntry>(FileTab& tab)> editorMenu = nullptr;
  // Keys a terminal hands to the window first; true when taken.
  std::function<bool(QKeyEvent* event)> terminalKey = nullptr;
  // Where dialogs go when the item is not on screen: the main window's content.
  std::function<QWidget*()> mainContext = nullptr;
  // Whether the find bar shows over the active file tab, and what closing it does.
  std::function<bool()> findOpen = nullptr;
  std::function<void()> closeFind = nullptr;
};

class PaneHooks : public QObject {
  Q_OBJECT
 public:
  PaneHooks(AppState& app, WorkbenchHost& host, PaneHookOptions options = {}, QObject* parent = nullptr);
  ~PaneHooks() override;

  // The record every tree of the window is given.
  PaneHost& paneHost() { return paneHost_; }

  bool exists(const QString& item) const;
  PaneTabInfo info(const QString& item, const QHash<QString, int>* fileTitles = nullptr) const;
  QWidget* body(const QString& item, const PaneGroupPtr& group);
  QList<QWidget*> actions(const QString& item);
  QWidget* emptyEditor();
  void closeItem(const QString& item);
  // Closes the tab at an index of the model's tabs; a changed file asks first
  // whether to save, discard or keep it.
  QCoro::Task<void> closeTab(int index);
  // The views that draw the pane title in their own header.
  static bool ownHeader(const QString& item);
  // Where dialogs about an item open: the window that shows it.
  QWidget* contextFor(const QString& item) const;
  // The editor of an open file's item ("file:" + path), none before it is shown.
  CodeEditor* editorFor(const QString& item) const;
  // The find bar over that file's editor, none while it is hidden.
  FindBar* findBarFor(const QString& item) const;
  // Gives each editor the look the settings and the window's width ask for.
  void refreshEditors();

 private:
  QWidget* makeBody(const QString& item, const PaneGroupPtr& group);
  QWidget* fileEditor(FileTab& tab);
  QWidget* terminalBody(const std::shared_ptr<TerminalSession>& session);
  QWidget* viewBody(const QString& item);
  QWidget* placeholder(const QString& title, Spot spot);
  // The extensions' "editor/title" entries over a file tab, by group.
  QList<ResourceMenuItem> titleItems(const FileTab& file) const;
  void refreshFindBar(const QString& item);

  AppState& app_;
  WorkbenchHost& host_;
  PaneHookOptions options_;
  PaneHost paneHost_;
  QHash<QString, QPointer<CodeEditor>> editors_;
};
