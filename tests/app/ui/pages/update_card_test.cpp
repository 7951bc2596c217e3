/*
 * Checks the update card against a scripted update service: its texts, its button states and the
 * callbacks it makes. Two tests call the card's static helpers for notes and addresses directly.
 * The fixture tests build a real card in a page window, move the service to a stage and read the
 * card again. The card hears of a change one event loop turn later, so events must be processed
 * between the change and the checks. The last test covers the permissions notice, which needs the
 * window but no card.
 */
#include "ui/pages/update_card.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "page_fixture.h"
#include "update/update_service.h"

using testing_support::run;

namespace {

class StagedUpdates : public UpdateService {
 public:
  UpdateStage stage() const override { return stage_; }
  QString runningVersion() const override { return QStringLiteral("1.4.0"); }
  std::optional<UpdateInfo> latest() const override { return latest_; }
  std::optional<QString> error() const override { return error_; }
  double progress() const override { return progress_; }
  QCoro::Task<std::optional<UpdateInfo>> check(bool) override { co_return latest_; }
  // A QCoro task starts running when it is called, so the count and the stage have already changed
  // when the click that led here returns.
  QCoro::Task<void> install() override {
    ++installs;
    set(UpdateStage::downloading);
    co_return;
  }
  // All three fields are written before notify(), so a listener reads one consistent state. The
  // defaults also clear the error and progress left by the stage before.
  void set(UpdateStage stage, std::optional<QString> error = std::nullopt, double progress = 0) {
    stage_ = stage;
    error_ = std::move(error);
    progress_ = progress;
    notify();
  }
  // Public so that a test can swap the installer or the page address. Writing to it notifies
  // nobody: call set() afterwards, or build the card later.
  std::optional<UpdateInfo> latest_ = UpdateInfo{"1.5.0", "- Faster start\n- Fewer bugs", "https://example.org/r",
                                                 std::nullopt};
  int installs = 0;

