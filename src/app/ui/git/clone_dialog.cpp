/*
 * Lets the user name a GitHub repository by address, or pick one from their account's list, and
 * clones it into a folder. The widgets are built first and handed to the base dialog; from then on
 * refresh() derives what they show from the dialog's state, and rebuildChoices() swaps the lower
 * area between progress, a single address option and a filtered list. Listing, folder picking and
 * cloning are coroutines that change that state and refresh again, each holding a QPointer because
 * the dialog may be gone when its wait ends. While cloning_ is set, closing, picking a folder and
 * starting a second clone are refused.
 */
#include "ui/git/clone_dialog.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "core/log.h"
#include "git/github.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/git/github_sign_in_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"

using github_dialog::ElidedLabel;
using github_dialog::LinkButton;

namespace {

const AppLocalizations& L() { return AppLocalizations::current(); }

// One request is made and no further page is asked for, so a search covers at most the 100 most
// recently updated repositories.
const QString kListing =
    QStringLiteral("/user/repos?sort=updated&per_page=100&affiliation=owner,collaborator,organization_member");

// The repositories at the height their rows ask for at the width they are
// given, scrolling once that is over the cap.
class CappedScroll : public QScrollArea {
 public:
  // Fixes the height once, from the width the caller promises: with a cap of 300, rows asking for
  // 180 give 180 and rows asking for 900 give 300 and scroll. The scroll area owns the content
  // from setWidget() on.
  CappedScroll(QWidget* content, int width, int cap) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // Must follow setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
    setFixedHeight(std::min(cap, content->heightForWidth(width)));
  }

 protected:
  // With widgetResizable off Qt leaves the content's size alone, so it is set here. The viewport's
  // width is used because a vertical scroll bar can make it narrower than the scroll area.
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    const int w = viewport()->width();
    // Keeping the present y preserves the scroll position, as scrolling moves the content to a
    // negative y.
    widget()->setGeometry(0, widget()->y(), w, widget()->heightForWidth(w));
  }
};

// Lays the parts side by side and makes them children of the new box. The number with each is its
// stretch: 0 keeps a part at its own width, 1 lets it take what is left.
QWidget* row(QWidget* parent, std::initializer_list<std::pair<QWidget*, int>> parts) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  for (const auto& [w, stretch] : parts) h->addWidget(w, stretch, Qt::AlignVCenter);
  return box;
}

}  // namespace

// Carries the widgets from build() to the constructor. The base class needs its params, body
// included, before any member of the dialog exists, so the pointers wait here until the members
// can take them.
struct CloneDialog::Parts {
  TarnDialog::Params params;
  github_dialog::DialogField* field;
  TarnGlyph* verified;
  TarnGlyph* lock;
  QLabel* accountText;
  LinkButton* signIn;
  ElidedLabel* folderText;
  LinkButton* change;
  QWidget* choicesBox;
  QVBoxLayout* choices;
  QLabel* errorText;
  TarnButton* cancel;
};

// Reads the text against the web host in use. The authority is taken rather than the bare host
// because it keeps a port, and github.com stands in when the configured address has none. No
// result means the text is not an address; rebuildChoices() then treats it as a search.
std::optional<RepoRef> CloneDialog::parse(const QString& text) {
  const QUrl web(GitHubHosts::current().web);
  return RepoRef::parse(text, web.authority().isEmpty() ? QStringLiteral("github.com") : web.authority());
}

// Keeps the order of the listing and stops at kShownRepositories matches. The match is a substring
// test without regard to case: "  Web " becomes "web" and finds "owner/WebSite". A blank query
// matches every name, and entries without a name are skipped without counting towards the cap.
QJsonArray CloneDialog::shown(const QJsonArray& repositories, const QString& query) {
  const QString q = query.trimmed().toLower();
  QJsonArray out;
  for (const QJsonValue& repo : repositories) {
    if (out.size() >= kShownRepositories) break;
    const QString name = repo.toObject().value(QStringLiteral("full_name")).toString();
    if (name.isEmpty()) continue;
    if (q.isEmpty() || name.toLower().contains(q)) out.append(repo);
  }
  return out;
}

