/*
 * Shows the account state held by AccountService and turns clicks into sign-in and sign-out steps.
 * The button, the avatar and the settings section re-read the service in refresh() when it emits
 * changed, so they keep no copy of the account state. Menu entries and buttons start startSignIn
 * or signOut as detached coroutines, which report the outcome through toasts and notices on
 * AppState. A sign-in with a code also opens a dialog whose body follows the service and closes
 * the dialog once the status is no longer signingIn. The settings section positions its parts by
 * hand, with one routine that both measures and places.
 */
#include "ui/account/account_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "l10n/l10n.h"
#include "state/notice.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"

namespace {

const MaterialGlyph kPerson{QStringLiteral("person"), 0xe7fd, false};
const MaterialGlyph kLogout{QStringLiteral("logout"), 0xe9ba, false};
const MaterialGlyph kLogin{QStringLiteral("login"), 0xea77, false};
const MaterialGlyph kClose{QStringLiteral("close"), 0xe5cd, false};
const MaterialGlyph kPin{QStringLiteral("pin"), 0xf045, false};
const MaterialGlyph kAccountCircle{QStringLiteral("account_circle_outlined"), 0xe853, true};
const MaterialGlyph kCopy{QStringLiteral("content_copy"), 0xe14d, false};
const MaterialGlyph kOpenInNew{QStringLiteral("open_in_new"), 0xe89e, false};

// Asks for the current localization on each call, so texts set again by a refresh() follow
// whatever is current then.
const AppLocalizations& L() { return AppLocalizations::current(); }

// Replaces the alpha of c, whatever it was, with a, which must lie in 0 to 1. Adding 0.5 rounds to
// the nearest step: 0.08 gives 20.4 and becomes 20.
QRgb withAlpha(QRgb c, double a) { return qRgba(qRed(c), qGreen(c), qBlue(c), int(a * 255 + 0.5)); }
// The faint fill of avatars and the code box: white on dark schemes, dark grey on light ones.
QRgb faint(const TarnColors& c, double darkAlpha, double lightAlpha) {
  return c.dark() ? withAlpha(0xFFFFFFFF, darkAlpha) : withAlpha(0xFF1E2227, lightAlpha);
}

void paintText(QLabel* label, QRgb color) {
  // Starts from the label's own palette so that only these two roles change.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  p.setColor(QPalette::Text, QColor::fromRgba(color));
  label->setPalette(p);
}

// Word wrap makes the height of these labels depend on their width, which AccountSettings::place()
// counts on when it asks the text layout for a height. Without a parent the label has no owner
// until a layout or widget takes it.
QLabel* label(const QString& text, double size, int weight, QRgb color, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setFont(kitdraw::uiFont(size, weight));
  l->setWordWrap(true);
  paintText(l, color);
  return l;
}

// Works on code points rather than QChars, because a letter outside the basic plane takes two
// QChars and neither half counts as a letter alone.
bool hasLetterOrDigit(const QString& grapheme) {
  for (const char32_t cp : grapheme.toUcs4())
    if (QChar::isLetterOrNumber(cp)) return true;
  return false;
}

}  // namespace

// Takes from each word the first grapheme that holds a letter or digit, and joins the first and
// the last of those in upper case. "jo ann lee" gives JL and "jo" gives J. A name of punctuation
// alone gives an empty string, on which InitialsAvatar falls back to the person glyph.
QString initialsOf(const QString& name) {
  QString text = name.trimmed();
  static const QRegularExpression blank(QStringLiteral("\\s"));
  // Only a text without blanks and with something before the @ is cut like an address, so the
  // domain adds no initial: a local part jo.lee gives JL. A leading @ stays and is passed over
  // below as a grapheme without a letter.
  if (text.indexOf(u'@') > 0 && !text.contains(blank)) text = text.left(text.indexOf(u'@'));
  static const QRegularExpression separators(QStringLiteral("[\\s._-]+"));
  QStringList found;
  // Dots, underscores and hyphens part words just as blanks do. SkipEmptyParts drops the empty
  // pieces that a separator at either end would leave.
  for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    qsizetype start = 0;
    // toNextBoundary() returns -1 past the last boundary, which ends the loop for a piece without
    // a letter or digit. Whole graphemes are taken so that a letter keeps its combining accents.
    for (qsizetype end = graphemes.toNextBoundary(); end >= 0; end = graphemes.toNextBoundary()) {
      const QString cluster = piece.mid(start, end - start);
      start = end;
      if (hasLetterOrDigit(cluster)) {
        found.append(cluster.toUpper());
        break;
      }
    }
  }
  if (found.isEmpty()) return {};
  // With a single entry first() and last() are the same, and joining them would show the letter
  // twice.
  if (found.size() == 1) return found.first();
  return found.first() + found.last();
}