 private:
  UpdateStage stage_ = UpdateStage::available;
  std::optional<QString> error_;
  double progress_ = 0;
};

// A marker counts when white space follows it, whatever the indentation. At most four points come
// back, in their order: six lines a to f give a, b, c and d.
TEST(UpdateCardNotes, PointsAreTrimmedDashOrStarLines) {
  struct Case {
    const char* what;
    QString notes;
    QStringList points;
  };
  const Case cases[] = {
      {"no point lines", "Fixes.\nMore fixes.", {}},
      {"six points show four", "- a\n- b\n* c\n- d\n- e\n- f", {"a", "b", "c", "d"}},
      {"an indented point counts", "  - indented\n\t* tabbed", {"indented", "tabbed"}},
      {"a hyphen right before the text does not", "-tight\n*star\n- yes", {"yes"}},
      {"other lines between points", "# Notes\n- one\ntext\n- two", {"one", "two"}},
      {"CR LF notes", "- one\r\n- two\r\n", {"one", "two"}},
      {"markup stays text", "- <b>bold</b>", {"<b>bold</b>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UpdateCard::releasePoints(c.notes), c.points);
  }
}

TEST(UpdateCardNotes, OnlyWebPagesOpen) {
  struct Case {
    const char* what;
    QString address;
    bool opens;
  };
  const Case cases[] = {
      {"https", "https://example.org/releases/1.5.0", true},
      {"http", "http://example.org/r", true},
      {"an upper-case scheme", "HTTPS://example.org/r", true},
      {"a local file", "file:///etc/passwd", false},
      {"a file with a host", "file://host/share/x", false},
      {"a custom handler", "ms-settings://display", false},
      {"script", "javascript:alert(1)", false},
      {"no scheme", "example.org/r", false},
      {"empty", "", false},
      {"https without a host", "https:///path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UpdateCard::releasePage(c.address).has_value(), c.opens);
  }
}

class CardTest : public ::testing::Test {
 public:
  StagedUpdates updates;
  // Holds a pointer to updates, so it is declared after it and destroyed before it.
  PageWindow w{{}, &updates};
  QList<QUrl> opened;
  int laters = 0;
  UpdateCard* make() {
    auto* card = new UpdateCard(
        *w.app, [this] { ++laters; }, [this](const QUrl& url) { opened << url; }, &w.window);
    card->show();
    return card;
  }
};

TEST_F(CardTest, TheStagesDecideBusyButtonsAndTexts) {
  struct Case {
    const char* what;
    UpdateStage stage;
    std::optional<QString> installer;
    std::optional<QString> error;
    bool busy;
    QString progressText;  // empty: none shown
    QString primary;
    QString errorText;
  };
  const Case cases[] = {
      {"available, no installer", UpdateStage::available, std::nullopt, std::nullopt, false, "", "Download", ""},
      {"available with an installer", UpdateStage::available, "velmora-1.5.0.deb", std::nullopt, false, "",
       "Update and restart", ""},
      {"downloading", UpdateStage::downloading, "velmora-1.5.0.deb", std::nullopt, true,
       "Downloading velmora-1.5.0.deb", "Update and restart", ""},
      {"opening the page", UpdateStage::ready, std::nullopt, std::nullopt, true, "Opening…", "Download", ""},
      {"failed with a reason", UpdateStage::failed, "velmora-1.5.0.deb", "The download broke off.", false, "",
       "Update and restart", "The download broke off."},
      {"failed without a reason", UpdateStage::failed, std::nullopt, std::nullopt, false, "", "Download", ""},
  };
  // One card goes through all the cases, so each case also checks that the last one left nothing
  // behind, such as the error text before "failed without a reason".
  UpdateCard* card = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before set(), whose notification is what makes the card read the new installer name.
    updates.latest_->installerName = c.installer;
    updates.set(c.stage, c.error, 0.4);
    QCoreApplication::processEvents();  // the service's change arrives a loop turn later
    EXPECT_EQ(card->title()->text(), "Velmora 1.5.0 is ready");
    EXPECT_EQ(card->points(), (QStringList{"Faster start", "Fewer bugs"}));
    EXPECT_EQ(card->busy(), c.busy);
    // A missing label and an empty one both compare as an empty string here.
    EXPECT_EQ(card->progressText() ? card->progressText()->text() : QString(), c.progressText);
    EXPECT_EQ(card->errorText() ? card->errorText()->text() : QString(), c.errorText);
    EXPECT_EQ(card->installButton()->params().label, c.primary);
    EXPECT_EQ(card->installButton()->acts(), !c.busy);
    EXPECT_EQ(card->laterButton()->acts(), !c.busy);
    EXPECT_TRUE(card->notesButton()->acts());
  }
}

TEST_F(CardTest, ThePrimaryButtonInstallsAndTurnsTheCardBusy) {
  UpdateCard* card = make();
  click(card->installButton());
  EXPECT_EQ(updates.installs, 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(card->busy());
  EXPECT_FALSE(card->laterButton()->acts());
  // Release notes still work while busy.
  click(card->notesButton());
  EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/r")});
}

TEST_F(CardTest, LaterCallsTheShell) {
  UpdateCard* card = make();
  click(card->laterButton());
  EXPECT_EQ(laters, 1);
}

TEST_F(CardTest, AFilePageIsNotOpened) {
  updates.latest_->pageUrl = "file:///home/ada/.bashrc";
  UpdateCard* card = make();
  click(card->notesButton());
  EXPECT_TRUE(opened.isEmpty());
}

TEST(PermissionsSetup, AReasonIsANoticeAndNoneIsNothing) {
  PageWindow w;
  run(showPermissionsSetup(&w.window, *w.app, std::nullopt));
  // An empty reason counts as none, so after both calls the window must still hold no text.
  run(showPermissionsSetup(&w.window, *w.app, QString()));
  EXPECT_TRUE(w.texts().isEmpty());
  run(showPermissionsSetup(&w.window, *w.app, QStringLiteral("Velmora can't read /srv/data.")));
  EXPECT_EQ(w.texts(), QStringList{"Velmora can't read /srv/data."});
}

}  // namespace
