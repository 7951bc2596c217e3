/*
 * Opens modal dialogs over a host window, drives them with synthetic clicks and keys, and checks
 * the answer each one gives as well as its size, padding, focus and colours. A test hands
 * showTarnDialog a builder, the builder receives the route and returns the page, and the optional
 * answer comes back through Running. Most tests find the open dialog through the topmost route of
 * the host, then dismiss it and take its result before going on. The later tests need no route:
 * they check the footer layout, text styles, surface fill, blur and the accessible role of the
 * title directly.
 */
#include "ui/kit/dialog_frame.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "dialog_test_support.h"
#include "kit_test_support.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/panels.h"
#include "ui/kit/surface.h"

using namespace kit_test;

namespace {

// A widget of a fixed height that stands for a body.
QWidget* block(int h, int w = 300) {
  auto* b = new QWidget;
  // A fixed size sets both the minimum and the maximum, so no layout can squeeze the block: a 2000
  // high body really is too tall for the window.
  b->setFixedSize(w, h);
  return b;
}

class DialogTest : public ::testing::Test {
 public:
  void SetUp() override { loadFontsOnce(); }

  // A dialog whose action pops 7.
  Running<std::optional<int>> open(TarnDialog::Params extra = {}) {
    // The parameters are captured by value, so the builder does not depend on the argument of
    // open(). The inner copy is needed because a captured value is const here, and the defaults
    // are filled in only where the test left a gap.
    DialogBuilder builder = [extra](DialogRoute* route) -> QWidget* {
      TarnDialog::Params p = extra;
      if (p.title.isEmpty()) p.title = "Rename";
      if (!p.body) p.body = new QLabel("Body text");
      if (p.actions.empty()) {
        // QPointer turns null once the route is destroyed, so a late click on the button does
        // nothing instead of reaching a dead route.
        QPointer<DialogRoute> guard(route);
        p.actions = {new TarnButton({.colors = p.colors, .label = "Seven", .onPressed = [guard] {
                                       if (guard) guard->pop(7);
                                     }})};
      }
      return new TarnDialog(p);
    };
    return Running<std::optional<int>>(showTarnDialog<int>(&host, builder, nightScheme()));
  }
  // Gives null when no route is open or when the page is not a TarnDialog. Most tests use the
  // result unchecked, so call it only while a dialog is up.
  TarnDialog* dialog() {
    DialogRoute* r = topRoute(&host);
    return r ? qobject_cast<TarnDialog*>(r->page()) : nullptr;
  }
  Host host;
};

TEST_F(DialogTest, BarrierEscapeAndCloseButtonAnswerNoneTheActionAnswersItsValue) {
  struct Case {
    const char* what;
    std::function<void(DialogTest*)> act;
    std::optional<int> answer;
  };
  // The table's lambdas capture nothing and reach the host through the fixture pointer. The
  // barrier click at (5, 5) lands in the corner of the route, clear of the centred page.
  const std::vector<Case> cases = {
      {"barrier",
       [](DialogTest* t) { QTest::mouseClick(topRoute(&t->host), Qt::LeftButton, {}, QPoint(5, 5)); },
       std::nullopt},
      {"escape", [](DialogTest*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
       std::nullopt},
      {"close button", [](DialogTest* t) { QTest::mouseClick(t->dialog()->closeButton(), Qt::LeftButton); },
       std::nullopt},
      {"action",
       [](DialogTest* t) {
         // findChild returns the first match in the tree, so this case relies on the action being
         // the first TarnButton inside the dialog.
         auto* b = t->dialog()->findChild<TarnButton*>();
         QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
       },
       7},
  };
  for (const Case& c : cases) {
    auto running = open();
    DialogRoute* r = topRoute(&host);
    ASSERT_NE(r, nullptr) << c.what;
    waitShown(r);
    c.act(this);
    EXPECT_EQ(running.result(), c.answer) << c.what;
    // Deferred deletes normally wait for the event loop. Flushing them here lets a route that is
    // scheduled for deletion disappear before the check that none is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(topRoute(&host), nullptr) << c.what;
  }
}

TEST_F(DialogTest, ClickInsideTheDialogDoesNotDismissIt) {
  auto running = open();
  DialogRoute* r = topRoute(&host);
  waitShown(r);
  // The click is sent to the route itself, not to the widget under the point, so the route has to
  // tell from the position that it falls within the page.
  QTest::mouseClick(r, Qt::LeftButton, {}, r->pageRect().topLeft() + QPoint(10, 60));
  EXPECT_FALSE(running.done());
  r->dismiss();
  EXPECT_EQ(running.result(), std::nullopt);
}

TEST_F(DialogTest, WindowClosingOrGoingAwayUnderTheDialogAnswersNone) {
  {
    auto running = open();
    host.close();
    EXPECT_EQ(running.result(), std::nullopt);
  }
  // The host lives on the heap so that it can be deleted while its dialog is still open. Running
  // outlives it and must still yield an answer.
  auto* other = new Host;
  DialogBuilder builder = [](DialogRoute*) -> QWidget* {
    return new TarnDialog({.title = "Gone", .body = block(20)});
  };
  Running<std::optional<int>> running(showTarnDialog<int>(other, builder, nightScheme()));
  delete other;
  EXPECT_EQ(running.result(), std::nullopt);
}

// A question in a window that another window of the program covers: once its
// window comes forward, the keys go to the answer that has the focus.
TEST_F(DialogTest, TheAutofocusHoldsInAWindowThatIsNotTheActiveOne) {
  QWidget other;
  auto* field = new QLineEdit(&other);
  other.show();
  other.activateWindow();
  field->setFocus();
  // Window activation is asynchronous, so the test polls. Unless the other window really holds the
  // focus first, the checks below would not cover an inactive host.
  ASSERT_TRUE(testing_support::waitUntil([&] { return QApplication::focusWidget() == field; }));
  TarnButton* save = nullptr;
  DialogBuilder builder = [&save](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    save = new TarnButton({.colors = nightScheme(), .label = "Save", .onPressed = [guard] {
                             if (guard) guard->pop(1);
                           }, .primary = true, .autofocus = true});
    return new TarnDialog({.title = "Save changes?", .body = block(20), .actions = {save}});
  };
  Running<std::optional<int>> running(showTarnDialog<int>(&host, builder, nightScheme()));
  waitShown(topRoute(&host));
  // QWidget::focusWidget() gives the child a window remembers even while it is inactive, whereas
  // QApplication::focusWidget() follows the active window. That is why this check can pass before
  // the host is activated.
  EXPECT_EQ(host.window()->focusWidget(), save);
  host.activateWindow();
  ASSERT_TRUE(testing_support::waitUntil([&] { return QApplication::focusWidget() == save; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(running.result(), 1);
}

TEST_F(DialogTest, NeverTallerThanTheWindowLess48) {
  struct Case {
    const char* what;
    int body;
    std::optional<int> maxHeight;
    int height;
  };
  // The host is 600 high, which leaves 552. A maximum of 300 is below that and wins; a maximum of
  // 900 is above it and 552 stays the limit.
  const std::vector<Case> cases = {
      {"tall body", 2000, std::nullopt, 600 - 48},
      {"max height below the limit", 2000, 300, 300},
      {"max height above the limit", 2000, 900, 600 - 48},
  };
  for (const Case& c : cases) {
    auto running = open({.body = block(c.body), .maxHeight = c.maxHeight});
    DialogRoute* r = topRoute(&host);
    waitShown(r);
    EXPECT_EQ(dialog()->height(), c.height) << c.what;
    EXPECT_EQ(dialog()->width(), 420) << c.what;
    r->dismiss();
    running.result();
  }
  // Narrow windows squeeze the width too.
  host.resize(400, 300);
  // The requested 720 exceeds what a 400 wide window leaves, so the width ends at 352.
  auto running = open({.body = block(20), .width = 720});
  waitShown(topRoute(&host));
  EXPECT_EQ(dialog()->width(), 400 - 48);
  topRoute(&host)->dismiss();
  running.result();
}

TEST_F(DialogTest, ShortBodyMakesAShortDialog) {
  auto running = open({.body = block(40)});
  waitShown(topRoute(&host));
  const TarnDialog* d = dialog();
  // open() adds the "Seven" action when none is given, hence the footer. The bottom padding of 4
  // checked next goes with a footer; without one it is 18.
  ASSERT_TRUE(d->hasFooter());
  EXPECT_EQ(d->bodyPadding(), QMargins(20, 12, 20, 4));
  EXPECT_LT(d->height(), 200);
  // The dialog's geometry is relative to its parent, so this equality also needs the route to
  // start at the host's own origin.
  EXPECT_EQ(d->geometry().center(), host.rect().center());
  topRoute(&host)->dismiss();
  running.result();
}

TEST_F(DialogTest, ABodyThatFitsShowsWhollyOnceOpen) {
  // The page opens a little smaller than it ends. Wrapped text that takes a line more once the
  // scroll bar narrows it must not keep the bar, its last line cut, when the page has room.
  const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QString text;
  const QStringList words = QStringLiteral("Keys you type here are kept on this device, or point it at a local server "
                                           "with the environment above").split(u' ');
  QString candidate;
  // Adds one word at a time until the text needs more height beside a scroll bar than without it.
  // 440 is the dialog width of 480 less the side padding of 20 on each side. Searching, rather
  // than fixing a text, keeps the test valid for whatever font and bar width the style gives.
  for (int n = 0; n < 200 && text.isEmpty(); ++n) {
    candidate += (n ? QStringLiteral(" ") : QString()) + words[n % words.size()];
    QLabel probe(candidate);
    probe.setWordWrap(true);
    if (probe.heightForWidth(440) < probe.heightForWidth(440 - bar)) text = candidate;
  }
  ASSERT_FALSE(text.isEmpty());
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  auto running = open({.body = label, .width = 480});
  waitShown(topRoute(&host));
  // Lets layout events that are still queued run, so the checks see the settled size.
  QCoreApplication::processEvents();
  TarnDialog* d = dialog();
  ASSERT_NE(d->scrollArea(), nullptr);
  EXPECT_FALSE(d->scrollArea()->verticalScrollBar()->isVisible());
  // A hidden bar alone could still mean a cut last line, so the content must also fit within the
  // viewport.
  EXPECT_LE(d->scrollArea()->widget()->height(), d->scrollArea()->viewport()->height());
  topRoute(&host)->dismiss();
  running.result();
}

TEST_F(DialogTest, FooterAndBodyPaddingDependOnActionsAndLeadingView) {
  // These dialogs bypass open(), which would add an action and with it a footer.
  auto bare = [] {
    DialogBuilder b = [](DialogRoute*) -> QWidget* {
      return new TarnDialog({.title = "Info", .body = block(10)});
    };
    return b;
  };
  Running<std::optional<int>> running(showTarnDialog<int>(&host, bare(), nightScheme()));
  TarnDialog* d = dialog();
  EXPECT_FALSE(d->hasFooter());
  EXPECT_EQ(d->bodyPadding().bottom(), 18);
  topRoute(&host)->dismiss();
  running.result();

  DialogBuilder leading = [](DialogRoute*) -> QWidget* {
    return new TarnDialog({.title = "Info", .body = block(10), .footerLeading = new QLabel("left")});
  };
  Running<std::optional<int>> second(showTarnDialog<int>(&host, leading, nightScheme()));
  d = dialog();
  EXPECT_TRUE(d->hasFooter());
  EXPECT_EQ(d->bodyPadding().bottom(), 4);
  topRoute(&host)->dismiss();
  second.result();
}

TEST(DialogFooterLayout, ActionsThatDoNotFitWrapOntoALineAlignedToTheEnd) {
  std::vector<QWidget*> actions;
  for (int i = 0; i < 3; ++i) actions.push_back(block(32, 100));
  DialogFooter footer(nullptr, actions);
  // 380 wide: the actions slot is 285; two fit (208), the third wraps.
  const std::vector<QRect> rects = footer.actionRects(380);
  // Each button is 100 wide with a gap of 8, so three need 316 and exceed the slot of 285. The
  // line ends at 380: the second button starts at 280 and the first at 280 - 108 = 172. The third
  // goes below at 32 + 8 = 40, which makes the height 72.
  EXPECT_EQ(rects[0], QRect(172, 0, 100, 32));
  EXPECT_EQ(rects[1], QRect(280, 0, 100, 32));
  EXPECT_EQ(rects[2], QRect(280, 40, 100, 32));
  EXPECT_EQ(footer.heightForWidth(380), 72);
  EXPECT_EQ(footer.heightForWidth(800), 32);
}

TEST(DialogFooterLayout, AHiddenActionTakesNoRoom) {
  std::vector<QWidget*> actions;
  for (int i = 0; i < 3; ++i) actions.push_back(block(32, 100));
  DialogFooter footer(nullptr, actions);
  // Hidden after the footer was built, so the layout must look at the state when asked. The footer
  // is never shown, which makes isVisible() false for all three actions and no use for telling
  // them apart.
  actions[2]->hide();
  // The two shown ones fit on one line at the end, with no line below for the hidden one.
  const std::vector<QRect> rects = footer.actionRects(380);
  EXPECT_EQ(rects[0], QRect(172, 0, 100, 32));
  EXPECT_EQ(rects[1], QRect(280, 0, 100, 32));
  EXPECT_EQ(footer.heightForWidth(380), 32);
}

TEST_F(DialogTest, EmptySubtitleLaysTheHeaderOutAsWithout) {
  auto running = open({.subtitle = ""});
  DialogRoute* r = topRoute(&host);
  waitShown(r);
  // Kept as a number because this dialog is dismissed before the second one is measured.
  const int without = dialog()->header()->height();
  EXPECT_EQ(dialog()->subtitleLabel(), nullptr);
  r->dismiss();
  running.result();
  auto withSub = open({.subtitle = "A longer line under the title"});
  waitShown(topRoute(&host));
  EXPECT_GT(dialog()->header()->height(), without);
  topRoute(&host)->dismiss();
  withSub.result();
}

TEST_F(DialogTest, StackedDialogsAnswerEachForItself) {
  auto first = open();
  DialogRoute* bottom = topRoute(&host);
  auto second = open();
  DialogRoute* top = topRoute(&host);
  ASSERT_NE(bottom, top);
  // The key goes to whatever has the focus, so this also needs the second dialog to have taken it
  // from the first.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(second.result(), std::nullopt);
  EXPECT_FALSE(first.done());
  bottom->pop(7);
  EXPECT_EQ(first.result(), 7);
}

TEST_F(DialogTest, TabStaysInsideTheDialog) {
  // Gives Tab a place to escape to in the same window; without it the test could pass with no
  // focus trap at all.
  auto* outside = new TarnButton({.colors = nightScheme(), .label = "Outside", .onPressed = [] {}}, &host);
  outside->show();
  auto running = open();
  DialogRoute* r = topRoute(&host);
  // Five presses are more than the close button and the single action need, so the focus has to
  // wrap around.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(r->isAncestorOf(QApplication::focusWidget()));
  }
  r->dismiss();
  running.result();
}

TEST_F(DialogTest, BarrierDimsByScheme) {
  auto running = open();
  DialogRoute* r = topRoute(&host);
  EXPECT_EQ(hex(r->barrierColor()), hex(withAlpha(0xFF000000, 0.32)));
  r->dismiss();
  running.result();
  // open() always passes the night scheme, so the day scheme needs a builder of its own.
  DialogBuilder b = [](DialogRoute*) -> QWidget* {
    return new TarnDialog({.title = "x", .body = block(10)});
  };
  Running<std::optional<int>> light(showTarnDialog<int>(&host, b, dayScheme()));
  EXPECT_EQ(hex(topRoute(&host)->barrierColor()), hex(withAlpha(0xFF000000, 0.12)));
  topRoute(&host)->dismiss();
  light.result();
}

TEST(DialogText, BodyCopyStyles) {
  const DialogTextStyle plain = tarnDialogText(nightScheme());
  const DialogTextStyle muted = tarnDialogText(nightScheme(), true);
  EXPECT_EQ(plain.color, nightScheme().textMuted());
  EXPECT_EQ(plain.size, 13.5);
  EXPECT_EQ(muted.color, nightScheme().textDim());
  EXPECT_EQ(muted.size, 12.5);
  EXPECT_EQ(muted.lineHeight, 1.45);
  // A null argument is accepted and answers false.
  EXPECT_FALSE(tarnDialogAsSheet(nullptr));
}

}  // namespace

namespace {

TEST(Surface, GlassBlursWhatLiesBehindAndPlainIsOpaquePopup) {
  loadFontsOnce();
  struct Case {
    const char* what;
    bool glass;
    double frost;
    QRgb fill;
  };
  const TarnColors& n = nightScheme();
  // Frost 1.0 gives an alpha of 0.86, while 0.5 is held at 0.78 and 3.0 at 0.96. With glass off
  // the fill is the popup colour.
  const std::vector<Case> cases = {
      {"glass off", false, 1.0, n.popup()},
      {"glass", true, 1.0, withAlpha(qRgb(26, 28, 33), 0.86)},
      {"frost kept at least 0.78", true, 0.5, withAlpha(qRgb(26, 28, 33), 0.78)},
      {"frost kept at most 0.96", true, 3.0, withAlpha(qRgb(26, 28, 33), 0.96)},
  };
  for (const Case& c : cases) {
    const TarnColors colors = n.copyWith({.frost = c.frost, .glass = c.glass});
    EXPECT_EQ(hex(surfaceLook(colors).fill), hex(c.fill)) << c.what;
    Host host(colors, QSize(300, 200));
    // Created before the surface under the same parent, so it is stacked below it and gives the
    // glass something to cover.
    auto* stripes = new QWidget(&host);
    stripes->setGeometry(0, 0, 300, 200);
    stripes->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 red, stop:1 blue);");
    stripes->show();
    // Declared after the host, so it is destroyed first and leaves the host's children. In the
    // opposite order the host would try to delete an object on the stack.
    TarnSurface surface(colors, allCorners(14), false, &host);
    surface.setGeometry(50, 50, 200, 100);
    surface.show();
    EXPECT_EQ(surface.hasBackdrop(), c.glass) << c.what;
  }
}

TEST(Surface, BlurSpreadsASharpEdge) {
  QImage img(80, 10, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  // The left half stays black and the right half turns white, with the edge at x = 40. All rows
  // are alike, so sampling row 5 is enough.
  for (int y = 0; y < 10; ++y)
    for (int x = 40; x < 80; ++x) img.setPixel(x, y, 0xFFFFFFFF);
  const QImage out = gaussianBlur(img, 4);
  EXPECT_GT(qRed(out.pixel(37, 5)), 20);   // light spills left of the edge
  EXPECT_LT(qRed(out.pixel(42, 5)), 235);  // and dark right of it
  EXPECT_LT(qRed(out.pixel(2, 5)), 5);     // far away nothing changes
  // Only three pixels from the right border, so this also shows that the blur mixes in no darkness
  // from beyond the image.
  EXPECT_GT(qRed(out.pixel(77, 5)), 250);
}

}  // namespace

namespace {

TEST(DialogTitle, IsAnnouncedAsAHeading) {
  loadFontsOnce();
  TarnDialog d({.title = "Clone", .body = new QLabel("x")});
  // A plain QLabel reports the StaticText role, so the title needs an accessible interface of its
  // own. Qt keeps ownership of the returned interface, and the test must not delete it.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(d.titleLabel());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Heading);
}

}  // namespace
