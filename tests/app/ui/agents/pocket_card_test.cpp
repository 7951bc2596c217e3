// The card of an item waiting on another device, answered from this window.
#include "ui/agents/pocket_card.h"

#include <gtest/gtest.h>

#include "account/account_service.h"
#include "support/http_server.h"
#include "task_board_page_fixture.h"
#include "ui/agents/agent_parts.h"

namespace {

TEST(PocketCard, WhatItShows) {
  BoardWindow win;
  struct Case {
    const char* what;
    PocketItem item;
    QString meta, title;
  };
  // With agent and project cleared, their separators must go as well: the line reads "on Pixel 8",
  // with no dot in front.
  PocketItem bare = pocketItem("a", "permission", "Run rm -rf build");
  bare.agent.clear();
  bare.project.clear();
  const Case cases[] = {
      {"a permission", pocketItem("p", "permission", "Run npm test"), "Claude Code · shop · on Pixel 8",
       "Run npm test"},
      {"a review", pocketItem("r", "review", "Fix the login"), "Claude Code · shop · on Pixel 8",
       "Ready for review: Fix the login"},
      {"the missing parts left out", bare, "on Pixel 8", "Run rm -rf build"},
  };
  for (const Case& c : cases) {
    PocketCard card(win.app, c.item);
    EXPECT_EQ(card.meta(), c.meta) << c.what;
    EXPECT_EQ(card.title(), c.title) << c.what;
    // Stops the case on a mismatch, since the loop below uses the same index for the pills and the
    // options.
    ASSERT_EQ(card.pills().size(), c.item.options.size()) << c.what;
    for (int i = 0; i < card.pills().size(); ++i) {
      EXPECT_EQ(card.pills()[i]->label(), c.item.options[i].label) << c.what;
      // A tone of "primary" gives a primary pill and "danger" a quiet one; an option with another
      // tone must be neither.
      EXPECT_EQ(card.pills()[i]->primary(), c.item.options[i].tone == "primary") << c.what;
      EXPECT_EQ(card.pills()[i]->quiet(), c.item.options[i].tone == "danger") << c.what;
    }
  }
}

TEST(PocketCard, ARefusedAnswerSaysSoAndTheCardWorksAgain) {
  BoardWindow win;
  PocketCard card(win.app, pocketItem("p", "permission", "Run npm test"));
  card.show();
  // The same pill is read again after the answer, so the card has to restore it in place and not
  // build new ones.
  Pill* first = card.pills().first();
  sendMouse(first, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(first, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  EXPECT_TRUE(testing_support::waitUntil([&] { return !card.sending(); }));
  win.settle();
  EXPECT_TRUE(win.toasts.contains("That was already answered, or the agent moved on.")) << win.toasts.join("|").toStdString();
  // The trailing dots mark a pill whose answer is under way. They must go after a refusal too, or
  // the card would look busy for good.
  EXPECT_FALSE(first->label().endsWith(QString::fromUtf8("…")));
}

// Signed in to a relay on a loopback server, so an answer is a real request that takes a while.
class RelayAccount : public AccountService {
 public:
  explicit RelayAccount(QString url) : url_(std::move(url)) {}
  AccountStatus status() const override { return AccountStatus::signedIn; }
  QString serviceUrl() const override { return url_; }
  // Points at a member, so the account keeps ownership and the client lives as long as it does.
  LoggingClient* client() override { return &client_; }

 private:
  QString url_;
  LoggingClient client_{QStringLiteral("pocket test")};
};

TEST(PocketCard, OneAnswerAtATime) {
  // Both are captured by reference in the handler, so they stand before the server and outlive it.
  int answers = 0;
  QByteArray body;
  testing_support::HttpServer relay([&](const testing_support::HttpRequest& r, testing_support::HttpResponse& out) {
    if (r.method == "POST" && r.target.endsWith("/answer")) {
      ++answers;
      body = r.body;
      // Holds the first answer open for 300 ms, long enough for the second pill to be clicked
      // while it is still under way.
      out.delayMs = 300;
      out.body = "{}";
      return;
    }
    out.status = 404;
  });
  // The factories below capture this by reference, so it must be declared before the app state and
  // outlive it.
  Workbench w;
  AppStateServices services;
  services.lsp = [&w](AppState&) -> std::unique_ptr<LspManager> { return std::make_unique<LspManagerRef>(w.lsp); };
  services.terminals = &w.terminals;
  services.github = &w.github;
  services.gitBackends = &w.gitBackends;
  const QString url = relay.baseUrl();
  // The address is copied into the factory, which makes the relay account the one the app answers
  // through.
  services.account = [url] { return std::make_unique<RelayAccount>(url); };
  services.runners = [&w](AccountService& account) { return std::make_unique<FakeRunnerService>(account, w.settings); };
  services.timers = w.timers.factory();
  services.platformDark = [] { return true; };
  AppState app(w.host, w.settings, std::move(services));

  PocketCard card(app, pocketItem("phone-1", "permission", "Run npm test"));
  card.show();
  Pill* allow = card.pills().at(0);
  // The third option, so the item needs at least three.
  Pill* deny = card.pills().at(2);
  sendMouse(allow, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(allow, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  // Checked right after the release without waiting: the card must note the option's id at once,
  // because that is what holds back a second click.
  ASSERT_EQ(card.sending(), card.item().options[0].id);
  EXPECT_EQ(allow->label(), card.item().options[0].label + QString::fromUtf8("…"));
  // The second option waits for the first answer: no second request, no second label.
  sendMouse(deny, QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton);
  sendMouse(deny, QEvent::MouseButtonRelease, {4, 4}, Qt::NoButton);
  EXPECT_EQ(deny->label(), card.item().options[2].label);
  EXPECT_TRUE(testing_support::waitUntil([&] { return !card.sending(); }));
  // Read after sending() has cleared, so a request from the second pill would have been counted if
  // the card had sent it in place of waiting.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(body.contains(card.item().options[0].id.toUtf8())) << body.toStdString();
  // The label loses its dots after a successful answer as well.
  EXPECT_EQ(allow->label(), card.item().options[0].label);
}

}  // namespace
