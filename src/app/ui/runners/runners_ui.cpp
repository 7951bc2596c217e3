/*
 * Builds the menu, dialogs and settings rows through which a user picks where programs run and
 * manages runners. Work that waits on the service runs as coroutines; they hold the window and
 * widgets through QPointer and check them again after a wait, because either can be destroyed
 * meanwhile. Add-runner and share dialogs open at once around a RequestBody that shows a spinner
 * until a separate, detached task fills it. The settings section never edits its rows in place: a
 * change in the runner service or the account queues one full rebuild. Failures end as a toast or
 * as red text in the dialog body.
 */
#include "ui/runners/runners_ui.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "remote/runner_service.h"
#include "run/remote_launcher.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/panels.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

const AppLocalizations& L() { return AppLocalizations::current(); }

// Each glyph made here has its last field, the outlined flag, set to false.
MaterialGlyph glyph(const char* name, char32_t code) { return MaterialGlyph{QString::fromLatin1(name), code, false}; }

// A window without an account service counts as signed out, and so does any status other than
// signedIn.
bool signedIn(AppState& app) {
  AccountService* a = app.account();
  return a && a->status() == AccountStatus::signedIn;
}

// A failure's text for the user, without a leading "Exception: ".
QString failureText(const std::exception& e) {
  QString text = errorText(e);
  // The prefix is 11 characters long, so "Exception: no route" becomes "no route". It is removed
  // once, and only from the front.
  if (text.startsWith(QLatin1String("Exception: "))) text.remove(0, 11);
  return text;
}

// Makes a label without a parent, so the caller has to put it in a layout or a dialog body. Turn
// `wrap` off for one-line texts in a row; a wrapping label may break into several lines when space
// is short.
QLabel* text(const QString& s, QRgb color, bool bold = false, bool wrap = true) {
  auto* label = new QLabel(s);
  label->setTextFormat(Qt::PlainText);  // runner and people names come from the service
  label->setWordWrap(wrap);
  QPalette p = label->palette();
  // fromRgba keeps the alpha of the theme colour; the plain QRgb constructor of QColor would drop
  // it.
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(p);
  if (bold) {
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
  }
  return label;
}

QProgressBar* busy() {
  auto* bar = new QProgressBar;
  // An empty range makes QProgressBar show a moving bar with no percentage, since the length of a
  // request is not known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  return bar;
}

// A command shown whole, selectable, with a copy button.
QWidget* commandBox(AppState& app, const QString& command, const std::optional<QString>& title) {
  // The colours are copied when the box is built, so a box already on screen keeps them if the
  // theme changes.
  const TarnColors c = app.colors();
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // The invite link passes no title, and then the frame is the only thing in the column.
  if (title) column->addWidget(text(*title, c.text(), true));
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("commandBox"));
  // The rule selects by object name so that it reaches this frame alone. QLabel is a QFrame too,
  // so a rule on the type would also draw a border around the command text inside. HexArgb writes
  // the colour as #AARRGGBB and so keeps its alpha.
  frame->setStyleSheet(QStringLiteral("#commandBox { border: 1px solid %1; border-radius: %2px; }")
                           .arg(QColor::fromRgba(c.line()).name(QColor::HexArgb))
                           .arg(int(c.controlRadius(8))));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(10, 8, 6, 8);
  QLabel* code = text(command, c.text(), false, true);
  code->setObjectName(QStringLiteral("command"));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono(QStringLiteral("JetBrainsMono"));
  mono.setPointSize(12);
  code->setFont(mono);
  row->addWidget(code, 1);
  // The button's handler can run after the window state is gone. Copying needs only the captured
  // command, so it still works then; the toast is skipped.
  QPointer<AppState> self(&app);
  auto* copy = new TarnIconButton({.icon = glyph("content_copy", 0xE14D),
                                   .tooltip = L().copy(),
                                   .onPressed =
                                       [self, command] {
                                         QGuiApplication::clipboard()->setText(command);
                                         if (self) self->toast(L().copied() + u'.');
                                       },
                                   .color = c.subtext(),
                                   .colors = c});
  copy->setObjectName(QStringLiteral("copyCommand"));
  row->addWidget(copy, 0, Qt::AlignTop);
  column->addWidget(frame);
  return box;
}

