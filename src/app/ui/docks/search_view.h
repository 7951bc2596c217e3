#pragma once
// The search side view: a query with match-case and pattern toggles, and the workspace's hits
// grouped by file. The search and its hits belong to AppState, so every search view of the
// window shows the same results, and they outlive the view.
#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"

class AppState;
class EmptyState;
class QLabel;
class QLineEdit;
class QProgressBar;
class SearchToggle;
class SidebarHeader;

// The hits as drawn: a header line per file (in the order of each file's first hit), then that
// file's hits.
class SearchResultList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  struct Row {
    bool header = false;
    int hit = -1;  // index into AppState::searchHits; for a header, its file's first hit
  };
  SearchResultList(AppState& app, std::function<void()> onOpened, QWidget* parent = nullptr);
  void refresh();
  const std::vector<Row>& rows() const { return rows_; }
  static constexpr int kRowHeight = 22;
  QRect rowRect(int index) const;
  // The text a row shows: the relative path of a header, "{line}: {text}" of a hit.
  QString rowText(int index) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateScrollBar();
  int rowAt(QPoint pos) const;

  AppState& app_;
  std::function<void()> onOpened_;
  std::vector<Row> rows_;
  int hovered_ = -1;
};

class SearchView : public QWidget {
  Q_OBJECT
 public:
  enum class Shows { results, noFolder, noResults, start };

  SearchView(AppState& app, std::function<void()> onOpened, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  SearchToggle* caseToggle() const { return case_; }
  SearchToggle* regexToggle() const { return regex_; }
  Shows shows() const { return shows_; }
  EmptyState* placeholder() const { return placeholder_; }
  QLabel* summary() const { return summary_; }
  QProgressBar* progress() const { return progress_; }
  SearchResultList* results() const { return list_; }
  const std::optional<QString>& lastQuery() const { return lastQuery_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void search();

  AppState& app_;
  std::function<void()> onOpened_;
  SidebarHeader* header_ = nullptr;
  QLineEdit* field_ = nullptr;
  SearchToggle* case_ = nullptr;
  SearchToggle* regex_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* summary_ = nullptr;
  SearchResultList* list_ = nullptr;
  EmptyState* placeholder_ = nullptr;
  Shows shows_ = Shows::start;
  std::optional<QString> placeholderFor_;  // the title the placeholder was built with
  bool caseSensitive_ = false;
  bool regexOn_ = false;
  std::optional<QString> lastQuery_;
  TarnColors colors_;
};
