// Renders every control, dialog, menu and toast of the kit in both schemes and in each state
// to PNG files (VELMORA_GALLERY_DIR when set, else kit-gallery beside the test program), and
// probes the fills, sizes and radii the pictures must show.
#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "dialog_test_support.h"
#include "kit_test_support.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/menus.h"
#include "ui/kit/notification_layer.h"
#include "ui/kit/prompts.h"
#include "ui/kit/switches.h"

using namespace kit_test;

namespace {

// The folder is created on each call; mkpath also succeeds when it is already there.
QString galleryDir() {
  QString dir = qEnvironmentVariable("VELMORA_GALLERY_DIR");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QStringLiteral("/kit-gallery");
  QDir().mkpath(dir);
  return dir;
}

enum class State { rest, hovered, pressed, focused, disabled };
// The names become part of the picture file names. The return after the switch is for a value
// outside the enumerators.
const char* stateName(State s) {
  switch (s) {
    case State::rest:
      return "rest";
    case State::hovered:
      return "hovered";
    case State::pressed:
      return "pressed";
    case State::focused:
      return "focused";
    case State::disabled:
      return "disabled";
  }
  return "";
}
// Order in which the pictures of a scheme are made.
const std::vector<State> kStates = {State::rest, State::hovered, State::pressed, State::focused,
                                    State::disabled};

// A colour scheme with the name that goes into its file names and failure messages. It points at
// the scheme and does not own it.
struct Scheme {
  const char* name;
  const TarnColors* colors;
};
const std::vector<Scheme> kSchemes = {{"dark", &nightScheme()}, {"light", &dayScheme()}};

// Loads the fonts and installs a manual clock, so animations move just as far as a test advances
// them and the pictures don't depend on the machine's speed.
class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadFontsOnce();
    clock.install();
  }
  // Puts `w` into `s`: hover, press (held), keyboard focus.
  void apply(QWidget* w, State s) {
    if (s == State::hovered) hover(w);
    if (s == State::pressed) {
      hover(w);
      QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
    }
    // The Tab reason matters, because focus gained by mouse does not draw the highlight.
    if (s == State::focused) w->setFocus(Qt::TabFocusReason);
  }
  // A failed ASSERT leaves this helper alone and not the test that called it; the failure is still
  // recorded.
  void save(QWidget* w, const QString& name) {
    const QString path = galleryDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
  }
  ManualClock clock;
};

