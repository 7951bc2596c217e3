/*
 * Drives the account views (approval dialog, notices, menu, tooltip, settings section, avatar)
 * against a fake account service whose sign-ins hang until a test ends them. Each test builds an
 * AccountWindow, which wires that service into a real AppState and records the posted notices. A
 * test then changes the fake's state, which notifies the views, and waits for the widgets to
 * follow. A last test renders the same views to picture sheets in both colour schemes.
 */
#include "ui/account/account_ui.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/credentials.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/workbench/fake_services.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"

using testing_support::waitUntil;

namespace {

// An account whose sign-ins wait until the test ends them.
class ScriptedAccount : public AccountService {
  Q_OBJECT
 public:
  AccountStatus status() const override { return status_; }
  std::optional<TesseloUser> user() const override { return user_; }
  std::optional<QString> error() const override { return error_; }
  std::optional<ApprovalCode> pending() const override { return pending_; }
  // Both ways to sign in share wait() and differ only in the name they log, which is how tests
  // tell which one a view started.
  QCoro::Task<void> signIn() override { return wait("signIn"); }
  QCoro::Task<void> signInWithCode() override { return wait("signInWithCode"); }
  QCoro::Task<void> signOut() override {
    calls << "signOut";
    set(AccountStatus::signedOut, std::nullopt);
    co_return;
  }
  // Releases a waiting sign-in just as finish() does, but leaves the status alone unless a sign-in
  // is running, so cancelling while signed in does not sign the user out.
  void cancel() override {
    calls << "cancel";
    pending_.reset();
    if (status_ == AccountStatus::signingIn) set(AccountStatus::signedOut, std::nullopt);
    emit released();
  }
  void openApprovalPage() override { calls << "openApprovalPage"; }

  // Replaces status, user and error together and then notifies once, so views never see a mix of
  // old and new. Leaving out the error clears it. Nothing is added to calls, so tests can set up a
  // state without disturbing the log they compare.
  void set(AccountStatus status, std::optional<TesseloUser> user, std::optional<QString> error = std::nullopt) {
    status_ = status;
    user_ = std::move(user);
    error_ = std::move(error);
    notify();
  }
  // Publishes the code while the sign-in goes on waiting; the status stays as it is.
  void showCode() {
    pending_ = ApprovalCode{"WDJB-MJHT", "https://tesselo.test/activate", "https://tesselo.test/activate?c=1"};
    notify();
  }
  // Ends the waiting sign-in with this outcome.
  void finish(AccountStatus status, std::optional<TesseloUser> user, std::optional<QString> error = std::nullopt) {
    pending_.reset();
    set(status, std::move(user), std::move(error));
    // Emitted after the new state is in place, so the code awaiting the sign-in finds the final
    // status, user and error when it resumes.
    emit released();
  }
  QStringList calls;

 signals:
  void released();

 private:
  // Logs the call, moves to signingIn and suspends until released is emitted by finish() or
  // cancel(). It returns no result: the caller has to read the outcome from status(), user() and
  // error().
  QCoro::Task<void> wait(QString call) {
    calls << call;
    error_.reset();
    set(AccountStatus::signingIn, std::nullopt);
    co_await qCoro(this, &ScriptedAccount::released);
  }
  AccountStatus status_ = AccountStatus::signedOut;
  std::optional<TesseloUser> user_;
  std::optional<QString> error_;
  std::optional<ApprovalCode> pending_;
};

const TesseloUser kAda{"user-1", "Ada Lovelace"};

// A complete window for one test: stores in a temporary directory, the app state with the scripted
// account, and a plain widget as parent for the views. Members are destroyed in reverse order, so
// the window and the notices go before app, and app goes before the settings and host it was built
// on.
struct AccountWindow {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  // Not owned here. The factory below fills it in when it creates the service.
  ScriptedAccount* account = nullptr;
  std::unique_ptr<AppState> app;
  QList<Notice> notices;
  QWidget window;