// Awaits a service call and turns its failure into a toast. The exception stops here, so the
// caller's coroutine goes on as if the call had ended normally. The task is taken by value, which
// keeps it alive in this coroutine's frame while it runs.
QCoro::Task<void> runLogged(QCoro::Task<void> task, QPointer<AppState> app) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(e));
  }
}

// A done-only dialog around `body`.
QCoro::Task<void> showInfoDialog(QWidget* context, AppState& app, QString title, QWidget* body, int width) {
  // The builder is a stored function called by the dialog code, so it holds the body weakly and
  // reads the pointer only when it is called.
  QPointer<QWidget> held(body);
  const TarnColors colors = app.colors();
  DialogBuilder builder = [held, title, width, colors](DialogRoute* route) -> QWidget* {
    // The button handlers keep the route weakly, so a press that arrives after the route was
    // destroyed does nothing.
    QPointer<DialogRoute> r(route);
    auto* done = new TarnButton({.colors = colors, .label = L().done(), .onPressed = [r] {
                                   if (r) r->dismiss();
                                 }, .primary = true});
    return new TarnDialog({.title = title, .colors = colors, .body = held.data(), .actions = {done}, .width = width,
                           .onClose = [r] {
                             if (r) r->dismiss();
                           }});
  };
  QCoro::Task<std::optional<bool>> shown = showTarnDialog<bool>(context, builder, colors);
  co_await std::move(shown);
}

// Swaps in a body for a request: a spinner while it runs.
class RequestBody : public QWidget {
 public:
  // The spinner goes in at construction, so a dialog can open around this widget before the
  // request has answered.
  RequestBody() {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    show(busy());
  }
  // Replaces the content; this hides QWidget::show for callers that hold a RequestBody. The old
  // content is deleted through the event loop and not at once, because it can hold the button
  // whose press led to this call, as the remove buttons of a share list do.
  void show(QWidget* content) {
    if (current_) current_->deleteLater();
    current_ = content;
    column_->addWidget(content);
  }

 private:
  QVBoxLayout* column_;
  // A QPointer, so content that was destroyed some other way reads as null and is not deleted
  // again.
  QPointer<QWidget> current_;
};

// Asks the service for a token and puts the install commands into the body. It is started detached
// next to the dialog, and the parameters are QPointers held in the coroutine frame because the
// dialog may close before the answer comes.
QCoro::Task<void> fillToken(QPointer<RequestBody> body, QPointer<AppState> app) {
  RunnerService* runners = app ? app->runners() : nullptr;
  if (!runners) co_return;
  try {
    const AddRunnerToken token = co_await runners->newToken();
    // The wait may have outlived the dialog or the window, and then there is nothing left to fill.
    if (!body || !app) co_return;
    const TarnColors c = app->colors();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(text(L().runThisOnTheComputerYou(), c.text()));
    // One token answer carries both commands, so the sh and the PowerShell box come from the same
    // request.
    column->addWidget(commandBox(*app, token.sh, L().linuxAndMacos()));
    column->addWidget(commandBox(*app, token.ps1, L().windowsPowershell()));
    column->addWidget(text(L().linuxAndWindowsRunEachJob(), c.subtext()));
    body->show(content);
  } catch (const std::exception& e) {
    // The error takes the spinner's place, so a failed request does not leave the bar moving.
    if (body && app) body->show(text(failureText(e), app->colors().error()));
  }
}

// Declared ahead because the two call each other: fillShares draws through sharesList, and a
// remove button in that list calls fillShares to load it again.
QCoro::Task<void> fillShares(QPointer<RequestBody> body, QPointer<AppState> app, RunnerInfo runner);

