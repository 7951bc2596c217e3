#pragma once
// For each window, the list of its child dialogs (real id, modal flag).
#include <QHash>
#include <QList>
#include <memory>

#include "viewloom/utils/value_notifier.h"

namespace viewloom {

struct DialogRecord {
  qint64 id = 0;
  bool isModal = false;
  bool operator==(const DialogRecord&) const = default;
};
using DialogList = QList<DialogRecord>;

class ModalStateService {
 public:
  ValueNotifier<DialogList>* getNotifier(qint64 realWindowId);
  void disposeView(qint64 realWindowId);
  bool has(qint64 realWindowId) const { return lists_.contains(realWindowId); }

 private:
  QHash<qint64, std::shared_ptr<ValueNotifier<DialogList>>> lists_;
};

}  // namespace viewloom