// ---- The steps ----

QCoro::Task<void> startSignIn(QWidget* context, AppState& app, bool withCode) {
  QPointer<AppState> self(&app);
  QPointer<AccountService> account(app.account());
  QPointer<QWidget> where(context);
  if (!account) co_return;
  if (withCode) {
    // A QCoro task starts running when it is called, so the sign-in is under way before the dialog
    // opens. The order matters: ApprovalBody dismisses its dialog as soon as it finds a status
    // other than signingIn.
    QCoro::Task<void> signing = account->signInWithCode();
    if (where) {
      QCoro::Task<void> dialog = showApprovalCodeDialog(where, app);
      co_await std::move(dialog);
    }
    // The dialog can close before the sign-in has finished, so the sign-in is awaited as well
    // before its result is read.
    co_await std::move(signing);
  } else {
    app.toast(L().signInWithTesseloInYour());
    QCoro::Task<void> signing = account->signIn();
    co_await std::move(signing);
  }
  // Either object may have been destroyed while the coroutine was suspended, so the app reference
  // must not be used past this point; self stands in for it.
  if (!self || !account) co_return;
  if (const std::optional<QString> error = account->error()) {
    // The notice can outlive this coroutine, so its action keeps its own pointers and the mode. It
    // starts a new attempt of the same kind instead of resuming this one.
    NoticeAction again(L().tryAgain(), [self, where, withCode] {
      if (self) asynckit::detach(startSignIn(where, *self, withCode), QStringLiteral("signing in"));
    });
    self->notify(Notice(*error, std::nullopt, NoticeKind::error, again));
  }
  if (account->status() == AccountStatus::signedIn && account->user())
    self->toast(L().signedInAs(account->user()->name));
}

QCoro::Task<void> signOut(AppState& app) {
  QPointer<AppState> self(&app);
  // A bare pointer is enough here because nothing touches the service after the wait. The app is
  // needed for the toast and is therefore tracked.
  AccountService* account = app.account();
  if (!account) co_return;
  QCoro::Task<void> out = account->signOut();
  co_await std::move(out);
  if (self) self->toast(L().signedOutOfVelmora());
}