// Builds the list for one answer of the service. It is not updated afterwards; a successful
// removal fetches the shares again and swaps in a new list.
QWidget* sharesList(QPointer<RequestBody> body, AppState& app, const RunnerInfo& runner, const QList<RunnerShare>& people) {
  const TarnColors c = app.colors();
  // With nobody to list, the body shows a sentence instead of an empty column.
  if (people.isEmpty()) return text(L().nobodyElseCanUseYet(runner.name), c.text());
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<AppState> self(&app);
  for (const RunnerShare& person : people) {
    auto* row = new QHBoxLayout;
    row->addWidget(text(person.name, c.text(), true, false), 1);
    // The handler needs only the person's id, so it copies `sub` and keeps no reference into
    // `people`, which is gone once the list is built.
    const QString sub = person.sub;
    auto* remove = new TarnButton({.colors = c, .label = L().remove(), .onPressed = [body, self, runner, sub] {
                                     if (!self) return;
                                     // The lambda captures nothing and gets all it needs as
                                     // by-value parameters. Parameters are copied into the
                                     // coroutine frame, while captures stay in the lambda object,
                                     // which is destroyed when the press handler returns and
                                     // before the task resumes.
                                     auto again = [](QPointer<RequestBody> body, QPointer<AppState> app,
                                                     RunnerInfo runner, QString sub) -> QCoro::Task<void> {
                                       try {
                                         co_await app->runners()->removeShare(runner, sub);
                                       } catch (const std::exception& e) {
                                         // The list stays as it was.
                                         if (app) app->toast(failureText(e));
                                         // Leaving here skips the reload, which would otherwise
                                         // replace the list after a removal that did not happen.
                                         co_return;
                                       }
                                       // Removing one of three people ends here with a new
                                       // request, and the two that the service still reports are
                                       // drawn.
                                       if (body && app) co_await fillShares(body, app, runner);
                                     };
                                     asynckit::detach(again(body, self, runner, sub), QStringLiteral("removing a share"));
                                   }, .danger = true});
    remove->setObjectName(QStringLiteral("removeShare"));
    row->addWidget(remove);
    column->addLayout(row);
  }
  return content;
}

// Loads the people a runner is shared with and shows them, or the failure, in the body. It serves
// both the first fill and the reload after a removal. Without a runner service it returns and
// leaves the body as it is.
QCoro::Task<void> fillShares(QPointer<RequestBody> body, QPointer<AppState> app, RunnerInfo runner) {
  if (!app || !app->runners()) co_return;
  try {
    const QList<RunnerShare> people = co_await app->runners()->shares(runner);
    if (body && app) body->show(sharesList(body, *app, runner, people));
  } catch (const std::exception& e) {
    if (body && app) body->show(text(failureText(e), app->colors().error()));
  }
}

QCoro::Task<void> manageShares(QPointer<QWidget> context, QPointer<AppState> app, RunnerInfo runner) {
  if (!context || !app) co_return;
  auto* body = new RequestBody;
  // Started detached and before the dialog is awaited. Awaiting it here would hold the dialog back
  // until the service had answered.
  asynckit::detach(fillShares(body, app, runner), QStringLiteral("listing a runner's shares"));
  co_await showInfoDialog(context, *app, L().shared(runner.name), body, 440);
}

// Unlike the share list, this fetches first and opens a dialog only once it has a link. A failure
// is therefore a toast with no dialog. The context is not needed for the request, so it is checked
// after the wait.
QCoro::Task<void> invite(QPointer<QWidget> context, QPointer<AppState> app, RunnerInfo runner) {
  if (!app || !app->runners()) co_return;
  QString link;
  try {
    link = co_await app->runners()->invite(runner);
  } catch (const std::exception& e) {
    if (app) app->toast(failureText(e));
    co_return;
  }
  if (!context || !app) co_return;
  const TarnColors c = app->colors();
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(text(L().sendThisLinkToSomeoneWith(), c.text()));
  column->addWidget(commandBox(*app, link, std::nullopt));
  column->addWidget(text(L().theyCanRunProgramsAndOpen(runner.name), c.subtext()));
  co_await showInfoDialog(context, *app, L().share(runner.name), body, 500);
}

