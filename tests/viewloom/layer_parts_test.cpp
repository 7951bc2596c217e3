/*
 * Tests four small parts of the layer without the native library: the log's check of window ids, a
 * notifier that maps another one's values, the closing of a window's message channels, and the
 * search for the view a widget belongs to. Each test builds its own objects, except that the log
 * is a single instance for the process and has to be put back at the end.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "support/event_loop.h"
#include "viewloom/impl/modal_state_service.h"
#include "viewloom/impl/window_communicator_impl.h"
#include "viewloom/log/vlm_log.h"
#include "viewloom/utils/mapped_value_notifier.h"
#include "viewloom/view_scope.h"

using namespace viewloom;

namespace {

TEST(VlmLog, IdsAreCheckedBeforeTheyAreLogged) {
  struct Record {
    QString level, message;
  };
  QList<Record> records;
  VlmLog& log = VlmLog::instance();
  log.configure(LogParams{true});
  log.setSink([&](const QString& level, const QString&, const QString& message, const QVariantMap&) {
    records << Record{level, message};
  });
  struct Row {
    qint64 realId;
    std::optional<qint64> publicId;
    const char* level;
    const char* message;
  };
  // The message names each id that is wrong. A real id of -2 with a valid public id is instead
  // taken as the error code of a failed native creation, and an absent public id is not checked at
  // all.
  const Row rows[] = {
      {4, 2, "I", "opened"},
      {-3, 0, "E", "opened: invalid view id (realId, publicId; public ids must be >= 1)"},
      {5, 0, "E", "opened: invalid view id (publicId; public ids must be >= 1)"},
      {-2, 3, "E", "opened: native create returned error code"},
      {-3, std::nullopt, "E", "opened: invalid view id (realId; public ids must be >= 1)"},
  };
  for (const Row& r : rows) {
    records.clear();
    log.ids("create", "opened", r.realId, r.publicId);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, QString::fromLatin1(r.level)) << r.message;
    EXPECT_EQ(records[0].message, QString::fromLatin1(r.message));
  }
  log.configure(LogParams{false});
  records.clear();
  log.ids("create", "opened", 4, 2);
  EXPECT_TRUE(records.isEmpty()) << "off writes nothing";
  // The sink writes to a local list by reference, so it has to be removed before the test returns;
  // the log outlives it.
  log.setSink({});
}

TEST(MappedValueNotifier, FollowsItsSourceUntilDisposed) {
  ModalStateService modal;
  ValueNotifier<DialogList>* source = modal.getNotifier(3);
  EXPECT_EQ(modal.getNotifier(3), source) << "one list per window";
  // The mapping adds 1 to the id, so 4 in the source must read as 5 here; a notifier that merely
  // passed the list on would fail.
  auto* mapped = new MappedValueNotifier<DialogList, DialogList>(source, [](const DialogList& l) {
    DialogList out;
    for (const DialogRecord& r : l) out.append(DialogRecord{r.id + 1, r.isModal});
    return out;
  });
  int changes = 0;
  QObject::connect(mapped, &ValueNotifierBase::changed, [&] { ++changes; });
  source->setValue({DialogRecord{4, true}});
  EXPECT_EQ(mapped->value(), (DialogList{DialogRecord{5, true}}));
  source->setValue({DialogRecord{4, true}});
  EXPECT_EQ(changes, 1) << "an equal value notifies nothing";
  QPointer<QObject> alive(mapped);
  mapped->dispose();
  source->setValue({});
  EXPECT_EQ(changes, 1) << "a disposed value no longer follows";
  // The disposed notifier is deleted through a posted event, and no event loop runs here to
  // deliver it, so it is sent by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  modal.disposeView(3);
  EXPECT_FALSE(modal.has(3));
}

TEST(WindowCommunicator, DisposingAWindowClosesItsChannels) {
  WindowCommunicatorImpl c;
  testing_support::run(c.disposeViewByShiftedId(2));
  EXPECT_TRUE(c.ownChannels.isEmpty() && c.linkedChannels.isEmpty()) << "nothing to close is fine";
  auto own = std::make_shared<WindowMessageChannel>();
  auto linked = std::make_shared<WindowMessageChannel>();
  auto other = std::make_shared<WindowMessageChannel>();
  c.ownChannels.insert(2, own);
  c.ownChannels.insert(3, other);
  // Window 2 owns one channel and is linked to window 3 through another. Disposing of window 2
  // must close both, but leave open the channel that window 3 owns.
  c.linkedChannels[2].insert(3, linked);
  testing_support::run(c.disposeViewByShiftedId(2));
  EXPECT_TRUE(own->isClosed());
  EXPECT_TRUE(linked->isClosed());
  EXPECT_FALSE(other->isClosed());
  EXPECT_FALSE(c.ownChannels.contains(2));
  EXPECT_FALSE(c.linkedChannels.contains(2));
}

TEST(ViewScope, FindsTheNearestViewOfAWidget) {
  QWidget host;
  auto* inner = new QWidget(&host);
  auto* deeper = new QWidget(inner);
  QWidget outside;
  // Only the topmost widget carries the id, so the search from deeper has to climb two parents. A
  // widget outside any view gives no value from maybeOf and an exception from of.
  ViewScope::attach(&host, 7);
  EXPECT_EQ(ViewScope::of(deeper).realId, 7);
  EXPECT_FALSE(ViewScope::maybeOf(&outside).has_value());
  EXPECT_THROW(ViewScope::of(&outside), std::logic_error);
}

}  // namespace