namespace {

// The dialog's body: a spinner until the code comes, then the address and the code.
class ApprovalBody : public QWidget {
 public:
  // Builds each part once and leaves it to refresh() to choose between the waiting area and the
  // code. The open button is made by the caller and sits among the dialog's actions; the body only
  // sets its params.
  ApprovalBody(AppState& app, AccountService& account, TarnButton* open) : app_(app), account_(&account), open_(open) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const TarnColors c = app.colors();
    waiting_ = new QWidget(this);
    // Room for the 24 pixel spinner with 24 above and 24 below it.
    waiting_->setFixedHeight(24 + 24 + 24);
    column->addWidget(waiting_);
    intro_ = label(L().onAnyPhoneOrComputerOpen(), 13.5, QFont::Normal, c.text());
    address_ = label(QString(), 13.5, QFont::ExtraBold, c.text());
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    then_ = label(L().signInWithYourPasskeyAnd(), 13.5, QFont::Normal, c.text());
    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("userCode"));
    QFont mono = kitdraw::font(QStringLiteral("JetBrainsMono"), 30, 600, 4);
    code_->setFont(mono);
    paintText(code_, c.text());
    code_->setAlignment(Qt::AlignCenter);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    code_->setContentsMargins(12, 14, 12, 14);
    code_->setAutoFillBackground(false);
    auto* row = new QWidget(this);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 4, 0, 0);
    rl->setSpacing(8);
    spinner_ = new QWidget(row);
    spinner_->setFixedSize(12, 12);
    spinner_->installEventFilter(this);
    rl->addWidget(spinner_);
    auto* hint = label(L().waitingForYouToApproveIt(), 12.5, QFont::Normal, c.textMuted(), row);
    hint->setWordWrap(false);
    rl->addWidget(hint, 1);
    // Reads the pending code at the time of the press, so a code that has been replaced is copied
    // in its current form and one that has gone copies nothing.
    copy_ = new TarnButton({.colors = c, .label = L().copy(), .onPressed = [this] {
                              if (account_ && account_->pending()) AppState::writeClipboard(account_->pending()->userCode);
                            }, .icon = kCopy});
    rl->addWidget(copy_);
    row_ = row;
    // The three texts made by label() had no parent until here; adding them to the column hands
    // them to this body.
    for (QWidget* w : std::initializer_list<QWidget*>{intro_, address_, then_, code_, row_}) column->addWidget(w);
    waiting_->installEventFilter(this);
    code_->installEventFilter(this);
    connect(&account, &Notifier::changed, this, &ApprovalBody::refresh);
    spin_.setInterval(16);
    // Steps of 8 degrees every 16 ms make a full turn in 45 ticks, or about 720 ms.
    connect(&spin_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 8) % 360;
      waiting_->update();
      spinner_->update();
    });
    spin_.start();
    // The dialog around this body does not exist yet while the constructor runs, so refresh() has
    // to put off whatever needs the dialog's route.
    refresh();
  }

 protected:
  // Gets the paint events before the watched widgets do. The code label only receives a box and
  // then paints itself, while the two spinner areas are painted completely here, so true ends the
  // event for them.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    const TarnColors c = app_.colors();
    if (watched == code_) {
      QPainter p(code_);
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF r = QRectF(code_->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      const QPainterPath box = kitdraw::rounded(r, c.controlRadius(12));
      p.fillPath(box, QColor::fromRgba(faint(c, 0.08, 0.06)));
      p.setPen(QPen(QColor::fromRgba(c.line()), 1));
      p.drawPath(box);
      return false;  // the label draws its text over the box
    }
    auto* w = static_cast<QWidget*>(watched);
    const bool small = w == spinner_;
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = small ? 12 : 24;
    const QRectF r(QPointF((w->width() - side) / 2, (w->height() - side) / 2), QSizeF(side, side));
    p.setPen(QPen(QColor::fromRgba(c.accent()), small ? 1.5 : 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // the arc clockwise. The span of 270 degrees leaves a quarter open, without which no turning
    // would be seen.
    p.drawArc(r.adjusted(1.5, 1.5, -1.5, -1.5), -angle_ * 16, 270 * 16);
    return true;
  }

 private:
  // Brings the body in line with the service, once from the constructor and then on each changed.
  // The spinner area and the code parts are never shown together: which of them is visible depends
  // on whether a code is pending.
  void refresh() {
    if (!account_) return;
    const std::optional<ApprovalCode> code = account_->pending();
    waiting_->setVisible(!code);
    for (QWidget* w : std::initializer_list<QWidget*>{intro_, address_, then_, code_, row_}) w->setVisible(code.has_value());
    if (code) {
      QString shown = code->verificationUri;
      // Drops the 8 characters of the scheme for display only; the open button goes through the
      // service and does not use this text.
      if (shown.startsWith(QLatin1String("https://"))) shown.remove(0, 8);
      address_->setText(shown);
      code_->setText(code->userCode);
    }
    // The dialog takes the height of what it shows now.
    QPointer<ApprovalBody> body(this);
    // A zero timer fires once control is back in the event loop, when the body can be sitting in
    // its dialog. The route is looked up only then, and nothing happens if there is none.
    QTimer::singleShot(0, this, [body] {
      if (DialogRoute* route = body ? DialogRoute::of(body) : nullptr) route->relayout();
    });
    QPointer<AccountService> account = account_;
    const TarnColors c = app_.colors();
    // Without a code the button gets an empty onPressed, as there is no page to open yet. The
    // handler holds its own QPointer to the service instead of this body.
    open_->setParams({.colors = c, .label = L().openThePage(),
                      .onPressed = code ? std::function<void()>([account] {
                        if (account) account->openApprovalPage();
                      })
                                        : std::function<void()>(),
                      .icon = kOpenInNew, .primary = true});
    // Leaving signing in ends the dialog, right after this frame.
    if (account_->status() != AccountStatus::signingIn) {
      QPointer<ApprovalBody> self(this);
      // Several notifications can each queue a dismissal before the first one has run, so
      // closing() is asked before dismissing.
      QTimer::singleShot(0, this, [self] {
        if (!self) return;
        if (DialogRoute* route = DialogRoute::of(self); route && !route->closing()) route->dismiss();
      });
    }
  }

  AppState& app_;
  QPointer<AccountService> account_;
  TarnButton* open_;
  QWidget* waiting_;
  QLabel* intro_;
  QLabel* address_;
  QLabel* then_;
  QLabel* code_;
  QWidget* row_;
  QWidget* spinner_;
  TarnButton* copy_;
  QTimer spin_;
  // Degrees, kept in 0 to 359 and shared by both spinners.
  int angle_ = 0;
};

}  // namespace

