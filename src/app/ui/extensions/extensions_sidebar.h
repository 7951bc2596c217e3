#pragma once
// The Extensions side view: the built-in and installed extensions, the registry's others and,
// while the user searches, Open VSX's results, in one painted list; a search field that also
// takes a link to install. Rows open the extension's page tab; their menus and buttons install,
// update, enable, disable and uninstall.
#include <QAbstractScrollArea>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "extensions/extension_host.h"
#include "ui/kit/menus.h"
#include "ui/kit/path_picker.h"
#include "workbench/workbench_timer.h"

class AppState;
class EmptyState;
class QLineEdit;
class TarnButton;
class ExtensionList;

// The Open VSX page of a listed extension: its namespace, then the name after the id's first dot.
QUrl openVsxPage(const RegistryEntry& entry);

struct ExtensionsSidebarHooks {
  PathPicker picker;       // the window's file and folder dialog
  TimerFactory timers;     // empty: the model's
};

// One line of the list.
struct ExtensionListRow {
  enum class Kind { label, error, searching, installed, registry, openVsx };
  enum class Trailing { none, status, update, install };
  Kind kind = Kind::label;
  QString text;  // a label's, an error's or the searching line's
  QString id, name, description, subtitle;
  QRgb color = 0;
  std::optional<QString> icon;
  std::optional<PackageFiles> files;
  PackagePtr package;                  // installed rows
  std::optional<RegistryEntry> entry;  // listed rows
  std::optional<RegistryEntry> update; // installed rows with a newer listing
  Trailing trailing = Trailing::none;
  QString status;
  QRgb statusColor = 0;
  bool selected = false;
  bool isExtension() const { return kind == Kind::installed || kind == Kind::registry || kind == Kind::openVsx; }
};

class ExtensionsSidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 400;
  ExtensionsSidebar(AppState& app, ExtensionsSidebarHooks hooks, QWidget* parent = nullptr);
  ~ExtensionsSidebar() override;

  QLineEdit* field() const { return field_; }
  TarnButton* linkButton() const { return linkButton_; }
  EmptyState* emptyState() const { return empty_; }
  ExtensionList* list() const { return list_; }
  QList<QWidget*> headerActions() const { return actions_; }
  const std::vector<ExtensionListRow>& rows() const;
  // The menu entries of a row, as its secondary click shows them.
  std::vector<MenuEntry> menuFor(const ExtensionListRow& row);
  // A row's open action and its trailing button.
  void open(const ExtensionListRow& row);
  void pressTrailing(const ExtensionListRow& row);

 private:
  void rebuild();
  void onQuery();
  void install(std::optional<QString> link);

  AppState& app_;
  ExtensionsSidebarHooks hooks_;
  QLineEdit* field_ = nullptr;
  TarnButton* linkButton_ = nullptr;
  EmptyState* empty_ = nullptr;
  ExtensionList* list_ = nullptr;
  QList<QWidget*> actions_;
  std::unique_ptr<OneShotTimer> debounce_;
  QString pending_;
};

// The painted rows: only those in view are drawn, so a refresh of a thousand entries costs
// what the visible ones cost.
class ExtensionList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kLabelHeight = 30;
  static constexpr int kLineHeight = 22;
  static constexpr int kLongPressMs = 500;  // held this long, a press opens the row's menu
  explicit ExtensionList(ExtensionsSidebar* owner, QWidget* parent = nullptr);
  void setRows(std::vector<ExtensionListRow> rows);
  const std::vector<ExtensionListRow>& rows() const { return rows_; }
  // In viewport coordinates; the trailing button's box inside a row, empty when it has none.
  QRect rowRect(int index) const;
  QRect trailingRect(int index) const;
  int rowAt(QPoint viewportPos) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int heightOf(const ExtensionListRow& row) const;
  void layoutRows();
  ExtensionsSidebar* owner_;
  std::vector<ExtensionListRow> rows_;
  std::vector<int> tops_;
  int total_ = 0;
  int hover_ = -1;
  // The left press a release completes: its row and the event time, for the long press.
  int pressedRow_ = -1;
  quint64 pressedAt_ = 0;
};