// Runs before the base class is constructed, so self may only be stored in the handlers here, not
// used. Widgets made without a parent get one when they are added to a layout or passed on in the
// params.
CloneDialog::Parts CloneDialog::build(CloneDialog* self, const TarnColors& c) {
  Parts parts;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  parts.field = new github_dialog::DialogField(c, [self] { self->submit(); });
  parts.field->setObjectName(QStringLiteral("query"));
  // Moves the typed text right to make room for the search glyph, which is a child of the field
  // and sits over its left end.
  parts.field->setTextMargins(22, 0, 0, 0);
  auto* search = new TarnGlyph(github_dialog::glyph("search", 0xE8B6), 18, c.textDim(), 0, parts.field);
  search->move(10, 9);
  column->addWidget(parts.field);

  parts.verified = new TarnGlyph(github_dialog::glyph("verified_user", 0xE8E8), 16, c.success());
  parts.lock = new TarnGlyph(github_dialog::glyph("lock", 0xE897), 16, c.textDim());
  parts.accountText = github_dialog::plainLabel(QString(), 13, c.textMuted());
  parts.accountText->setObjectName(QStringLiteral("account"));
  parts.accountText->setWordWrap(true);
  // The outcome of the sign-in is not read here: the account's changed signal brings it to
  // onAccount().
  parts.signIn = new LinkButton(c, L().signIn(), [self] {
    asynckit::detach(showGitHubSignIn(self, self->app_, self->services_), QStringLiteral("GitHub sign-in"));
  });
  parts.signIn->setObjectName(QStringLiteral("signIn"));
  // Both icons sit in the row; refresh() shows the first when signed in and the second when not.
  column->addWidget(row(body, {{parts.verified, 0}, {parts.lock, 0}, {parts.accountText, 1}, {parts.signIn, 0}}));

  parts.folderText = new ElidedLabel(QString(), 13, c.textMuted());
  parts.folderText->setObjectName(QStringLiteral("folder"));
  parts.change = new LinkButton(c, L().change(), [self] {
    asynckit::detach(self->pickParent(), QStringLiteral("picking the clone folder"));
  });
  parts.change->setObjectName(QStringLiteral("change"));
  column->addWidget(row(body, {{new TarnGlyph(github_dialog::glyph("folder", 0xE2C7), 16, c.textDim()), 0},
                               {parts.folderText, 1},
                               {parts.change, 0}}));

  parts.choicesBox = new QWidget(body);
  parts.choices = new QVBoxLayout(parts.choicesBox);
  parts.choices->setContentsMargins(0, 0, 0, 0);
  parts.choices->setSpacing(6);
  column->addWidget(parts.choicesBox);

  parts.errorText = github_dialog::plainLabel(QString(), 13, c.error(), QFont::Normal, body);
  parts.errorText->setObjectName(QStringLiteral("error"));
  parts.errorText->setWordWrap(true);
  column->addWidget(parts.errorText);

  parts.cancel = new TarnButton({.colors = c, .label = L().cancel(), .onPressed = [self] { self->closePressed(); }});
  parts.cancel->setObjectName(QStringLiteral("cancel"));

  parts.params.title = L().cloneFromGithub();
  parts.params.colors = c;
  parts.params.body = body;
  parts.params.actions = {parts.cancel};
  parts.params.width = kWidth;
  parts.params.scrollable = true;
  // Takes the same path as the cancel button, so a running clone holds off both.
  parts.params.onClose = [self] { self->closePressed(); };
  return parts;
}

// Delegates so that build() has finished before the base class takes the params.
CloneDialog::CloneDialog(AppState& app, DialogRoute* route, GitHubDialogServices services)
    : CloneDialog(app, route, std::move(services), build(this, app.colors())) {}