// Waits until the dialog has closed and drops its result, because the caller learns the outcome
// from the service.
QCoro::Task<void> showApprovalCodeDialog(QWidget* context, AppState& app) {
  QPointer<AccountService> account(app.account());
  if (!account) co_return;
  const TarnColors colors = app.colors();
  AppState* model = &app;
  DialogBuilder builder = [model, account, colors](DialogRoute*) -> QWidget* {
    // Serves both the Cancel button and the closing of the dialog. It only tells the service; the
    // body dismisses the dialog when it sees the status leave signingIn.
    const auto cancel = [account] {
      if (account) account->cancel();
    };
    // Has to exist before the body, whose constructor already sets its params through refresh().
    // The body also supplies onPressed once a code is pending.
    auto* open = new TarnButton({.colors = colors, .label = L().openThePage(), .icon = kOpenInNew, .primary = true});
    open->setObjectName(QStringLiteral("openThePage"));
    auto* cancelButton = new TarnButton({.colors = colors, .label = L().cancel(), .onPressed = cancel});
    auto* body = new ApprovalBody(*model, *account, open);
    return new TarnDialog({.title = L().signInWithTesselo(),
                           .colors = colors,
                           .body = body,
                           .actions = {cancelButton, open},
                           .width = 420,
                           .scrollable = true,
                           .onClose = cancel});
  };
  QCoro::Task<std::optional<bool>> showing = showTarnDialog<bool>(context, std::move(builder), colors);
  co_await std::move(showing);
}

// Chooses the entries from the status at the moment of opening; they do not follow later changes.
// The actions may run after this function has returned, so they capture QPointers instead of the
// references.
void showAccountMenu(QWidget* context, AppState& app, QPoint position) {
  AccountService* account = app.account();
  if (!account) return;
  QPointer<AppState> self(&app);
  QPointer<QWidget> where(context);
  QPointer<AccountService> service(account);
  std::vector<MenuEntry> entries;
  switch (account->status()) {
    case AccountStatus::signedIn: {
      const QString name = account->user() ? account->user()->name : QString();
      // A heading rather than a choice: it is disabled and its action does nothing.
      entries.push_back({.label = L().signedInAs2(name), .action = [] {}, .enabled = false, .icon = kPerson});
      entries.push_back(MenuEntry::divider());
      entries.push_back({.label = L().signOut(), .action = [self] {
                           if (self) asynckit::detach(signOut(*self), QStringLiteral("signing out"));
                         }, .icon = kLogout});
      break;
    }
    case AccountStatus::signingIn:
      entries.push_back({.label = L().cancelSigningIn(), .action = [service] {
                           if (service) service->cancel();
                         }, .icon = kClose});
      break;
    // An unknown state offers the same two ways in as a signed-out one, so a sign-in can be
    // started from either.
    case AccountStatus::unknown:
    case AccountStatus::signedOut:
      entries.push_back({.label = L().signInWithTesselo(), .action = [self, where] {
                           if (self) asynckit::detach(startSignIn(where, *self, false), QStringLiteral("signing in"));
                         }, .icon = kLogin});
      entries.push_back({.label = L().signInWithACode(), .action = [self, where] {
                           if (self) asynckit::detach(startSignIn(where, *self, true), QStringLiteral("signing in"));
                         }, .icon = kPin});
      break;
  }
  showTarnContextMenu(context, position, std::move(entries), app.colors());
}

// ---- Avatars ----