// One sheet per scheme: a row per state, a column per control.
TEST_F(GalleryTest, ControlsInEveryState) {
  for (const Scheme& scheme : kSchemes) {
    const TarnColors& c = *scheme.colors;
    for (State s : kStates) {
      // A child of the window: a top-level one would be kept within the screen's size.
      Host host(c);
      // Owned by the host, which deletes it with all the controls at the end of each round.
      auto* sheetWidget = new QWidget(&host);
      QWidget& sheet = *sheetWidget;
      sheet.setAutoFillBackground(true);
      auto* grid = new QGridLayout(&sheet);
      grid->setContentsMargins(16, 16, 16, 16);
      grid->setHorizontalSpacing(14);
      const bool off = s == State::disabled;
      // Gives no callback in the disabled state, which is what disables a control. The busy
      // button, the switches, the segments and the hover row don't go through it and keep their
      // callbacks in every state.
      auto act = [off](std::function<void()> f) { return off ? nullptr : f; };
      // The probes below pick controls by position: 0 the plain button, 6 the coral one with a
      // label, 8 the switch that is on, 10 the segments. Inserting a control earlier shifts them,
      // and the static casts would not notice.
      std::vector<QWidget*> controls = {
          new TarnButton(
              {.colors = c, .label = "Plain", .onPressed = act([] {}), .icon = kit_glyph::folder()}),
          new TarnButton({.colors = c, .label = "Primary", .onPressed = act([] {}), .primary = true}),
          new TarnButton({.colors = c, .label = "Delete", .onPressed = act([] {}), .danger = true}),
          new TarnButton({.colors = c, .label = "Working", .onPressed = [] {}, .busy = true}),
          new TarnButton(
              {.colors = c, .label = "More", .onPressed = act([] {}), .trailing = kit_glyph::expandMore()}),
          new TarnIconButton({.icon = kit_glyph::settings(),
                              .tooltip = "Settings",
                              .onPressed = act([] {}),
                              .color = c.textMuted(),
                              .colors = c}),
          new CoralButton({.label = "Run", .onPressed = act([] {}), .icon = kit_glyph::play(), .colors = c}),
          new CoralButton({.label = "",
                           .onPressed = act([] {}),
                           .icon = kit_glyph::play(),
                           .choices = {{"Run", [] {}}, {"Debug", [] {}}},
                           .menuTooltip = "Run options",
                           .colors = c}),
          new TarnSwitch({.colors = c, .value = true, .onChanged = [](bool) {}}),
          new TarnSwitch({.colors = c, .value = false, .onChanged = [](bool) {}}),
          new TarnSegmented({.colors = c,
                             .value = 1,
                             .options = {{0, "Code"}, {1, "Split", kit_glyph::edit()}, {2, "Preview"}},
                             .onChanged = [](const QVariant&) {}}),
          new TarnStepper({.colors = c, .value = "14", .onDecrement = act([] {}), .onIncrement = act([] {})}),
      };
      auto* rowLabel = new QLabel("Open recent folder");
      // The mask drops the alpha byte and the value is padded to six digits: 0xFF0A1B2C becomes
      // "#0a1b2c", where without padding the leading zero would be lost.
      rowLabel->setStyleSheet(
          QStringLiteral("color: #%1;").arg(c.text() & 0xFFFFFF, 6, 16, QLatin1Char('0')));
      auto* row = new TarnHoverRow({.colors = c, .onTap = [] {}}, rowLabel);
      row->setFixedWidth(170);
      controls.push_back(row);
      for (size_t i = 0; i < controls.size(); ++i) grid->addWidget(controls[i], 0, static_cast<int>(i));
      // No layout sizes the sheet inside the host, so its own grid is activated and the sheet
      // takes the size that grid asks for.
      grid->activate();
      sheet.resize(grid->sizeHint());
      sheet.show();
      QCoreApplication::processEvents();
      // Clears hover and focus after showing, so each control starts from the same state.
      for (QWidget* w : controls) {
        // Whatever the window gave focus to or the pointer rests on does not count.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
        w->clearFocus();
      }
      const QString name = QStringLiteral("controls-%1-%2").arg(scheme.name, stateName(s));
      if (s == State::focused) {
        // One control holds the focus at a time: each is drawn focused into one picture.
        QImage composite = grab(&sheet);
        QPainter painter(&composite);
        for (QWidget* w : controls) {
          apply(w, s);
          advance(clock, 400);
          ASSERT_TRUE(w->hasFocus());
          // Pastes the focused control over its unfocused image, at its place in the sheet.
          painter.drawImage(w->geometry().topLeft(), grab(w));
        }
        // The painter must let go of the image before it is saved.
        painter.end();
        ASSERT_TRUE(composite.save(galleryDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
        // The composite is already saved; the shared path below would try to focus every control
        // in a single picture.
        continue;
      }
      for (QWidget* w : controls) apply(w, s);
      // Well past the control animations, such as the button's 200 ms colour ease, so the picture
      // shows their end.
      advance(clock, 400);
      save(&sheet, name);

      if (s == State::rest) {
        // Probes of the resting pictures.
        const QImage img = grab(&sheet);
        auto* sw = static_cast<TarnSwitch*>(controls[8]);
        EXPECT_EQ(sw->trackRect().size(), QSizeF(38, 22));
        // Five pixels in from the track's left end and halfway down its height of 22. This switch
        // is on, so its knob is at the other end and the bare track shows.
        const QPoint trackLeft = sw->mapTo(&sheet, QPoint(sw->padding() + 5, sw->padding() + 11));
        // The fill is translucent, so the expected colour is the fill laid over the page colour,
        // with a small tolerance for rounding.
        EXPECT_TRUE(near(img.pixel(trackLeft), over(sw->trackFill(), pageColor(c)), 4))
            << scheme.name << " switch track " << hex(img.pixel(trackLeft));
        auto* coral = static_cast<CoralButton*>(controls[6]);
        // Eight pixels from the right edge lies within the right padding of 14, clear of the
        // label.
        const QPoint coralMid = coral->mapTo(&sheet, QPoint(coral->width() - 8, coral->height() / 2));
        EXPECT_EQ(hex(img.pixel(coralMid) | 0xFF000000), hex(0xFFE0907E)) << scheme.name;
        auto* plain = static_cast<TarnButton*>(controls[0]);
        EXPECT_EQ(plain->height(), 32);
        // Three pixels below the top edge at half width: inside the border and above the label.
        const QPoint plainFill = plain->mapTo(&sheet, QPoint(plain->width() / 2, 3));
        EXPECT_TRUE(near(img.pixel(plainFill), over(plain->fillColor(), pageColor(c))))
            << scheme.name << " button fill " << hex(img.pixel(plainFill));
        // Radius 10: the very corner shows the page, a pixel inside the curve the fill.
        const QPoint corner = plain->mapTo(&sheet, QPoint(0, 0));
        EXPECT_TRUE(near(img.pixel(corner), pageColor(c), 6)) << scheme.name;
        auto* seg = static_cast<TarnSegmented*>(controls[10]);
        const QRectF selected = seg->segmentRects()[1];
        // Near the left edge of the selected segment, away from its text and icon.
        const QPoint segProbe = seg->mapTo(
            &sheet, QPoint(static_cast<int>(selected.left()) + 4, static_cast<int>(selected.center().y())));
        // Two translucent layers lie here: the control's own ground over the page, and the
        // selected segment's fill over that. The ground is a faint white in a dark scheme and a
        // faint dark tone in a light one.
        const QRgb outer = over(c.dark() ? 0x14FFFFFF : 0x0F1E2227, pageColor(c));
        EXPECT_TRUE(near(img.pixel(segProbe), over(seg->segmentFill(1), outer), 5))
            << scheme.name << " segment " << hex(img.pixel(segProbe));
      }
      if (s == State::pressed) {
        // Lets go of the buttons that apply() left pressed, before the controls are destroyed.
        for (QWidget* w : controls) QTest::mouseRelease(w, Qt::LeftButton, {}, w->rect().center());
      }
    }
  }
}

// Four scenes per scheme, each in its own host: a full dialog, the ready-made prompts, a context
// menu and a stack of toasts. Each scene advances the clock past its opening motion before it is
// saved.
TEST_F(GalleryTest, DialogsMenusAndToasts) {
  for (const Scheme& scheme : kSchemes) {
    const TarnColors& c = *scheme.colors;
    const QString suffix = QString::fromLatin1(scheme.name);
    {
      Host host(c, QSize(900, 560));
      auto* behind = new QLabel("What lies behind the dialog", &host);
      behind->setStyleSheet(
          QStringLiteral("color: #%1; font-size: 28px;").arg(c.text() & 0xFFFFFF, 6, 16, QLatin1Char('0')));
      // Partly under the dialog, so the glass shows it blurred.
      behind->setGeometry(420, 330, 460, 60);
      behind->show();
      // The builder makes the page when the route opens. It holds its own copy of the colours and
      // passes the footer label and the action buttons on to the dialog.
      DialogBuilder builder = [c](DialogRoute*) -> QWidget* {
        auto* leading = new QLabel("2 files");
        leading->setStyleSheet(
            QStringLiteral("color: #%1;").arg(c.textDim() & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        return new TarnDialog(
            {.title = "Clone a repository",
             .colors = c,
             .subtitle = "Copies it into a folder of your choice",
             .icon = kit_glyph::folder(),
             .body = dialogTextLabel("Velmora clones with git when it is installed, and through "
                                     "GitHub otherwise. The folder must be empty.",
                                     tarnDialogText(c)),
             .actions = {new TarnButton({.colors = c, .label = "Cancel", .onPressed = [] {}}),
                         new TarnButton(
                             {.colors = c, .label = "Clone", .onPressed = [] {}, .primary = true})},
             .footerLeading = leading,
             .width = 520});
      };
      DialogRoute* route = DialogRoute::open(&host, builder, c);
      // Lets the opening motion finish; before that the barrier and the page would not have their
      // final strength.
      advance(clock, 300);
      save(&host, "dialog-" + suffix);
      // Probes: centred, radius 14 at the corner, barrier at its strength.
      const QImage img = grab(&host);
      const QRect page = route->page()->geometry();
      EXPECT_EQ(page.width(), 520);
      EXPECT_EQ(page.center(), host.rect().center());
      // The page is 520 wide in a host of 900, so it begins at x = 190, and a pixel at x = 5 shows
      // nothing but the barrier over the page colour.
      EXPECT_TRUE(near(img.pixel(5, 300), over(route->barrierColor(), pageColor(c)), 3)) << "barrier";
      // One pixel inside the corner must look like three pixels outside it. A square corner would
      // show the surface there.
      EXPECT_TRUE(near(img.pixel(page.topLeft() + QPoint(1, 1)), img.pixel(page.topLeft() - QPoint(3, 3)), 3))
          << "the corner is rounded off";
      // This point is at x = 204, left of the label behind the dialog, which begins at 420. The
      // expected colour is therefore plain: surface over barrier over page.
      const QPoint inside = page.topLeft() + QPoint(14, 40);
      EXPECT_TRUE(
          near(img.pixel(inside), over(surfaceLook(c).fill, over(route->barrierColor(), pageColor(c))), 8))
          << "surface fill " << hex(img.pixel(inside));
      route->dismiss();
      advance(clock, 300);
    }
    {
      Host host(c, QSize(700, 420));
      Running<std::optional<QString>> prompt(
          promptText(&host, "New file", "Create", QString("name"), "notes.txt"));
      advance(clock, 300);
      save(&host, "prompt-" + suffix);
      // Each prompt is dismissed and its closing motion run out before the next opens, so that
      // topRoute finds the new one.
      topRoute(&host)->dismiss();
      advance(clock, 300);
      Running<bool> ask(confirm(&host, "Delete notes.txt?", "The file goes to the Trash.", "Delete"));
      advance(clock, 300);
      save(&host, "confirm-" + suffix);
      topRoute(&host)->dismiss();
      advance(clock, 300);
      // The options cover a short description, one that wraps and an empty one.
      const std::vector<TarnChoice<int>> options = {
          {1, "This device", "Runs the program here", kit_glyph::folder()},
          {2, "A remote runner", "Runs on a machine you added in Settings; a long description that wraps",
           kit_glyph::settings()},
          {3, "Scratch workspace", "", kit_glyph::file()}};
      Running<std::optional<int>> choice(showTarnChoice<int>(&host, "Run where?", options, c));
      advance(clock, 300);
      // Hovers the second option, the one whose description wraps.
      hover(topRoute(&host)->findChildren<TarnDialogOption*>()[1]);
      advance(clock, 300);
      save(&host, "choice-" + suffix);
      topRoute(&host)->dismiss();
      advance(clock, 300);
    }
    {
      Host host(c, QSize(640, 520));
      // Together the entries show each kind of row: a key shortcut, a shortcut given as text, a
      // disabled entry, a check that is on and one that is off, a dangerous entry and one with a
      // button at its side.
      MenuEntry copy{
          .label = "Copy", .action = [] {}, .shortcut = menuKey(Qt::Key_C), .icon = kit_glyph::copy()};
      MenuEntry paste{.label = "Paste", .action = [] {}, .shortcutText = QString("Ctrl+V")};
      paste.enabled = false;
      MenuEntry wrap{.label = "Word wrap", .action = [] {}, .checked = true};
      MenuEntry mini{.label = "Minimap", .action = [] {}, .checked = false};
      MenuEntry del{.label = "Delete", .action = [] {}, .icon = kit_glyph::trash()};
      del.danger = true;
      MenuEntry side{.label = "notes.md", .action = [] {}};
      side.sideButton = MenuSideButton{kit_glyph::close(), [] {}, "Close"};
      ContextMenuPanel* m = showTarnContextMenu(
          &host, QPoint(60, 40),
          {copy, paste, MenuEntry::divider(), wrap, mini, MenuEntry::divider(), side, del}, c);
      ASSERT_NE(m, nullptr);
      advance(clock, 200);
      // Pointer and arrow keys are both used before the picture, so it shows the highlight after
      // the two have met.
      hover(m->rowWidgets()[0]);
      QTest::keyClick(m, Qt::Key_Down);
      QTest::keyClick(m, Qt::Key_Down);
      advance(clock, 50);
      save(&host, "menu-" + suffix);
      EXPECT_EQ(m->rowWidgets()[0]->height(), 30);
      // Closed by hand while the host it was opened on still exists.
      m->close();
    }
    {
      Host host(c, QSize(900, 560));
      // Declared after the host, so it is destroyed first.
      NotificationLayer layer(&host, c, 40);
      layer.add(Notice("Saved notes.md", std::nullopt, NoticeKind::success));
      layer.add(Notice("Couldn't open the folder: permission denied for /srv/projects/velmora",
                       QString("Open folder"), NoticeKind::error, NoticeAction("Retry", [] {})));
      // The same warning is added twice on purpose, so the picture shows what becomes of a
      // repeated notice.
      layer.add(Notice("The language server restarted", std::nullopt, NoticeKind::warning));
      layer.add(Notice("The language server restarted", std::nullopt, NoticeKind::warning));
      layer.add(Notice("Press Ctrl+Shift+P to find any command", std::nullopt, NoticeKind::info));
      advance(clock, 400);
      // Rests the pointer on the second toast, so the picture has one in its hovered look.
      hover(layer.toasts()[1]);
      advance(clock, 200);
      save(&host, "toasts-" + suffix);
    }
  }
  std::cout << "gallery: " << galleryDir().toStdString() << std::endl;
}

}  // namespace