// Only params is moved out of parts, so the pointers read after it are still good.
CloneDialog::CloneDialog(AppState& app, DialogRoute* route, GitHubDialogServices services, Parts parts)
    : TarnDialog(std::move(parts.params)),
      app_(app),
      route_(route),
      services_(services.filled()),
      field_(parts.field),
      accountIcon_(parts.verified),
      accountText_(parts.accountText),
      signIn_(parts.signIn),
      folderText_(parts.folderText),
      change_(parts.change),
      choicesBox_(parts.choicesBox),
      choices_(parts.choices),
      errorText_(parts.errorText),
      cancel_(parts.cancel) {
  setObjectName(QStringLiteral("cloneDialog"));
  // Has to be set before the first refresh(), which uses it.
  lock_ = parts.lock;
  // Every change of the text shows what it now names.
  connect(field_, &QLineEdit::textChanged, this, &CloneDialog::refresh);
  // Without an account object the dialog behaves as signed out throughout.
  if (app_.github) connect(app_.github, &GitHubAccount::changed, this, &CloneDialog::onAccount);
  connect(&app_.settings, &Notifier::changed, this, &CloneDialog::refresh);
  // Remembered before any signal arrives, so that onAccount() can tell a real sign-in or out from
  // other changes.
  signedIn_ = app_.github && app_.github->signedIn();
  refresh();
  // The field takes the focus once the dialog shows.
  QMetaObject::invokeMethod(field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
  // Comes last because the coroutine runs at once up to its first wait, and when signed out it
  // calls refresh() without waiting at all.
  asynckit::detach(loadRepos(), QStringLiteral("listing GitHub repositories"));
}

CloneDialog::~CloneDialog() = default;

// Does nothing while a clone runs, so the dialog stays open to show its progress and result.
void CloneDialog::closePressed() {
  if (cloning_ || !route_) return;
  route_->dismiss();
}

void CloneDialog::onAccount() {
  const bool signedIn = app_.github && app_.github->signedIn();
  // The account speaks of other changes too (its profile, the maker account): list again only on a sign-in or out.
  if (signedIn != signedIn_) {
    signedIn_ = signedIn;
    asynckit::detach(loadRepos(), QStringLiteral("listing GitHub repositories"));
  }
  // Needed even when the sign-in state is the same, since the account name shown may have changed.
  refresh();
}

// Each call takes a new number, and an answer counts only while its number is still the latest. If
// listing 1 is waiting when the user signs out, that call becomes 2 and clears the list; the late
// answer to 1 then finds 1 against 2 and is dropped.
QCoro::Task<void> CloneDialog::loadRepos() {
  // Raised before the sign-in test so that signing out also outdates a listing still on its way.
  const quint64 listing = ++listing_;
  GitHubAccount* account = app_.github;
  if (!account || !account->signedIn()) {
    repos_.reset();
    refresh();
    co_return;
  }
  QPointer<CloneDialog> self(this);
  try {
    QCoro::Task<QJsonValue> asking = account->api().getJson(kListing);
    const QJsonValue answer = co_await std::move(asking);
    // Only the newest listing speaks of the account as it is now.
    if (!self || listing != listing_) co_return;
    // An answer that is not an array turns into an empty list here, which shows no choices.
    repos_ = answer.toArray();
  } catch (const std::exception& e) {
    // The dialog is tested first, because listing_ is a member and cannot be read once it is gone.
    // An outdated listing's failure is dropped like its answer.
    if (!self || listing != listing_) co_return;
    error_ = AppState::msg(e);
  }
  refresh();
}

// Text that is not an address does nothing here; a search result has to be tapped.
void CloneDialog::submit() {
  if (cloning_) return;
  if (const std::optional<RepoRef> ref = parse(field_->text()))
    asynckit::detach(clone(*ref), QStringLiteral("cloning from GitHub"));
}

// Takes the reference by value, because the refresh() below discards the option whose tap handler
// supplied it. cloning_ is set before the first wait, so a second tap or submit returns at once.
QCoro::Task<void> CloneDialog::clone(RepoRef ref) {
  if (cloning_) co_return;
  QPointer<CloneDialog> self(this);
  AppState& app = app_;
  cloning_ = true;
  error_.reset();
  progressValue_.reset();
  refresh();
  // Reports may come after the dialog is gone, hence the guarded pointer. Only the bar and its
  // text are updated, not the whole dialog.
  std::function<void(int, int)> onProgress = [self](int done, int total) {
    if (!self) return;
    self->progressValue_ = std::pair(done, total);
    self->showProgress();
  };
  const std::optional<QString> parent = parent_;
  QCoro::Task<bool> cloning = app.cloneRepo(ref, onProgress, parent);
  const bool cloned = co_await std::move(cloning);
  if (!self) co_return;
  // On success cloning_ stays set while the dialog closes with true; on failure it is cleared and
  // refresh() brings the choices back for another try.
  if (cloned) {
    if (route_) route_->pop(true);
    co_return;
  }
  cloning_ = false;
  refresh();
}

QCoro::Task<void> CloneDialog::pickParent() {
  if (cloning_) co_return;
  QPointer<CloneDialog> self(this);
  // A copy in the coroutine's own frame, so the function outlives the dialog if that goes away
  // while the picker is open.
  auto pick = services_.pickFolder;
  QCoro::Task<std::optional<QString>> picking = pick(this, L().cloneInto());
  const std::optional<QString> folder = co_await std::move(picking);
  // No folder returned leaves the earlier choice as it was.
  if (!self || !folder) co_return;
  parent_ = folder;
  refresh();
}

// Safe to call after any change of state, as it sets each widget from scratch. The choices are
// rebuilt before refit(), so that the dialog is fitted to its new content.
void CloneDialog::refresh() {
  const bool signedIn = app_.github && app_.github->signedIn();
  field_->setEnabled(!cloning_);
  field_->setPlaceholderText(signedIn ? L().searchYourRepositoriesOrPasteA() : L().githubHostOwnerRepoOrOwner());
  accountIcon_->setVisible(signedIn);
  lock_->setVisible(!signedIn);
  accountText_->setText(signedIn ? L().signedInToGithubAs2(app_.settings.githubLogin())
                                 : L().publicRepositoriesWorkWithoutSigningIn());
  signIn_->setVisible(!signedIn);
  // A folder picked in this dialog wins over the one in the settings; with neither, a phrase for
  // the projects folder is shown. Only the picked one is passed to the clone.
  const QString folder = parent_                                 ? *parent_
                         : !app_.settings.cloneFolder().isEmpty() ? app_.settings.cloneFolder()
                                                                  : L().yourProjectsFolderInSentence();
  folderText_->setFullText(L().into(folder));
  change_->setEnabled(!cloning_);
  // setParams() takes the whole set, so colors and label are given again along with the handler,
  // which is empty while cloning.
  cancel_->setParams({.colors = cancel_->params().colors,
                      .label = L().cancel(),
                      .onPressed = cloning_ ? std::function<void()>() : [this] { closePressed(); }});
  errorText_->setVisible(error_.has_value());
  errorText_->setText(error_.value_or(QString()));
  rebuildChoices();
  refit();
}

// Does nothing unless the bar is built. A report of 30 out of 120 sets it to 0.25, the cast
// keeping the division from being a whole-number one. With no report yet, or a total of 0, the bar
// gets no value and the text is the plain cloning one.
void CloneDialog::showProgress() {
  if (!progress_ || !progressText_) return;
  if (progressValue_ && progressValue_->second > 0) {
    progress_->setValue(double(progressValue_->first) / progressValue_->second);
    progressText_->setText(L().downloadingOfFiles(progressValue_->first, progressValue_->second));
  } else {
    progress_->setValue(std::nullopt);
    progressText_->setText(L().cloning());
  }
}

// Chooses in a fixed order: a running clone, then an address in the field, then the repositories
// matching the text. The key describes what is to be drawn, and an unchanged key leaves the
// widgets alone, so a refresh for some other reason does not reset the list's scrolling. "Web" and
// "web " give the same list key, while a new listing changes its number and forces a rebuild.
void CloneDialog::rebuildChoices() {
  const std::optional<RepoRef> ref = parse(field_->text());
  const QJsonArray repos = repos_ && !ref ? shown(*repos_, field_->text()) : QJsonArray();
  QString key;
  if (cloning_)
    key = QStringLiteral("cloning");
  else if (ref)
    key = QStringLiteral("ref\n") + ref->toString() + u'\n' + ref->branch.value_or(QString()) + u'\n' +
          QString::number(ref->branch.has_value());
  else if (!repos.isEmpty())
    key = QStringLiteral("list\n") + QString::number(listing_) + u'\n' + field_->text().trimmed().toLower();
  // Also true for an empty key when nothing is drawn, which stands for no choices.
  if (key == builtFor_) return;
  builtFor_ = key;

  // takeAt() hands over the layout item but not its widget, so each is disposed of separately; the
  // spacing above the progress bar has no widget.
  while (QLayoutItem* item = choices_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Gone from the picture now, deleted once the loop comes round.
      w->hide();
      // Deferred because this can run inside the tap handler of the very option being removed: the
      // tap calls clone(), which refreshes before its first wait.
      w->deleteLater();
    }
    delete item;
  }
  // The old widgets are on their way out, and showProgress() relies on null to know there is no
  // bar.
  progress_ = nullptr;
  progressText_ = nullptr;
  option_ = nullptr;
  list_ = nullptr;
  choicesBox_->setVisible(!key.isEmpty());
  const TarnColors c = cancel_->params().colors;
  if (cloning_) {
    progress_ = new github_dialog::ProgressBar(c, choicesBox_);
    progress_->setObjectName(QStringLiteral("progress"));
    progressText_ = github_dialog::plainLabel(QString(), 12.5, c.textDim(), QFont::Normal, choicesBox_);
    progressText_->setObjectName(QStringLiteral("progressText"));
    choices_->addSpacing(4);
    choices_->addWidget(progress_);
    choices_->addWidget(progressText_);
    // Gives the new bar its starting state instead of leaving it blank until the first report.
    showProgress();
    return;
  }
  if (ref) {
    const QString suffix = ref->branch ? QStringLiteral(" (%1)").arg(*ref->branch) : QString();
    const RepoRef picked = *ref;
    QPointer<CloneDialog> self(this);
    auto* option = new TarnDialogOption({.colors = c,
                                         .title = L().clone(ref->toString(), suffix),
                                         .icon = github_dialog::glyph("download", 0xF090),
                                         .onTap =
                                             [self, picked] {
                                               if (self)
                                                 asynckit::detach(self->clone(picked),
                                                                  QStringLiteral("cloning from GitHub"));
                                             }},
                                        choicesBox_);
    option->setObjectName(QStringLiteral("addressOption"));
    option_ = option;
    choices_->addWidget(option);
    return;
  }
  if (repos.isEmpty()) return;
  std::vector<QWidget*> options;
  QPointer<CloneDialog> self(this);
  for (const QJsonValue& value : repos) {
    const QJsonObject repo = value.toObject();
    const QString name = repo.value(QStringLiteral("full_name")).toString();
    const bool isPrivate = repo.value(QStringLiteral("private")).toBool();
    // A name that does not parse is still listed, but with an empty tap handler.
    const std::optional<RepoRef> target = parse(name);
    std::function<void()> tap;
    if (target)
      tap = [self, picked = *target] {
        if (self) asynckit::detach(self->clone(picked), QStringLiteral("cloning from GitHub"));
      };
    options.push_back(new TarnDialogOption(
        {.colors = c,
         .title = name,
         .description = repo.value(QStringLiteral("description")).toString(),
         .icon = isPrivate ? github_dialog::glyph("lock", 0xE897) : github_dialog::glyph("book", 0xE865),
         .onTap = tap}));
  }
  list_ = new TarnOptionList(std::move(options));
  list_->setObjectName(QStringLiteral("repositories"));
  // The body's width: the dialog's less its padding.
  auto* scroll = new CappedScroll(list_, kWidth - 40, kListHeight);
  scroll->setParent(choicesBox_);
  choices_->addWidget(scroll);
}

// Gives true only if the dialog closed with true, which it does after a successful clone; closing
// without a result counts as false. The builder holds app by reference, so app must outlive the
// wait, while services is copied.
QCoro::Task<bool> showCloneDialog(QWidget* context, AppState& app, GitHubDialogServices services) {
  DialogBuilder builder = [&app, services](DialogRoute* route) -> QWidget* {
    return new CloneDialog(app, route, services);
  };
  QCoro::Task<std::optional<bool>> shown = showTarnDialog<bool>(context, builder, app.colors());
  const std::optional<bool> cloned = co_await std::move(shown);
  co_return cloned.value_or(false);
}