InitialsAvatar::InitialsAvatar(QString name, TarnColors colors, double size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colors_(std::move(colors)), size_(size) {
  // Rounded up so that a fractional size is not cut off, while paintEvent() goes on drawing with
  // the exact size.
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  setAccessibleName(name_);
}

void InitialsAvatar::setName(const QString& name) {
  name_ = name;
  setAccessibleName(name);
  update();
}

void InitialsAvatar::setColors(const TarnColors& colors) {
  colors_ = colors;
  update();
}

QSize InitialsAvatar::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void InitialsAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF circle(0.5, 0.5, size_ - 1, size_ - 1);
  p.setBrush(QColor::fromRgba(faint(colors_, 0.08, 0.06)));
  p.setPen(QPen(QColor::fromRgba(faint(colors_, 0.16, 0.14)), 1));
  p.drawEllipse(circle);
  const QString initials = initialsOf(name_);
  if (initials.isEmpty()) {
    kitdraw::icon(p, QRectF(0, 0, size_, size_), kPerson, 0.6 * size_, colors_.text());
    return;
  }
  // Compares the first grapheme boundary with the whole length, since one visible character can
  // take several QChars. A single initial gets the larger type: at size 24 it is 10.56 against
  // 9.12 for two.
  const bool one = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, initials).toNextBoundary() == initials.size();
  const double px = (one ? 0.44 : 0.38) * size_;
  const double spacing = one ? 0 : 0.3;
  QFont f = kitdraw::font(QStringLiteral("NunitoSans"), px, QFont::Bold, spacing);
  // Scaled down to fit inside the inset.
  const double room = size_ - 2 * 0.16 * size_;
  // The room is 0.68 of the size, so 16.32 at size 24. Initials that measure 20 at 9.12 are drawn
  // at 9.12 * 16.32 / 20, about 7.44; those that fit keep their size.
  const double wide = QFontMetricsF(f).horizontalAdvance(initials);
  if (wide > room) f = kitdraw::font(QStringLiteral("NunitoSans"), px * room / wide, QFont::Bold, spacing);
  p.setFont(f);
  p.setPen(QColor::fromRgba(colors_.text()));
  p.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter, initials);
}

AccountAvatar::AccountAvatar(AppState& app, double size, QWidget* parent)
    : QWidget(parent), app_(app), size_(size), initials_(new InitialsAvatar(QString(), app.colors(), size, this)) {
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  // Listens to the app as well as to the service, because refresh() reads the colours along with
  // the user. Without a service the outlined glyph stays.
  if (AccountService* account = app.account()) connect(account, &Notifier::changed, this, &AccountAvatar::refresh);
  connect(&app, &Notifier::changed, this, &AccountAvatar::refresh);
  refresh();
}

QSize AccountAvatar::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void AccountAvatar::refresh() {
  AccountService* account = app_.account();
  const std::optional<TesseloUser> user = account ? account->user() : std::nullopt;
  // The child's hidden state is the only record of whether there is a user; paintEvent() and
  // showsUser() both read it.
  initials_->setVisible(user.has_value());
  initials_->setColors(app_.colors());
  if (user) initials_->setName(user->name);
  setAccessibleName(user ? user->name : QString());
  update();
}

void AccountAvatar::paintEvent(QPaintEvent*) {
  // isHidden() reflects the explicit hiding done in refresh(). isVisible() would also be false
  // whenever a parent is not shown.
  if (!initials_->isHidden()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  kitdraw::icon(p, QRectF(0, 0, size_, size_), kAccountCircle, size_, app_.colors().textMuted());
}

// ---- The account button ----

AccountButton::AccountButton(AppState& app, QWidget* parent)
    : QWidget(parent), app_(app), avatar_(new AccountAvatar(app, 24, this)) {
  setObjectName(QStringLiteral("accountButton"));
  setFixedSize(52, 48);
  setCursor(Qt::PointingHandCursor);
  if (AccountService* account = app.account()) connect(account, &Notifier::changed, this, &AccountButton::refresh);
  refresh();
}

// Only the tooltip depends on the account here, as the avatar refreshes itself. A missing service
// counts as signed out, and signedIn without a user falls through to the sign-in text.
void AccountButton::refresh() {
  AccountService* account = app_.account();
  const AccountStatus status = account ? account->status() : AccountStatus::signedOut;
  if (status == AccountStatus::signingIn) setToolTip(L().signingIn());
  else if (status == AccountStatus::signedIn && account->user()) setToolTip(L().signedInAs2(account->user()->name));
  else setToolTip(L().signInWithTesselo());
}

// Centres the 24 pixel avatar: at 52 by 48 it sits at 14, 12.
void AccountButton::resizeEvent(QResizeEvent*) { avatar_->move((width() - 24) / 2, (height() - 24) / 2); }

void AccountButton::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release inside the button, so pressing and then moving off before letting go opens
  // nothing.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QWidget* top = window();
  // The menu takes window coordinates; this is the middle of the button's right edge, 52, 24 in
  // the button's own.
  showAccountMenu(this, app_, mapTo(top, QPoint(width(), height() / 2)));
}

