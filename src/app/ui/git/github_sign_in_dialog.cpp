/*
 * Signs the user in to GitHub, either with a device code confirmed in the browser or with a pasted
 * access token. build() makes the widgets before the base dialog exists, and the constructor takes
 * them over. From then on refresh() derives the whole view from code_, tokenMode_, error_ and
 * busy_, so code that changes one of these calls it afterwards. start() and saveToken() are
 * coroutines that may outlive the dialog, so they check a QPointer after each wait. Success pops
 * the route with true, which showGitHubSignIn() hands to its caller.
 */
#include "ui/git/github_sign_in_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/log.h"
#include "core/net_errors.h"
#include "git/github.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"

using github_dialog::LinkButton;

namespace {

const AppLocalizations& L() { return AppLocalizations::current(); }

QLabel* bodyText(const QString& text, const TarnColors& colors, QWidget* parent) {
  QLabel* l = github_dialog::plainLabel(text, 13.5, colors.textMuted(), QFont::Normal, parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Carries the widgets from build() to the private constructor, because the base class needs its
// body and buttons before any member of this class exists. The pointers have no defaults, so
// build() has to set every one.
struct GitHubSignInDialog::Parts {
  TarnDialog::Params params;
  QLabel* intro;
  QWidget* codeBox;
  QLabel* codeText;
  LinkButton* address;
  QWidget* waiting;
  QWidget* tokenBox;
  LinkButton* makeToken;
  QLineEdit* token;
  QLabel* errorText;
  LinkButton* mode;
  TarnButton* cancel;
  TarnButton* primary;
};

// Runs while the constructor's arguments are evaluated, before the TarnDialog base is constructed.
// `self` may therefore only be captured for later callbacks here, never used directly.
GitHubSignInDialog::Parts GitHubSignInDialog::build(GitHubSignInDialog* self, const TarnColors& c) {
  Parts parts;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  parts.intro = bodyText(QString(), c, body);
  parts.intro->setObjectName(QStringLiteral("intro"));
  column->addWidget(parts.intro);

  // The code screen while a device flow waits.
  parts.codeBox = new QWidget(body);
  auto* code = new QVBoxLayout(parts.codeBox);
  code->setContentsMargins(0, 4, 0, 0);
  code->setSpacing(8);
  code->addWidget(bodyText(L().enterThisCodeOnGithubHost(), c, parts.codeBox));
  parts.codeText = new QLabel(parts.codeBox);
  parts.codeText->setObjectName(QStringLiteral("userCode"));
  parts.codeText->setTextFormat(Qt::PlainText);
  parts.codeText->setFont(kitdraw::font(QStringLiteral("JetBrainsMono"), 28, QFont::Black, 3));
  parts.codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  parts.codeText->setCursor(Qt::IBeamCursor);
  {
    QPalette pal = parts.codeText->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
      pal.setColor(role, QColor::fromRgba(c.text()));
    parts.codeText->setPalette(pal);
  }
  code->addWidget(parts.codeText);
  // Made without an action, so it is inert at first; the constructor gives it one that reads
  // code_. The label is cut in the middle when the address is wider than the box.
  parts.address = new LinkButton(c, QString(), nullptr, github_dialog::glyph("open_in_new", 0xE89E), parts.codeBox,
                                 LinkButton::Fit::elide);
  parts.address->setObjectName(QStringLiteral("verificationAddress"));
  code->addWidget(parts.address, 0, Qt::AlignLeft);
  parts.waiting = new QWidget(parts.codeBox);
  auto* waiting = new QHBoxLayout(parts.waiting);
  waiting->setContentsMargins(0, 0, 0, 0);
  waiting->setSpacing(8);
  waiting->addWidget(new TarnSpinner(
      {.color = c.accent(), .side = 14, .diameter = 10.5, .pen = 1.75, .stepDegrees = 8}, parts.waiting));
  waiting->addWidget(github_dialog::plainLabel(L().waitingForGithub(), 13, c.textDim(), QFont::Normal, parts.waiting));
  waiting->addStretch(1);
  code->addWidget(parts.waiting);
  column->addWidget(parts.codeBox);

  // Token entry.
  parts.tokenBox = new QWidget(body);
  auto* token = new QVBoxLayout(parts.tokenBox);
  token->setContentsMargins(0, 0, 0, 0);
  token->setSpacing(8);
  token->addWidget(bodyText(L().pasteAPersonalAccessTokenWith(), c, parts.tokenBox));
  // The host is read when the button is pressed, not when it is built, so the page belongs to the
  // GitHub host current at that moment.
  parts.makeToken = new LinkButton(c, L().makeATokenOnGithub(),
                                   [self] {
                                     self->openAddress(GitHubHosts::current().web +
                                                       QStringLiteral("/settings/tokens/new?scopes=repo,read:user&"
                                                                      "description=Velmora"));
                                   },
                                   github_dialog::glyph("open_in_new", 0xE89E), parts.tokenBox);
  parts.makeToken->setObjectName(QStringLiteral("makeToken"));
  token->addWidget(parts.makeToken, 0, Qt::AlignLeft);
  // Enter in the field takes the same path as the primary button in token mode, and the checks at
  // the top of saveToken() cover both.
  parts.token = new github_dialog::DialogField(
      c, [self] { asynckit::detach(self->saveToken(), QStringLiteral("GitHub token sign-in")); }, parts.tokenBox);
  parts.token->setObjectName(QStringLiteral("token"));
  parts.token->setEchoMode(QLineEdit::Password);
  // Hidden as "•" whatever the style would pick.
  parts.token->setStyleSheet(parts.token->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  parts.token->setPlaceholderText(L().githubTokenFieldHint());
  // Asks input methods not to store, predict or capitalise the token as it is typed.
  parts.token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase);
  parts.token->setAccessibleName(L().pasteAPersonalAccessTokenWith());
  token->addWidget(parts.token);
  column->addWidget(parts.tokenBox);

  // A plain label, since the message can hold text from an exception and must not be read as
  // markup.
  parts.errorText = github_dialog::plainLabel(QString(), 13, c.error(), QFont::Normal, body);
  parts.errorText->setObjectName(QStringLiteral("error"));
  parts.errorText->setWordWrap(true);
  column->addWidget(parts.errorText);

  // Wraps, because a translated label can be wider than its place beside the footer buttons.
  parts.mode = new LinkButton(c, QString(), [self] { self->flipMode(); }, std::nullopt, nullptr, LinkButton::Fit::wrap);
  parts.mode->setObjectName(QStringLiteral("mode"));
  // Cancel touches no sign-in state itself; giving up a waiting poll is left to the closingStarted
  // handler in the constructor.
  parts.cancel = new TarnButton({.colors = c, .label = L().cancel(), .onPressed = [self] {
                                   if (self->route_) self->route_->dismiss();
                                 }});
  parts.cancel->setObjectName(QStringLiteral("cancel"));
  // Has no onPressed yet: refresh() installs the one that fits the mode, and the constructor calls
  // it before the dialog can be used.
  parts.primary = new TarnButton({.colors = c, .label = L().continueOnGithub(), .primary = true});
  parts.primary->setObjectName(QStringLiteral("primary"));

  parts.params.title = L().signInToGithub();
  parts.params.colors = c;
  parts.params.body = body;
  parts.params.actions = {parts.cancel, parts.primary};
  parts.params.footerLeading = parts.mode;
  parts.params.width = kWidth;
  parts.params.scrollable = true;
  return parts;
}

GitHubSignInDialog::GitHubSignInDialog(AppState& app, DialogRoute* route, GitHubDialogServices services)
    : GitHubSignInDialog(app, route, std::move(services), build(this, app.colors())) {}

// Only parts.params is moved into the base; the widget pointers beside it stay valid for the
// initialisers below. filled() makes sure openAddress() finds a callback to call.
GitHubSignInDialog::GitHubSignInDialog(AppState& app, DialogRoute* route, GitHubDialogServices services,
                                       Parts parts)
    : TarnDialog(std::move(parts.params)),
      app_(app),
      route_(route),
      services_(services.filled()),
      intro_(parts.intro),
      codeBox_(parts.codeBox),
      codeText_(parts.codeText),
      address_(parts.address),
      waiting_(parts.waiting),
      tokenBox_(parts.tokenBox),
      makeToken_(parts.makeToken),
      token_(parts.token),
      errorText_(parts.errorText),
      mode_(parts.mode),
      cancel_(parts.cancel),
      primary_(parts.primary) {
  setObjectName(QStringLiteral("githubSignIn"));
  // Reads code_ at the time of the press, so the action need not be replaced for a new code.
  address_->setAction([this] {
    if (code_) openAddress(code_->verificationUri);
  });
  // Given up as soon as the dialog starts to close, not only once it is gone after its fade.
  if (route_) connect(route_, &DialogRoute::closingStarted, this, [this] { cancelSignal_.complete(); });
  // The intro depends on keptWithAccount(), which may differ once the account has changed.
  if (app_.github) connect(app_.github, &GitHubAccount::changed, this, &GitHubSignInDialog::refresh);
  refresh();
}

// This can be the second complete() on the signal, after closingStarted. start() holds its own
// copy, so the signal outlasts this object for the poll.
GitHubSignInDialog::~GitHubSignInDialog() {
  // The poll wakes to a completed signal and ends without signing in.
  cancelSignal_.complete();
}

void GitHubSignInDialog::openAddress(const QString& address) const {
  // Only web pages go to the browser: the address may come from a server's answer.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http")) {
    app_.log().warn(QStringLiteral("github"), QStringLiteral("Not opening an address that is no web page"));
    return;
  }
  services_.openAddress(address);
}

// A waiting code takes precedence: its box shows alone, without the token box, the mode link or
// the primary button. Without a code, tokenMode_ decides whether the token box shows and what the
// primary button does.
void GitHubSignInDialog::refresh() {
  const bool kept = app_.github && app_.github->keptWithAccount();
  intro_->setText(kept ? L().velmoraUsesYourGithubAccountTo() : L().githubSignInThisDeviceOnly());
  codeBox_->setVisible(code_.has_value());
  if (code_) {
    codeText_->setText(code_->userCode);
    address_->setLabel(code_->verificationUri);
  }
  // The field takes focus only when its box goes from hidden to shown, so a refresh for another
  // reason does not move the cursor. isVisibleTo() is used because isVisible() stays false until
  // the dialog itself is on screen.
  const bool wasHidden = tokenBox_->isHidden();
  tokenBox_->setVisible(!code_ && tokenMode_);
  if (wasHidden && tokenBox_->isVisibleTo(this)) token_->setFocus(Qt::OtherFocusReason);
  errorText_->setVisible(error_.has_value());
  errorText_->setText(error_.value_or(QString()));
  mode_->setVisible(!code_);
  mode_->setLabel(tokenMode_ ? L().signInWithTheBrowser() : L().useAToken());
  primary_->setVisible(!code_);
  QPointer<GitHubSignInDialog> self(this);
  // Changes a copy of the current params, so the colours and the primary look set in build() carry
  // over.
  TarnButton::Params p = primary_->params();
  p.label = tokenMode_ ? L().signIn() : L().continueOnGithub();
  p.busy = busy_;
  if (tokenMode_)
    p.onPressed = [self] {
      if (self) asynckit::detach(self->saveToken(), QStringLiteral("GitHub token sign-in"));
    };
  else
    p.onPressed = [self] {
      if (self) asynckit::detach(self->start(), QStringLiteral("GitHub device sign-in"));
    };
  primary_->setParams(std::move(p));
  // Comes last, once the texts and the visibility that decide the dialog's size are settled.
  refit();
}

// The mode stays put while a code waits. An error from the last attempt remains until start() or
// saveToken() clears it.
void GitHubSignInDialog::flipMode() {
  if (code_) return;
  tokenMode_ = !tokenMode_;
  refresh();
}

// Runs the device flow: fetch a code, show it, open the browser, then wait for the answer. It
// returns at once while another attempt is busy, a code is waiting or there is no account object.
QCoro::Task<void> GitHubSignInDialog::start() {
  GitHubAccount* account = app_.github;
  if (busy_ || code_ || !account) co_return;
  QPointer<GitHubSignInDialog> self(this);
  // Taken as locals because `this` may be gone after a wait; members are read again only once
  // `self` has been checked.
  AppState& app = app_;
  const SignInCancel cancel = cancelSignal_;
  // Set before the first suspension, so a second press meanwhile finds it and returns.
  busy_ = true;
  error_.reset();
  refresh();
  try {
    QCoro::Task<DeviceCode> starting = account->startSignIn();
    const DeviceCode code = co_await std::move(starting);
    if (!self) co_return;
    // The code is put on screen before the browser opens, so it is there to read when the user
    // comes back; the clipboard holds it as well.
    code_ = code;
    refresh();
    AppState::writeClipboard(code.userCode);
    openAddress(code.verificationUri);
    QCoro::Task<bool> waiting = account->finishSignIn(code, cancel);
    const bool granted = co_await std::move(waiting);
    // A dialog that is fading out still exists, so `self` alone is not enough: the signal tells
    // that the user has given up, and then there is neither toast nor pop.
    if (!self || cancel.isDone()) co_return;
    if (granted) {
      app.toast(L().signedInToGithubAs(app.settings.githubLogin()));
      if (route_) route_->pop(true);
      co_return;
    }
    // With code_ cleared, refresh() brings back the primary button and the mode link, so the user
    // can ask for a new code or turn to a token.
    code_.reset();
    error_ = L().theCodeExpiredOrWasRefused();
  } catch (const std::exception& e) {
    if (!self) co_return;
    error_ = friendlyError(e, QStringLiteral("GitHub"));
  }
  // Success returns earlier and leaves busy_ set, so the primary button does not come back to life
  // while the dialog closes.
  busy_ = false;
  refresh();
}

// useToken() reports failure by throwing, so a normal return counts as signed in. Besides the
// checks start() makes, token mode must be on.
QCoro::Task<void> GitHubSignInDialog::saveToken() {
  GitHubAccount* account = app_.github;
  if (busy_ || code_ || !tokenMode_ || !account) co_return;
  QPointer<GitHubSignInDialog> self(this);
  AppState& app = app_;
  busy_ = true;
  error_.reset();
  refresh();
  try {
    QCoro::Task<void> taking = account->useToken(token_->text());
    co_await std::move(taking);
    if (!self) co_return;
    app.toast(L().signedInToGithubAs(app.settings.githubLogin()));
    if (route_) route_->pop(true);
    co_return;
  } catch (const std::exception& e) {
    if (!self) co_return;
    // The exception's own text is shown, where start() goes through friendlyError().
    error_ = QString::fromUtf8(e.what());
  }
  busy_ = false;
  refresh();
}

// The builder holds `services` by value but `app` by reference, so `app` must outlive the dialog.
// A dialog closed without a result yields none, which becomes false.
QCoro::Task<bool> showGitHubSignIn(QWidget* context, AppState& app, GitHubDialogServices services) {
  DialogBuilder builder = [&app, services](DialogRoute* route) -> QWidget* {
    return new GitHubSignInDialog(app, route, services);
  };
  QCoro::Task<std::optional<bool>> shown = showTarnDialog<bool>(context, builder, app.colors());
  const std::optional<bool> signedIn = co_await std::move(shown);
  co_return signedIn.value_or(false);
}
