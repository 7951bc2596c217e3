// Pictures of the agents panel in its states, both schemes, for the eye.
#include <gtest/gtest.h>

#include <QApplication>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "cards_fixture.h"
#include "support/gallery.h"
#include "ui/agents/agents_view.h"

namespace {

// Puts the view into a throwaway frame filled with the scheme's ground colour, takes the picture
// and hands the view back, so the same view can be shot again in its next state.
QImage shotOf(AgentsView& view, QRgb ground) {
  QWidget frame;
  frame.setAutoFillBackground(true);
  QPalette pal = frame.palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(ground));
  frame.setPalette(pal);
  frame.resize(360, 640);
  view.setParent(&frame);
  view.setGeometry(frame.rect());
  frame.show();
  // Handling one event can post others, such as a layout request after a show, so one round may
  // not reach the final picture.
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  QImage out = gallery::shot(&frame);
  // The frame dies at the end of this function and a QWidget deletes its children. The caller's
  // view is a local variable, so it has to leave the frame first.
  view.setParent(nullptr);
  return out;
}

std::shared_ptr<AgentItem> turn(const QString& message) {
  auto t = std::make_shared<UserTurn>();
  t->message = message;
  t->context = {"src/app.py"};
  return t;
}

std::shared_ptr<AgentItem> reply(const QString& text) {
  auto r = std::make_shared<AgentReply>();
  r->text = text;
  return r;
}

TEST(AgentsViewGallery, SetupBoardAndAConversation) {
  for (const bool dark : {true, false}) {
    const QRgb ground = gallery::windowColor(dark);
    gallery::Sheet sheet(gallery::sheetName("agents-panel", dark), ground);
    {
      CardsWindow win(dark);
      // A lookup that answers no for each name leaves detection without an agent, which brings up
      // the setup guide. The block below answers yes and gets the board.
      win.engine().setLookup([](QString) -> QCoro::Task<bool> { co_return false; });
      testing_support::run(win.engine().detect());
      AgentsView view(*win.app, false, nullptr);
      sheet.add("setup", shotOf(view, ground));
    }
    {
      CardsWindow win(dark);
      win.engine().setLookup([](QString) -> QCoro::Task<bool> { co_return true; });
      testing_support::run(win.engine().detect());
      AgentsView view(*win.app, false, nullptr);
      // Shot before the card is made. The same view then goes on to the conversation and the
      // picker.
      sheet.add("board", shotOf(view, ground));
      AgentTask& task = win.board().create("Make the parser faster", "manual", "Faster parser");
      AgentSession* s = win.session();
      auto step = std::make_shared<AgentStep>();
      step->icon = "search";
      step->text = "Read src/parser.py";
      s->items = {turn("Make the parser faster"), step,
                  reply("The tokenizer copies each line twice. I changed `next_token` to slice instead.")};
      s->busy = true;
      s->status = "Running the tests";
      // The card needs the shared pointer that owns the session, and the fixture gave a plain one,
      // so the engine's list is searched for the match.
      for (const auto& kept : win.engine().sessions())
        if (kept.get() == s) task.session = kept;
      task.column = TaskColumn::working;
      win.board().select(task);
      sheet.add("conversation", shotOf(view, ground));
      // The card stays selected, so this picture has the picker open over the conversation.
      win.engine().togglePicker();
      sheet.add("picker open", shotOf(view, ground));
    }
  }
}

}  // namespace
