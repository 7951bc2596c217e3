#pragma once
// A map that keeps its keys in the order they were first set, with hashed
// lookup: for the maps whose order is read back or written out as it came.
#include <QHash>
#include <QString>
#include <QStringList>
#include <iterator>
#include <list>
#include <utility>

// Keys in insertion order with hashed lookup.
template <typename V>
class InsertionOrderedMap {
 public:
  InsertionOrderedMap() = default;
  // The index points into the list it was built for: a copy builds its own.
  InsertionOrderedMap(const InsertionOrderedMap& other) : entries_(other.entries_) { reindex(); }
  InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      reindex();
    }
    return *this;
  }
  // Moving a std::list keeps its nodes, so the index stays valid.
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;

  bool contains(const QString& k) const { return index_.contains(k); }
  const V* find(const QString& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it.value()->second;
  }
  // Replaces in place, or appends a new key.
  void set(const QString& k, V v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      it.value()->second = std::move(v);
      return;
    }
    entries_.emplace_back(k, std::move(v));
    index_.insert(k, std::prev(entries_.end()));
  }
  bool remove(const QString& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    entries_.erase(it.value());
    index_.erase(it);
    return true;
  }
  int size() const { return int(entries_.size()); }
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }
  QStringList keys() const {
    QStringList out;
    for (const auto& e : entries_) out.append(e.first);
    return out;
  }

 private:
  void reindex() {
    index_.clear();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.insert(it->first, it);
  }
  std::list<std::pair<QString, V>> entries_;
  QHash<QString, typename std::list<std::pair<QString, V>>::iterator> index_;
};