  explicit AccountWindow(bool dark = true) {
    AppStateServices services;
    services.account = [this] {
      auto made = std::make_unique<ScriptedAccount>();
      account = made.get();
      return made;
    };
    services.platformDark = [dark] { return dark; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    testing_support::run(settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    // Tests use the raw account pointer straight after construction, so the account is asked for
    // here to make sure the factory has run.
    app->account();
    QObject::connect(app.get(), &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    window.resize(900, 700);
    // The views under test are children of this widget, so the colours are attached to it as a
    // property and its background is painted to match.
    window.setProperty(kTarnColorsProperty, QVariant::fromValue(app->colors()));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(app->colors().editor()));
    window.setPalette(palette);
    window.show();
  }
  ~AccountWindow() {
    if (ContextMenuPanel* m = shownMenu()) m->close();
    // The notice handler writes to notices, which is destroyed before app. Cutting the connections
    // first keeps a late notice from reaching a dead list.
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    // Gives queued work some rounds to finish while all members still exist.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Delivers pending events first, so notices posted by queued work are counted too.
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  DialogRoute* dialog() const {
    // A route that is closing may still be a child of the window. Skipping it makes a dialog count
    // as gone from the moment it starts to close.
    for (DialogRoute* r : window.findChildren<DialogRoute*>())
      if (!r->closing()) return r;
    return nullptr;
  }
  // Runs the task detached and hands back its outcome. The outcome is shared, so it stays valid
  // whether the test or the task lets go first.
  std::shared_ptr<testing_support::Outcome> start(QCoro::Task<void> task) {
    auto outcome = std::make_shared<testing_support::Outcome>();
    asynckit::detach(testing_support::track(std::move(task), outcome), "test");
    return outcome;
  }
};

// A null root gives null, so the result of dialog() can be passed in directly. Visibility is
// judged relative to root, which means a button hidden inside it is skipped even when its label
// matches.
TarnButton* buttonIn(QWidget* root, const QString& label) {
  if (!root) return nullptr;
  for (TarnButton* b : root->findChildren<TarnButton*>())
    if (b->params().label == label && b->isVisibleTo(root)) return b;
  return nullptr;
}

// Flattens the open menu into strings a test can compare at once: a divider becomes "---" and a
// disabled row gets " (off)" at its end. No open menu gives an empty list.
QStringList menuRows() {
  QStringList out;
  if (ContextMenuPanel* m = shownMenu())
    for (const MenuEntry& e : m->rows()) out << (e.isDivider() ? QString("---") : e.label + (e.enabled ? "" : " (off)"));
  return out;
}

TEST(Initials, OfNames) {
  struct Case {
    const char* what;
    QString name;
    QString initials;
  };
  // Several cases tell two readings apart. "ada at@home x" gives AX from its first and last words;
  // read as an address, its local part "ada at" would give AA. "@ada" gives A, where an empty
  // local part would give nothing. The letter outside the basic plane takes two UTF-16 units, so
  // taking a single QChar would cut it in half.
  const QList<Case> cases = {
      {"an e-mail address by its local part", "ada.lovelace@example.com", "AL"},
      {"one word with blanks around it", "  ada  ", "A"},
      {"only punctuation", "-- . __", ""},
      {"an accented capital", "Édouard manet", "ÉM"},
      {"an accent written as a combining mark stays with its letter", "e\u0301mile zola", "E\u0301Z"},
      {"three words: the first and the last", "Grace Brewster Hopper", "GH"},
      {"a hyphen and an underscore split words", "jean-luc_picard", "JP"},
      {"a digit counts", "3d printer", "3P"},
      {"a word's leading symbol is passed over", "(ada) lovelace", "AL"},
      {"a letter outside the basic plane", "\U0001D400lpha beta", "\U0001D400B"},
      {"an at sign first is no address", "@ada", "A"},
      {"an address with a blank is a name", "ada at@home x", "AX"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(initialsOf(c.name), c.initials) << c.what;
}

TEST(AccountUi, TheApprovalDialogShowsTheCodeAndClosesWhenTheSignInEnds) {
  struct Case {
    const char* what;
    std::function<void(AccountWindow&)> end;
    QStringList notices;
  };
  const QList<Case> cases = {
      {"approved", [](AccountWindow& w) { w.account->finish(AccountStatus::signedIn, kAda); },
       {"Signed in as Ada Lovelace."}},
      {"failed", [](AccountWindow& w) { w.account->finish(AccountStatus::signedOut, std::nullopt, "Sign-in was denied."); },
       {"Sign-in was denied."}},
      {"cancelled in the dialog", [](AccountWindow& w) {
         // Nothing calls finish() in this case: the click alone has to end the sign-in, and no
         // notice may follow.
         QTest::mouseClick(buttonIn(w.dialog(), "Cancel"), Qt::LeftButton);
       }, {}},
  };
  for (const Case& c : cases) {
    AccountWindow w;
    // The last argument asks for the sign-in with a code, which opens the dialog. The browser test
    // below leaves it out.
    auto outcome = w.start(startSignIn(&w.window, *w.app, true));
    ASSERT_TRUE(waitUntil([&] { return w.dialog() != nullptr; })) << c.what;
    // The button and label are looked up once, before the code exists, and checked again after it
    // arrives, so the dialog has to update these widgets rather than replace them.
    DialogRoute* route = w.dialog();
    TarnButton* open = buttonIn(route, "Open the page");
    ASSERT_NE(open, nullptr) << c.what;
    EXPECT_FALSE(open->acts()) << c.what << ": no code yet";
    QLabel* code = route->findChild<QLabel*>("userCode");
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(code->isVisibleTo(route)) << c.what;
    w.account->showCode();
    ASSERT_TRUE(waitUntil([&] { return open->acts(); })) << c.what;
    EXPECT_TRUE(code->isVisibleTo(route));
    EXPECT_EQ(code->text(), "WDJB-MJHT");
    QStringList labels;
    for (QLabel* l : route->findChildren<QLabel*>())
      if (l->isVisibleTo(route)) labels << l->text();
    EXPECT_TRUE(labels.contains("tesselo.test/activate")) << c.what << labels.join("|").toStdString();
    // The scripted account only logs this call, so no browser opens during the test.
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(w.account->calls.contains("openApprovalPage")) << c.what;
    c.end(w);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; })) << c.what;
    EXPECT_TRUE(waitUntil([&] { return w.dialog() == nullptr; })) << c.what;
    EXPECT_EQ(w.texts(), c.notices) << c.what;
  }
}

TEST(AccountUi, TheBrowserSignInToastsItsHintFirstAndAFailureOffersTryAgain) {
  AccountWindow w;
  auto first = w.start(startSignIn(&w.window, *w.app));
  // Checked while the sign-in is still waiting, which proves that the hint does not depend on its
  // outcome.
  EXPECT_EQ(w.texts(), QStringList{"Sign in with Tesselo in your browser, then come back here."});
  EXPECT_EQ(w.account->calls, QStringList{"signIn"});
  w.account->finish(AccountStatus::signedOut, std::nullopt, "Sign-in timed out. Try again.");
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  // Exactly the hint and the failure; a failed sign-in must not be reported twice.
  ASSERT_EQ(w.notices.size(), 2);
  const Notice& failed = w.notices.last();
  EXPECT_EQ(failed.text(), "Sign-in timed out. Try again.");
  EXPECT_EQ(failed.kind(), NoticeKind::error);
  ASSERT_TRUE(failed.action());
  EXPECT_EQ(failed.action()->label, "Try again");
  failed.action()->callback();
  // The retry has to go through the account again, so the log grows from one entry to two.
  ASSERT_TRUE(waitUntil([&] { return w.account->calls.size() == 2; }));
  EXPECT_EQ(w.account->calls.last(), "signIn");
  w.account->finish(AccountStatus::signedIn, kAda);
  ASSERT_TRUE(waitUntil([&] { return w.texts().last() == "Signed in as Ada Lovelace."; }));
}

TEST(AccountUi, TheMenuByStatus) {
  struct Case {
    const char* what;
    AccountStatus status;
    QStringList rows;
    // Matched by label against the open menu, so it must equal one of the rows above.
    QString choose;  // a row chosen afterwards
    QStringList calls;
  };
  const QList<Case> cases = {
      {"signed in", AccountStatus::signedIn, {"Signed in as Ada Lovelace (off)", "---", "Sign out"}, "Sign out",
       {"signOut"}},
      {"signing in", AccountStatus::signingIn, {"Cancel signing in"}, "Cancel signing in", {"cancel"}},
      {"signed out", AccountStatus::signedOut, {"Sign in with Tesselo", "Sign in with a code"}, "Sign in with a code",
       {"signInWithCode"}},
      {"not known yet", AccountStatus::unknown, {"Sign in with Tesselo", "Sign in with a code"}, "Sign in with Tesselo",
       {"signIn"}},
  };
  for (const Case& c : cases) {
    AccountWindow w;
    w.account->set(c.status, c.status == AccountStatus::signedIn ? std::optional(kAda) : std::nullopt);
    auto* button = new AccountButton(*w.app, &w.window);
    // With the button at x 0, its right edge equals its width, which is where the 52 expected for
    // the panel below comes from.
    button->move(0, 600);
    button->show();
    QCoreApplication::processEvents();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(menuRows(), c.rows) << c.what;
    ContextMenuPanel* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    // At the button's right edge, halfway down.
    EXPECT_EQ(menu->panelRect().left(), 52) << c.what;
    // Runs the row's action directly instead of clicking it, so the menu is still open afterwards
    // and is closed by hand.
    for (const MenuEntry& e : menu->rows())
      if (e.label == c.choose) e.action();
    menu->close();
    // The whole log is compared, so a row that triggered a second call would fail as well.
    EXPECT_TRUE(waitUntil([&] { return w.account->calls == c.calls; })) << c.what << w.account->calls.join(",").toStdString();
    // The sign-in rows leave a task waiting and may leave a dialog open. Both are ended before the
    // window is destroyed, and after the comparison, so calls logged by this cleanup do not
    // matter.
    if (ContextMenuPanel* m = shownMenu()) m->close();
    if (DialogRoute* d = w.dialog()) d->dismiss();
    w.account->finish(AccountStatus::signedOut, std::nullopt);
  }
}

TEST(AccountUi, TheButtonsTooltipFollowsTheStatus) {
  AccountWindow w;
  AccountButton button(*w.app);
  EXPECT_EQ(button.toolTip(), "Sign in with Tesselo");
  w.account->set(AccountStatus::signingIn, std::nullopt);
  // The view may follow the change later than the set() call, hence the wait instead of a direct
  // comparison.
  ASSERT_TRUE(waitUntil([&] { return button.toolTip() == "Signing in…"; }));
  w.account->set(AccountStatus::signedIn, kAda);
  ASSERT_TRUE(waitUntil([&] { return button.toolTip() == "Signed in as Ada Lovelace"; }));
}

TEST(AccountUi, TheSettingsSectionHasOneRowFrom560Wide) {
  struct Case {
    const char* what;
    AccountStatus status;
    QStringList buttons;
    QString name;
  };
  const QList<Case> cases = {
      {"signed out", AccountStatus::signedOut, {"Use a code instead", "Sign in with Tesselo"}, "Not signed in"},
      {"signing in", AccountStatus::signingIn, {"Cancel"}, "Not signed in"},
      {"signed in", AccountStatus::signedIn, {"Sign out"}, "Ada Lovelace"},
  };
  for (const Case& c : cases) {
    AccountWindow w;
    w.account->set(c.status, c.status == AccountStatus::signedIn ? std::optional(kAda) : std::nullopt);
    // Declared after w, so it is destroyed first and leaves its parent. If the window went first,
    // it would delete this stack object as its child.
    AccountSettings section(*w.app, &w.window);
    section.show();
    ASSERT_TRUE(waitUntil([&] {
      QStringList shown;
      // Buttons are gathered in child order, so this checks their order as well as their labels.
      for (TarnButton* b : section.findChildren<TarnButton*>())
        if (b->isVisibleTo(&section)) shown << b->params().label;
      return shown == c.buttons;
    })) << c.what;
    bool named = false;
    for (QLabel* l : section.findChildren<QLabel*>()) named = named || l->text() == c.name;
    EXPECT_TRUE(named) << c.what;
    // Both sides of the limit: 600 and 560 must give one row, 559 and 420 must wrap.
    for (const int width : {600, 560, 559, 420}) {
      section.resize(width, section.heightForWidth(width));
      QCoreApplication::processEvents();
      AccountAvatar* avatar = section.findChild<AccountAvatar*>();
      TarnButton* last = buttonIn(&section, c.buttons.last());
      ASSERT_NE(last, nullptr);
      // One row puts the buttons at the right end; wrapped, they follow the texts.
      EXPECT_EQ(last->geometry().right() == width - 1, width >= 560) << c.what << " at " << width;
      if (width >= 560) {
        // In one row the button and the avatar share a centre line; one pixel is allowed for
        // rounding when their heights differ in parity.
        EXPECT_LE(std::abs(last->geometry().center().y() - avatar->geometry().center().y()), 1) << c.what;
      }
      EXPECT_EQ(section.wide(), width >= 560);
      EXPECT_LE(last->geometry().right(), width - 1) << c.what << " at " << width;
      // The last button keeps clear of the lower edge. With a height of 100 it may reach pixel row
      // 86, which leaves rows 87 to 99 free.
      EXPECT_LE(last->geometry().bottom(), section.height() - 14) << c.what << " at " << width;
    }
  }
}

TEST(AccountUi, TheAvatarShowsTheUsersInitials) {
  AccountWindow w;
  AccountAvatar avatar(*w.app, 24);
  // The avatar is built while signed out, so the changes below test that it follows the account
  // rather than reading it once.
  EXPECT_FALSE(avatar.showsUser());
  w.account->set(AccountStatus::signedIn, kAda);
  ASSERT_TRUE(waitUntil([&] { return avatar.showsUser(); }));
  EXPECT_EQ(avatar.accessibleName(), "Ada Lovelace");
  w.account->set(AccountStatus::signedOut, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !avatar.showsUser(); }));
}

// A grab over the colour the view stands on in the window.
QImage on(QWidget* w, QRgb background) {
  if (!w->isVisible()) w->show();
  QImage image(w->size(), QImage::Format_ARGB32);
  image.fill(background);
  // Draws without DrawWindowBackground, so the fill above shows wherever the widget paints nothing
  // itself.
  w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Pictures of the account's views in both schemes.
TEST(AccountGallery, Views) {
  for (const bool dark : {true, false}) {
    AccountWindow w(dark);
    const QString scheme = dark ? "dark" : "light";
    gallery::Sheet sheet("account-" + scheme, tarn_fallback::editor(dark));
    auto* strip = new QWidget(&w.window);
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::sidebar(dark)));
    strip->setPalette(pal);
    strip->setGeometry(0, 0, 52, 48);
    auto* button = new AccountButton(*w.app, strip);
    button->move(0, 0);
    strip->show();
    QTest::qWait(100);
    sheet.add("button signed out", on(strip, tarn_fallback::sidebar(dark)));
    w.account->set(AccountStatus::signedIn, kAda);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    sheet.add("button signed in", on(strip, tarn_fallback::sidebar(dark)));
    // Later pictures grab the whole window, so views already photographed are hidden to keep them
    // out.
    strip->hide();

    auto* section = new AccountSettings(*w.app, &w.window);
    section->setAutoFillBackground(true);
    QPalette sp = section->palette();
    sp.setColor(QPalette::Window, QColor::fromRgba(w.app->colors().editor()));
    section->setPalette(sp);
    // One width on each side of the 560 limit, so both the single row and the wrapped layout are
    // pictured.
    for (const int width : {640, 420}) {
      for (const AccountStatus status : {AccountStatus::signedIn, AccountStatus::signedOut}) {
        w.account->set(status, status == AccountStatus::signedIn ? std::optional(kAda) : std::nullopt);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The height is asked for after the status change has been delivered, because the section
        // shows different buttons and texts for each status.
        section->resize(width, section->heightForWidth(width));
        section->show();
        QTest::qWait(250);
        sheet.add(QString("settings %1 %2").arg(width).arg(status == AccountStatus::signedIn ? "in" : "out"),
                  on(section, tarn_fallback::editor(dark)));
      }
    }
    section->hide();

    for (const AccountStatus status : {AccountStatus::signedIn, AccountStatus::signingIn, AccountStatus::signedOut}) {
      w.account->set(status, status == AccountStatus::signedIn ? std::optional(kAda) : std::nullopt);
      QCoreApplication::processEvents();
      showAccountMenu(&w.window, *w.app, QPoint(60, 300));
      QTest::qWait(250);
      ContextMenuPanel* menu = shownMenu();
      ASSERT_NE(menu, nullptr);
      // The menu is cut out of a grab of the whole window, with 4 pixels around the panel so that
      // its edge is included.
      const QImage whole = w.window.grab().toImage();
      sheet.add(QString("menu %1").arg(int(status)), whole.copy(menu->panelRect().adjusted(-4, -4, 4, 4)));
      menu->close();
      QCoreApplication::processEvents();
    }

    w.account->set(AccountStatus::signedOut, std::nullopt);
    auto outcome = w.start(startSignIn(&w.window, *w.app, true));
    ASSERT_TRUE(waitUntil([&] { return w.dialog() != nullptr; }));
    QTest::qWait(300);
    const auto grabDialog = [&] {
      DialogRoute* route = w.dialog();
      const QImage whole = w.window.grab().toImage();
      return whole.copy(route->pageRect().adjusted(-8, -8, 8, 8));
    };
    sheet.add("approval waiting", grabDialog());
    w.account->showCode();
    QTest::qWait(100);
    sheet.add("approval code", grabDialog());
    // Ends the sign-in that is still waiting, so its task is done before the window goes away.
    w.account->finish(AccountStatus::signedOut, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    sheet.save();
  }
}

}  // namespace

#include "account_ui_test.moc"