// Turns the service's system ids into display names. An id that is not listed is shown as it came,
// and an empty one stays empty, which runnerDetails relies on to drop the part.
QString systemName(const QString& os) {
  if (os == QLatin1String("darwin")) return QStringLiteral("macOS");
  if (os == QLatin1String("linux")) return QStringLiteral("Linux");
  if (os == QLatin1String("windows")) return QStringLiteral("Windows");
  return os;
}

// A round choice mark, filled when chosen.
class RadioMark : public QWidget {
 public:
  RadioMark(bool on, QRgb accent, QRgb line) : on_(on), accent_(accent), line_(line) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(on_ ? accent_ : line_), 1.6));
    p.setBrush(Qt::NoBrush);
    // The ring spans 2 to 16 and the inner mark 5.5 to 12.5, so both centre on 9, the middle of
    // the 18 pixel widget. Change the sizes together or the mark sits off centre.
    p.drawEllipse(QRectF(2, 2, 14, 14));
    if (!on_) return;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(accent_));
    p.drawEllipse(QRectF(5.5, 5.5, 7, 7));
  }

 private:
  bool on_;
  QRgb accent_, line_;
};

// A small filled circle. The colour may be translucent, as it is for an offline runner.
class Dot : public QWidget {
 public:
  explicit Dot(QColor color) : color_(color) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// A whole row that selects on a press.
class PressRow : public QWidget {
 public:
  explicit PressRow(std::function<void()> onPress) : onPress_(std::move(onPress)) { setCursor(Qt::PointingHandCursor); }

