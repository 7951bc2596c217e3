// Pictures of the plans and prompts pages, empty and filled, and of the plan item, in both
// schemes, for the eye.
#include <QLabel>

#include "plans_fixture.h"
#include "support/gallery.h"
#include "ui/agents/plan_cards.h"
#include "ui/agents/plans_page.h"
#include "ui/agents/prompts_page.h"

namespace {

using namespace plans_test;

// The steps differ in what hangs under them: the first has a check and a done line, the second and
// fourth a check, the third a done line. One step is ticked and three are open, so the filled page
// shows those combinations side by side.
const QString kPlan =
    "# Move the app to TypeScript\n\nThe whole app, a folder at a time, leaves first. allowJs goes last, once "
    "nothing is JavaScript any more and the build is clean without it.\n\n## Steps\n\n"
    "- [x] Add a tsconfig with allowJs\n  Check: `npx tsc --noEmit`\n  Done when: the project type-checks as it is\n"
    "- [ ] Rename src/util to .ts and type it\n  Check: `npx tsc --noEmit`\n"
    "- [ ] Rename src/api\n  Done when: no .js files are left in src/api\n"
    "- [ ] Remove allowJs\n  Check: `npm test`\n";

// Sets the platform's scheme and the theme id together so they agree. Call it before page(), which
// reads the app's colours for the background.
void dress(Project& p, bool dark) {
  p.w.platformDark = dark;
  run(p.w.settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
}

// Takes the widget over and deletes it once the picture is taken, so a caller must not use its
// pointer afterwards.
QImage page(Project& p, QWidget* w, QSize size) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  const TarnColors c = p.app.colors();
  // The theme's editor colour counts only when its alpha is 255. A translucent one gives way to
  // the fallback for the same scheme, which keeps the backdrop from depending on what lies behind
  // it.
  pal.setColor(QPalette::Window, QColor::fromRgba(qAlpha(c.editor()) == 255 ? c.editor() : tarn_fallback::editor(c.dark())));
  w->setPalette(pal);
  w->resize(size);
  w->show();
  settle();
  QImage image = gallery::shot(w);
  delete w;
  return image;
}

TEST(PlansGallery, PagesEmptyAndFilledInBothSchemes) {
  loadApplicationFonts();
  for (const bool dark : {true, false}) {
    const QString scheme = dark ? "night" : "day";
    gallery::Sheet sheet("plans-" + scheme, gallery::windowColor(dark));
    {
      Project p;
      dress(p, dark);
      sheet.add("plans empty", page(p, new PlansPage(p.app), {860, 620}));
      sheet.add("prompts built in only", page(p, new PromptsPage(p.app), {860, 900}));
    }
    {
      // A new project, so the plans and prompts written below cannot show up in the empty
      // pictures.
      Project p;
      dress(p, dark);
      const QString agent = p.fakeAgent("Fake agent");
      const QString path = p.plan("typescript.md", kPlan).path;
      p.plan("swap.md", "# Swap moment for date-fns\n\n## Steps\n\n- [x] Add date-fns\n- [ ] Move src/dates\n");
      // Steps count from 0, so this card belongs to "Rename src/util to .ts and type it".
      AgentTask& working = p.card(path, 1, TaskColumn::working, agent);
      Q_UNUSED(working);
      AgentTask& rejected = p.card(".velmora/plans/swap.md", 1, TaskColumn::review);
      // The time is written straight into the task, so changed() is called by hand to tell the
      // listeners.
      rejected.rejectedAt = QDateTime::currentDateTimeUtc();
      p.app.tasks().changed();
      p.folder.write(".velmora/prompts/review.md",
                     "---\nname: Review <b>this</b> change\nagent: claude-code\n---\nReview {file} against {test} "
                     "and {lint}; list what could break, {foo} stays plain.\n");
      run(p.app.prompts().load());
      auto* plans = new PlansPage(p.app);
      plans->select("swap");
      sheet.add("plans filled", page(p, plans, {860, 1100}));
      sheet.add("prompts filled", page(p, new PromptsPage(p.app), {860, 900}));
      sheet.add("plans narrow", page(p, new PlansPage(p.app), {440, 1100}));
      sheet.add("prompts narrow", page(p, new PromptsPage(p.app), {440, 900}));

      QWidget bar;
      bar.setAutoFillBackground(true);
      QPalette pal = bar.palette();
      const TarnColors c = p.app.colors();
      pal.setColor(QPalette::Window, QColor::fromRgba(qAlpha(c.statusBar()) == 255 ? c.statusBar() : tarn_fallback::chrome(c.dark())));
      bar.setPalette(pal);
      // The bar is the item's parent and deletes it. Being declared after the project, the bar
      // also goes first.
      auto* item = new PlanStatusItem(p.app, kitdraw::uiFont(12, QFont::Bold), &bar);
      settle();
      item->resize(item->sizeHint());
      bar.resize(item->sizeHint() + QSize(12, 0));
      sheet.add("status item paused", gallery::shot(&bar));
    }
    // Nothing is compared here; the printed text tells where to look.
    const QString saved = sheet.save();
    std::printf("gallery: %s\n", qPrintable(saved));
  }
}

}  // namespace
