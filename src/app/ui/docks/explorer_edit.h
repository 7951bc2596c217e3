#pragma once
// The explorer's inline name field (new file, new folder, rename) with its live check of the
// name, and the explorer's menu of an entry.
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "ui/docks/sidebar.h"
#include "ui/kit/menus.h"

class QLabel;
class QLineEdit;

// Why the typed name cannot be committed, none when it can (an empty name is simply not
// committed). Looks at the folder's listing, hidden entries included.
std::optional<QString> explorerNameCheck(const AppState& app, const ExplorerEdit& edit, const QString& text);

// A file name selected up to its last dot, when that dot is not its first character.
int explorerNameSelectionEnd(const QString& name);

class ExplorerNameField : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors;
    int height = 28;
    double fontSize = 13.5;
    int indent = 0;
    bool folder = false;  // the icon's kind
    QString initial;
    std::function<std::optional<QString>(const QString& text)> validate;
    std::function<void(const QString& text)> onSubmit;
    std::function<void()> onCancel;
  };
  explicit ExplorerNameField(Params params, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  const std::optional<QString>& error() const { return error_; }
  bool finished() const { return finished_; }
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void finish(bool commit);

  Params params_;
  QLineEdit* field_ = nullptr;
  QLabel* message_ = nullptr;
  std::optional<QString> error_;
  bool finished_ = false;
  bool focusAsked_ = false;
};

// What the explorer's menu reaches outside the model.
struct ExplorerMenuActions {
  std::function<void(ExplorerEditKind kind, const QString& dir, const std::optional<FsEntry>& entry)> startEdit;
  std::function<void()> openFile;
  std::function<void()> openFolder;
  std::function<void(const QString& path)> openWindow;
  std::function<void()> onOpened;
  std::function<void(const FsEntry& entry)> remove;
  std::function<void(const QString& text)> copy;
  std::function<void(const QString& path, bool root)> reveal;
  std::function<void()> cloneFromGitHub;
  // Asks first, then discards the changes (of the file or folder `name`).
  std::function<void(const QString& name, const QList<GitChange>& changes)> discard;
  // The window's rows for the entry, before Rename and Delete.
  std::function<std::vector<MenuEntry>(const FsEntry& entry, bool isRoot)> extensionEntries;
};

// The menu of an entry (the root entry for the explorer's free space).
std::vector<MenuEntry> explorerMenuEntries(AppState& app, const FsEntry& entry, bool isRoot,
                                           const ExplorerMenuActions& actions);