 protected:
  // The action runs when the button is let go, not when it goes down. Child widgets that ignore
  // the mouse, such as the plain labels, pass the event up to the row.
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

}  // namespace

// The cases go from most to least specific. A local launcher that is itself a RemoteLauncher gives
// the label the name of its machine. Without a launcher the text gives the reason: no folder is
// open, or the open one cannot run programs.
QString thisDeviceLabel(AppState& app) {
  const std::shared_ptr<Launcher> here = app.localLauncher();
  // The cast of a null launcher gives null, so a window without one falls through to the cases
  // below.
  if (auto* remote = dynamic_cast<RemoteLauncher*>(here.get())) return L().thisDevice(remote->label());
  if (here) return L().thisDevice2();
  if (!app.fs) return L().thisDeviceOpenAFolderTo();
  return L().thisDeviceCantRunPrograms();
}

// Joins the parts that apply. An owner's runner with os "darwin", arch "arm64", Docker and two
// shares gives "macOS arm64 · Docker · " and the shared-with text for 2. With no shares the last
// part is left out; for someone else's runner it names the owner instead.
QString runnerDetails(const RunnerInfo& r) {
  QStringList parts;
  QString system = systemName(r.os);
  if (!r.arch.isEmpty()) system += u' ' + r.arch;
  // With an empty os and arch "x86_64" the string is " x86_64", so it is trimmed to leave no stray
  // space. When both are empty the part is skipped, and the line starts with how jobs run.
  if (!system.trimmed().isEmpty()) parts.append(system.trimmed());
  parts.append(r.docker() ? QStringLiteral("Docker") : L().runsDirectly());
  if (!r.isOwner) parts.append(L().sharedBy(r.ownerName));
  else if (r.shares > 0) parts.append(L().sharedWith(r.shares));
  return parts.join(QStringLiteral(" · "));
}

// Lists this device first, then the runners, then the actions that depend on being signed in. The
// entries are a snapshot, while their actions look up the runner service again when picked and do
// nothing if the window has gone.
std::vector<MenuEntry> runTargetEntries(QWidget* context, AppState& app, std::function<void()> signIn) {
  RunnerService* runners = app.runners();
  const std::optional<RunnerInfo> chosen = runners ? runners->selected() : std::nullopt;
  const bool in = signedIn(app);
  QPointer<AppState> self(&app);
  QPointer<QWidget> from(context);
  std::vector<MenuEntry> out;
  MenuEntry here;
  here.label = thisDeviceLabel(app);
  here.icon = glyph("computer", 0xE30A);
  here.checked = !chosen;
  // Without a local launcher the entry stays enabled while a runner is chosen, because picking it
  // is the way to clear that choice. With neither there is nothing to switch to.
  here.enabled = app.localLauncher() != nullptr || chosen.has_value();
  here.action = [self] {
    if (self && self->runners()) self->runners()->select(std::nullopt);
  };
  out.push_back(here);
  // The list is empty when signed out, even if the service still holds runners, and then the
  // divider below is left out too.
  const QList<RunnerInfo> list = in && runners ? runners->runners() : QList<RunnerInfo>();
  if (!list.isEmpty()) out.push_back(MenuEntry::divider());
  for (const RunnerInfo& r : list) {
    MenuEntry e;
    e.label = r.name;
    if (!r.isOwner) e.label += QStringLiteral(" · ") + r.ownerName;
    // Someone else's offline runner reads "name · owner (offline)" in English. It stays
    // selectable.
    if (!r.online) e.label += QStringLiteral(" (") + L().offline().toLower() + u')';
    e.icon = r.online ? glyph("dns", 0xE875) : glyph("cloud_off", 0xE2C1);
    e.checked = chosen && chosen->id == r.id;
    // The action captures the id alone, so the service resolves it when the entry is picked and
    // not from this copy of the runner.
    const QString id = r.id;
    e.action = [self, id] {
      if (self && self->runners()) self->runners()->select(id);
    };
    out.push_back(e);
  }
  out.push_back(MenuEntry::divider());
  if (in) {
    out.push_back(MenuEntry{.label = L().addARunner(), .action = [self, from] {
                              if (self && from) asynckit::detach(showAddRunnerDialog(from, *self), QStringLiteral("adding a runner"));
                            }});
    out.push_back(MenuEntry{.label = L().useAnInvite(), .action = [self, from] {
                              if (self && from)
                                asynckit::detach(showAcceptInviteDialog(from, *self), QStringLiteral("using an invite"));
                            }});
    out.push_back(MenuEntry{.label = L().manageRunners(), .action = [self] {
                              if (self) self->openSettings();
                            }});
  } else {
    // With no sign-in function given, an action that does nothing stands in, so the entry always
    // has something to call.
    out.push_back(MenuEntry{.label = L().signInWithTesseloToUseRunners(), .action = signIn ? signIn : [] {}});
  }
  return out;
}

// The refresh is detached and the menu opens without waiting for it. Runners that arrive later are
// not added to the open menu, since its entries are already built.
void showRunTargetMenu(QWidget* context, AppState& app, QPoint at, std::function<void()> signIn) {
  if (signedIn(app) && app.runners()) asynckit::detach(app.runners()->refresh(), QStringLiteral("loading the runners"));
  showTarnContextMenu(context, at, runTargetEntries(context, app, std::move(signIn)), app.colors());
}

QCoro::Task<void> showAddRunnerDialog(QWidget* context, AppState& app) {
  QPointer<AppState> self(&app);
  auto* body = new RequestBody;
  // The token request runs beside the dialog. The task holds the body weakly, so closing the
  // dialog early does not leave it writing to a destroyed widget.
  asynckit::detach(fillToken(body, self), QStringLiteral("asking for a runner token"));
  co_await showInfoDialog(context, app, L().addARunner2(), body, 540);
  // A runner installed meanwhile shows up.
  if (self && self->runners()) co_await self->runners()->refresh();
}

// Asks for an invite link, joins the runner and reports the result as a toast.
QCoro::Task<void> showAcceptInviteDialog(QWidget* context, AppState& app) {
  QPointer<AppState> self(&app);
  QCoro::Task<std::optional<QString>> asking = promptText(context, L().useAnInvite2(), L().addRunner(), L().pasteTheInviteLink());
  const std::optional<QString> answer = co_await std::move(asking);
  // A cancelled prompt gives no value and a blank one trims to nothing; both end quietly. The
  // window is checked here because the prompt may have been open for long.
  if (!answer || answer->trimmed().isEmpty() || !self || !self->runners()) co_return;
  try {
    const RunnerInfo joined = co_await self->runners()->acceptInvite(*answer);
    if (self) self->toast(L().fromIsNowInYourRunners(joined.name, joined.ownerName));
  } catch (const std::exception& e) {
    if (self) self->toast(failureText(e));
  }
}

// ---- RunnersSettings ----

RunnersSettings::RunnersSettings(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("runnersSettings"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(12);
  // Gathers notifications into one rebuild. If the service and the account both report a change in
  // the same turn of the event loop, the first queues the call and the second finds pending_ set
  // and returns. With `this` as the context, Qt drops the queued call if the widget is destroyed
  // first.
  auto later = [this] {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  };
  if (RunnerService* r = app_.runners()) connect(r, &Notifier::changed, this, later);
  if (AccountService* a = app_.account()) connect(a, &Notifier::changed, this, later);
  rebuild();
}

// Discards all that is shown and builds it again from the current state of the services.
void RunnersSettings::rebuild() {
  // Cleared before any work, so a change reported during the rebuild queues another one and is not
  // lost.
  pending_ = false;
  while (QLayoutItem* item = column_->takeAt(0)) {
    // Deleted through the event loop, so a widget that is still handling an event is not destroyed
    // under it.
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) {
      // The button row is a bare layout, and its buttons are children of this widget, not of the
      // layout. Deleting the layout alone would leave them on screen, so they are taken out and
      // deleted one by one. This goes one level deep, so a layout nested further would need the
      // same care.
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
    }
    delete item;
  }
  // These still point at widgets that are about to be deleted, so they are reset before the early
  // return below. Signed out, rows() is empty and refreshButton() is null.
  rows_.clear();
  refresh_ = nullptr;
  const TarnColors c = app_.colors();
  RunnerService* runners = app_.runners();
  if (!signedIn(app_) || !runners) {
    column_->addWidget(text(L().runnersLetYouRunProgramsAnd(), c.subtext()));
    return;
  }
  column_->addWidget(text(L().runProgramsAndOpenTerminalsOn(), c.subtext()));
  auto* list = new QWidget;
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  // Built before the runners because row() appends to rows_ in call order, and callers of rows()
  // expect this device first.
  QWidget* device = row(std::nullopt);
  listColumn->addWidget(device);
  // The bar shows only for a load with nothing to list yet. When a known list is being refreshed,
  // its rows stay as they are.
  if (runners->loading() && runners->runners().isEmpty()) listColumn->addWidget(busy());
  for (const RunnerInfo& r : runners->runners()) listColumn->addWidget(row(r));
  column_->addWidget(new GlassPanel(c, list, GlassPanel::Options{.radius = 12, .padding = QMargins(4, 4, 4, 4)}));
  // An error comes below the rows and does not replace them, so runners that are already known can
  // still be chosen.
  if (runners->error()) column_->addWidget(text(*runners->error(), c.error()));
  QPointer<AppState> self(&app_);
  QPointer<QWidget> me(this);
  auto* buttons = new QHBoxLayout;
  auto* add = new TarnButton({.colors = c, .label = L().addARunner2(), .onPressed = [self, me] {
                                if (self && me) asynckit::detach(showAddRunnerDialog(me, *self), QStringLiteral("adding a runner"));
                              }, .icon = glyph("add", 0xE145), .primary = true});
  auto* join = new TarnButton({.colors = c, .label = L().useAnInvite2(), .onPressed = [self, me] {
                                 if (self && me)
                                   asynckit::detach(showAcceptInviteDialog(me, *self), QStringLiteral("using an invite"));
                               }});
  // While a load runs the button is given no action, so a press cannot start a second one beside
  // it.
  std::function<void()> refresh = nullptr;
  if (!runners->loading())
    refresh = [self] {
      if (self && self->runners()) asynckit::detach(self->runners()->refresh(), QStringLiteral("loading the runners"));
    };
  auto* again = new TarnButton({.colors = c, .label = L().refresh(), .onPressed = refresh, .icon = glyph("refresh", 0xE5D5)});
  add->setObjectName(QStringLiteral("addRunner"));
  join->setObjectName(QStringLiteral("useInvite"));
  again->setObjectName(QStringLiteral("refreshRunners"));
  refresh_ = again;
  buttons->addWidget(add);
  buttons->addWidget(join);
  buttons->addWidget(again);
  buttons->addStretch(1);
  column_->addLayout(buttons);
}

// Builds one row and records it in rows_; no runner means this device. The row's marks are set
// here only, so a new choice shows after the next rebuild.
QWidget* RunnersSettings::row(const std::optional<RunnerInfo>& runner) {
  const TarnColors c = app_.colors();
  RunnerService* runners = app_.runners();
  const std::optional<RunnerInfo> chosen = runners ? runners->selected() : std::nullopt;
  // This device is marked when nothing is chosen, a runner when its id is the chosen one. If the
  // chosen runner is missing from the list, no row is marked.
  const bool on = runner ? chosen && chosen->id == runner->id : !chosen;
  QPointer<AppState> self(&app_);
  // An empty id is what select() takes for this device, so one handler serves both kinds of row.
  const std::optional<QString> id = runner ? std::optional(runner->id) : std::nullopt;
  auto* w = new PressRow([self, id] {
    if (self && self->runners()) self->runners()->select(id);
  });
  w->setObjectName(runner ? QStringLiteral("runnerRow") : QStringLiteral("thisDeviceRow"));
  auto* line = new QHBoxLayout(w);
  line->setContentsMargins(10, 8, 6, 8);
  line->setSpacing(10);
  line->addWidget(new RadioMark(on, c.accent(), c.muted()), 0, Qt::AlignVCenter);
  auto* kind = new TarnIconButton({.icon = !runner ? glyph("laptop", 0xE31E)
                                          : runner->docker() ? glyph("inventory_2", 0xE1A1)
                                                             : glyph("terminal", 0xEB8E),
                                   .color = c.subtext(), .colors = c});
  // The icon is a button used as a picture. Without this it would take the clicks meant for the
  // row.
  kind->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(kind);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  QLabel* title = text(runner ? runner->name : L().thisDevice2(), c.text(), true, false);
  title->setObjectName(QStringLiteral("title"));
  title->setMinimumWidth(0);
  // With the width hint ignored, a long name is cut off at the space it gets and does not push the
  // status and the menu button out of the row.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  head->addWidget(title, 1);
  if (runner) {
    QColor dot = QColor::fromRgba(runner->online ? c.success() : c.muted());
    if (!runner->online) dot.setAlphaF(0.6);
    head->addWidget(new Dot(dot), 0, Qt::AlignVCenter);
    head->addWidget(text(runner->online ? L().online() : L().offline(), c.subtext(), false, false));
  }
  texts->addLayout(head);
  QString second;
  if (runner) {
    second = runnerDetails(*runner);
  } else {
    const std::shared_ptr<Launcher> here = app_.localLauncher();
    // The launcher's own label is the second line here, as this device has no RunnerInfo to
    // describe.
    second = here ? here->label() : L().cantStartProgramsHere();
  }
  QLabel* detail = text(second, c.subtext(), false, false);
  detail->setObjectName(QStringLiteral("detail"));
  texts->addWidget(detail);
  line->addLayout(texts, 1);
  if (runner) {
    const RunnerInfo r = *runner;
    QPointer<RunnersSettings> me(this);
    auto* more = new TarnIconButton({.icon = glyph("more_vert", 0xE5D4), .tooltip = L().more(), .color = c.subtext(), .colors = c});
    // The handler needs the button as the menu's anchor, so the button is made first and gets its
    // handler through setParams. The weak pointers cover a rebuild that deletes the row before the
    // press is handled.
    QPointer<TarnIconButton> anchor(more);
    more->setParams({.icon = glyph("more_vert", 0xE5D4), .tooltip = L().more(), .onPressed = [me, r, anchor] {
                       if (me && anchor) me->menuFor(r, anchor);
                     }, .color = c.subtext(), .colors = c});
    more->setObjectName(QStringLiteral("more"));
    line->addWidget(more);
  }
  rows_.append(w);
  return w;
}

// An owner can rename, share, see the people and remove; anyone else can only leave. The actions
// copy `r`, because a rebuild can replace the rows while a prompt is open.
void RunnersSettings::menuFor(const RunnerInfo& r, QWidget* anchor) {
  QPointer<AppState> self(&app_);
  QPointer<QWidget> from(this);
  std::vector<MenuEntry> entries;
  if (r.isOwner) {
    entries.push_back(MenuEntry{.label = L().rename(), .action = [self, from, r] {
                                  // Like the other coroutine lambdas in this menu, it takes its
                                  // data as parameters. The frame then owns the copies, while
                                  // captures would be lost with the lambda once the action
                                  // returns.
                                  auto go = [](QPointer<QWidget> from, QPointer<AppState> app, RunnerInfo r) -> QCoro::Task<void> {
                                    if (!from || !app) co_return;
                                    QCoro::Task<std::optional<QString>> asking =
                                        promptText(from, L().renameRunner(), L().rename2(), std::nullopt, r.name);
                                    const std::optional<QString> name = co_await std::move(asking);
                                    // A cancelled or blank name changes nothing. The window and
                                    // its service are checked again because the prompt gave them
                                    // time to go away.
                                    if (!name || name->trimmed().isEmpty() || !app || !app->runners()) co_return;
                                    co_await runLogged(app->runners()->rename(r, name->trimmed()), app);
                                  };
                                  asynckit::detach(go(from, self, r), QStringLiteral("renaming a runner"));
                                }});
    MenuEntry share{.label = L().shareWithAnInvite(), .action = [self, from, r] {
                      asynckit::detach(invite(from, self, r), QStringLiteral("sharing a runner"));
                    }};
    // A runner that cannot be shared keeps the entry, greyed out, so the menu has the same entries
    // for each owned runner.
    share.enabled = r.shareable;
    entries.push_back(share);
    entries.push_back(MenuEntry{.label = L().peopleItsSharedWith(), .action = [self, from, r] {
                                  asynckit::detach(manageShares(from, self, r), QStringLiteral("listing a runner's shares"));
                                }});
    entries.push_back(MenuEntry::divider());
    MenuEntry remove{.label = L().removeRunner(), .action = [self, from, r] {
                       auto go = [](QPointer<QWidget> from, QPointer<AppState> app, RunnerInfo r) -> QCoro::Task<void> {
                         if (!from || !app) co_return;
                         QCoro::Task<bool> asking = confirm(from, L().remove2(r.name), L().itStopsWorkingAtOnceFor(), L().remove());
                         const bool yes = co_await std::move(asking);
                         if (!yes || !app || !app->runners()) co_return;
                         co_await runLogged(app->runners()->remove(r), app);
                       };
                       asynckit::detach(go(from, self, r), QStringLiteral("removing a runner"));
                     }};
    remove.danger = true;
    entries.push_back(remove);
  } else {
    MenuEntry leave{.label = L().leave(r.name), .action = [self, from, r] {
                      auto go = [](QPointer<QWidget> from, QPointer<AppState> app, RunnerInfo r) -> QCoro::Task<void> {
                        if (!from || !app) co_return;
                        QCoro::Task<bool> asking = confirm(from, L().leave2(r.name), L().youWontBeAbleToUse(r.ownerName), L().leave3());
                        const bool yes = co_await std::move(asking);
                        if (!yes || !app || !app->runners()) co_return;
                        // Leaving makes the same remove call as an owner's removal. Only the
                        // wording of the question differs.
                        co_await runLogged(app->runners()->remove(r), app);
                      };
                      asynckit::detach(go(from, self, r), QStringLiteral("leaving a runner"));
                    }};
    leave.danger = true;
    entries.push_back(leave);
  }
  showTarnMenuBelow(anchor, entries, app_.colors(), 4, true);
}
