/*
 * Holds windows, dialogs and popups in three separate tables that share one small ordered map.
 * Entries refer to their parent by id only, so the hierarchy is found by searching rows, and
 * removing a parent leaves its children's entries in place. Lookups hand out shared pointers, so
 * an entry found earlier outlives its removal from the table.
 */
#pragma once
// Which views exist and what kind each is, keyed by real view id, in
// registration order.
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "viewloom/utils/value_notifier.h"

namespace viewloom {

// Has no fields, so any two values are equal and a notifier's optional can only differ in being
// set or empty.
struct ViewShellOverrides {
  bool operator==(const ViewShellOverrides&) const = default;
};

// Builds a view's content for its current public id.
using ViewBuilder = std::function<QWidget*(QWidget* parent, qint64 publicId)>;

struct ViewEntryBase {
  ViewBuilder builder;
  std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> shellOverrides =
      std::make_shared<ValueNotifier<std::optional<ViewShellOverrides>>>();
  virtual ~ViewEntryBase() = default;
  // Drops only this entry's share of the notifier; shellOverrides is null afterwards and must not
  // be dereferenced.
  void disposeEntryResources() { shellOverrides.reset(); }
};
struct ViewWindowEntry : ViewEntryBase {
  // Empty for a top-level window.
  std::optional<qint64> parentId;
};
struct ViewDialogEntry : ViewEntryBase {
  qint64 parentId = 0;
  bool isModal = false;
};
struct ViewPopupEntry : ViewEntryBase {
  qint64 parentId = 0;
};

// An insertion-ordered map, small enough that a vector is the right shape.
template <typename E>
class OrderedTable {
 public:
  using Row = std::pair<qint64, std::shared_ptr<E>>;
  // Relies on rows holding non-null entries; a null one would count as absent.
  bool contains(qint64 id) const { return find(id) != nullptr; }
  std::shared_ptr<E> find(qint64 id) const {
    for (const Row& r : rows_)
      if (r.first == id) return r.second;
    return nullptr;
  }
  void put(qint64 id, std::shared_ptr<E> e) {
    for (Row& r : rows_)
      if (r.first == id) {
        // A replaced entry keeps its place: putting 2 again into 1, 2, 3 leaves the order
        // unchanged.
        r.second = std::move(e);
        return;
      }
    rows_.emplace_back(id, std::move(e));
  }
  std::shared_ptr<E> remove(qint64 id) {
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
      if (it->first == id) {
        // Handed back so that the caller can still use the entry once its row is gone.
        auto e = it->second;
        rows_.erase(it);
        return e;
      }
    return nullptr;
  }
  QList<qint64> keys() const {
    QList<qint64> k;
    for (const Row& r : rows_) k.append(r.first);
    return k;
  }
  // A live reference: put and remove can invalidate iterators into it, so loops that change the
  // table should walk keys() instead.
  const std::vector<Row>& rows() const { return rows_; }
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<Row> rows_;
};

class ViewRegistry {
 public:
  OrderedTable<ViewWindowEntry> windows;
  OrderedTable<ViewDialogEntry> dialogs;
  OrderedTable<ViewPopupEntry> popups;

  bool isWindow(qint64 id) const { return windows.contains(id); }
  bool isDialog(qint64 id) const { return dialogs.contains(id); }
  bool isModalDialog(qint64 id) const;
  bool isPopup(qint64 id) const { return popups.contains(id); }
  std::optional<qint64> windowParentId(qint64 id) const;
  QList<qint64> directChildWindowIds(qint64 id) const;
  QList<qint64> directDialogChildIds(qint64 id) const;
  QList<qint64> directPopupChildIds(qint64 id) const;
  QList<qint64> descendantWindowIdsDeepestFirst(qint64 id) const;
  // The window table's keys in registration order, read at each call.
  QList<qint64> windowViewIds() const { return windows.keys(); }
};

}  // namespace viewloom
