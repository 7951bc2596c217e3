/*
 * Checks a notifier that maps another notifier's value: a changed source value is mapped and
 * announced once, an equal one is not, and disposal cuts the link at once but deletes the object
 * later.
 */
#include "viewloom/utils/mapped_value_notifier.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include "viewloom/impl/modal_state_service.h"

using namespace viewloom;

namespace {

TEST(MappedValueNotifier, FollowsItsSourceUntilDisposed) {
  ModalStateService modal;
  ValueNotifier<DialogList>* source = modal.getNotifier(3);
  EXPECT_EQ(modal.getNotifier(3), source) << "one list per window";
  auto* mapped = new MappedValueNotifier<DialogList, DialogList>(source, [](const DialogList& l) {
    DialogList out;
    for (const DialogRecord& r : l) out.append(DialogRecord{r.id + 1, r.isModal});
    return out;
  });
  int changes = 0;
  QObject::connect(mapped, &ValueNotifierBase::changed, [&] { ++changes; });
  // The mapping adds 1 to the id, so 4 arrives as 5.
  source->setValue({DialogRecord{4, true}});
  EXPECT_EQ(mapped->value(), (DialogList{DialogRecord{5, true}}));
  source->setValue({DialogRecord{4, true}});
  EXPECT_EQ(changes, 1) << "an equal value notifies nothing";
  QPointer<QObject> alive(mapped);
  mapped->dispose();
  source->setValue({});
  EXPECT_EQ(changes, 1) << "a disposed value no longer follows";
  // The test body does not return to an event loop here, so the deferred deletion must be
  // delivered by hand before the pointer reads null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  modal.disposeView(3);
  EXPECT_FALSE(modal.has(3));
}

}  // namespace