// ---- The settings section ----

AccountSettings::AccountSettings(AppState& app, QWidget* parent)
    : QWidget(parent), app_(app), avatar_(new AccountAvatar(app, 38, this)), texts_(new QWidget(this)) {
  setObjectName(QStringLiteral("accountSettings"));
  const TarnColors c = app.colors();
  // Only the two texts sit in a layout. The text block itself, the avatar and the buttons are
  // positioned by place().
  auto* column = new QVBoxLayout(texts_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  name_ = label(QString(), 15, QFont::ExtraBold, c.text(), texts_);
  hint_ = label(QString(), 12, QFont::Normal, c.textMuted(), texts_);
  column->addWidget(name_);
  column->addWidget(hint_);
  // The buttons get their handlers and visibility in refresh(), which touches all of them and
  // therefore runs last in this constructor.
  signOut_ = new TarnButton({.colors = c, .label = L().signOut()}, this);
  cancel_ = new TarnButton({.colors = c, .label = L().cancel()}, this);
  useCode_ = new TarnButton({.colors = c, .label = L().useACodeInstead()}, this);
  signIn_ = new TarnButton({.colors = c, .label = L().signInWithTesselo(), .icon = kLogin, .primary = true}, this);
  if (AccountService* account = app.account()) connect(account, &Notifier::changed, this, &AccountSettings::refresh);
  connect(&app, &Notifier::changed, this, &AccountSettings::refresh);
  refresh();
}

QList<TarnButton*> AccountSettings::shownButtons() const {
  QList<TarnButton*> out;
  // The order here is the order from left to right. isHidden() also works before the section is
  // first shown, when isVisible() is false for each child.
  for (TarnButton* b : {signOut_, cancel_, useCode_, signIn_})
    if (!b->isHidden()) out.append(b);
  return out;
}

void AccountSettings::refresh() {
  const TarnColors c = app_.colors();
  AccountService* account = app_.account();
  const AccountStatus status = account ? account->status() : AccountStatus::signedOut;
  // Needs the status and a user; signedIn without a user is treated as not signed in and shows the
  // sign-in buttons.
  const bool in = status == AccountStatus::signedIn && account->user();
  name_->setText(in ? account->user()->name : L().notSignedIn());
  hint_->setText(in ? L().signedInWithYourTesseloAccount() : L().signInWithYourTesseloAccount());
  paintText(name_, c.text());
  paintText(hint_, c.textMuted());
  QPointer<AppState> self(&app_);
  QPointer<QWidget> where(this);
  QPointer<AccountService> service(account);
  // setParams() is given the complete set, so the label and handler are passed again together with
  // the current colours.
  signOut_->setParams({.colors = c, .label = L().signOut(), .onPressed = [self] {
                         if (self) asynckit::detach(signOut(*self), QStringLiteral("signing out"));
                       }});
  cancel_->setParams({.colors = c, .label = L().cancel(), .onPressed = [service] {
                        if (service) service->cancel();
                      }});
  useCode_->setParams({.colors = c, .label = L().useACodeInstead(), .onPressed = [self, where] {
                         if (self) asynckit::detach(startSignIn(where, *self, true), QStringLiteral("signing in"));
                       }});
  signIn_->setParams({.colors = c, .label = L().signInWithTesselo(), .onPressed = [self, where] {
                        if (self) asynckit::detach(startSignIn(where, *self, false), QStringLiteral("signing in"));
                      }, .icon = kLogin, .primary = true});
  // The three cases exclude each other: Sign out when signed in, Cancel while signing in, and the
  // two ways to sign in otherwise, an unknown status included.
  signOut_->setVisible(in);
  cancel_->setVisible(status == AccountStatus::signingIn);
  const bool out = !in && status != AccountStatus::signingIn;
  useCode_->setVisible(out);
  signIn_->setVisible(out);
  // Different texts or buttons can change the height, so the parent layout is told. The parts are
  // also placed right away, because no resize event comes when the size stays the same.
  updateGeometry();
  place(width(), true);
  update();
}

// Measures and places with the same arithmetic, so the height reported by heightForWidth() matches
// what resizeEvent() lays out. With apply false nothing moves. The method can be const because it
// changes only the child widgets, not its own fields.
int AccountSettings::place(int w, bool apply) const {
  // The extra pixel above is for the line that paintEvent() draws along the top edge.
  constexpr int kAbove = 14 + 1, kBelow = 14;
  const QList<TarnButton*> buttons = shownButtons();
  int buttonsWide = 0;
  // The gap of 8 is added from the second button on: widths of 100 and 120 take 228.
  for (TarnButton* b : buttons) buttonsWide += b->sizeHint().width() + (buttonsWide ? 8 : 0);
  const int avatar = 38;
  if (w >= kWideFrom) {
    // The text gets what the avatar, a gap of 14, a gap of 16 and the buttons leave over. At 640
    // with one button of 100 that is 472: the text runs from 52 to 524 and the button starts at
    // 540.
    const int textW = std::max(40, w - avatar - 14 - 16 - buttonsWide);
    const int textH = texts_->layout()->hasHeightForWidth() ? texts_->layout()->totalHeightForWidth(textW)
                                                            : texts_->sizeHint().height();
    int buttonH = 0;
    for (TarnButton* b : buttons) buttonH = std::max(buttonH, b->sizeHint().height());
    // The tallest part sets the row height and the others are centred in it.
    const int rowH = std::max({avatar, textH, buttonH});
    if (apply) {
      avatar_->move(0, kAbove + (rowH - avatar) / 2);
      texts_->setGeometry(avatar + 14, kAbove + (rowH - textH) / 2, textW, textH);
      int x = w - buttonsWide;
      for (TarnButton* b : buttons) {
        const QSize s = b->sizeHint();
        b->setGeometry(x, kAbove + (rowH - s.height()) / 2, s.width(), s.height());
        x += s.width() + 8;
      }
    }
    return kAbove + rowH + kBelow;
  }
  // Narrow: everything flows, 14 between items and 10 between lines.
  const int textW = std::min(360, std::max(40, w));
  // The text is at most 360 wide and takes the full width below that, so it fits beside the avatar
  // only from 412 on, which is 38 + 14 + 360. Narrower sections put it on a line of its own.
  const int textH = texts_->layout()->totalHeightForWidth(textW);
  struct Item {
    QWidget* widget;
    QSize size;
  };
  QList<Item> items{{avatar_, {avatar, avatar}}, {texts_, {textW, textH}}};
  for (TarnButton* b : buttons) items.append({b, b->sizeHint()});
  int x = 0, y = kAbove, lineH = 0;
  QList<QPair<Item, QPoint>> spots;
  QList<int> lineOf;
  QList<int> lineHeights;
  for (const Item& item : items) {
    // x already includes the gap of 14 after the last item. At 500 the text ends at 412, so a
    // button of 74 starts at 426 and just fits, while one of 75 wraps. Testing x > 0 keeps an item
    // wider than w from leaving an empty line above it.
    if (x > 0 && x + item.size.width() > w) {
      y += lineH + 10;
      lineHeights.append(lineH);
      x = 0;
      lineH = 0;
    }
    spots.append({item, QPoint(x, y)});
    // lineHeights holds finished lines only, so its size is the index of the line being filled.
    lineOf.append(int(lineHeights.size()));
    x += item.size.width() + 14;
    lineH = std::max(lineH, item.size.height());
  }
  // The last line never reaches the wrapping branch that records the others.
  lineHeights.append(lineH);
  if (apply) {
    // Needs a second pass, because the height of a line is known only after its last item; each
    // item is then centred within its line.
    for (int i = 0; i < spots.size(); ++i) {
      const auto& [item, at] = spots[i];
      const int h = lineHeights[lineOf[i]];
      item.widget->setGeometry(at.x(), at.y() + (h - item.size.height()) / 2, item.size.width(), item.size.height());
    }
  }
  return y + lineH + kBelow;
}

int AccountSettings::heightForWidth(int w) const { return place(w, false); }

// 640 is above kWideFrom, so the preferred size is that of the single row.
QSize AccountSettings::sizeHint() const { return {640, heightForWidth(640)}; }

void AccountSettings::resizeEvent(QResizeEvent*) { place(width(), true); }

void AccountSettings::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(app_.colors().line()));
}
