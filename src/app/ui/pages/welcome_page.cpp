/*
 * Builds the start page as one scrolled column: the wordmark, a list of actions and the recent
 * entries. Each AppState change reaches refresh, which compares the recents, the sign-in state and
 * the colours with those last drawn and calls rebuild only when one differs. A hidden page just
 * notes that it is stale and catches up in showEvent. Rebuild replaces the whole content and reads
 * the stored values, so refresh must set them first. Actions run through the callbacks and hooks
 * given at construction or through AppState, which must outlive the page.
 */
#include "ui/pages/welcome_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "asynckit/async.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"

namespace {

const QString kScratchPrefix = QStringLiteral("browser:");

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}

// Outside text (paths, names) is never read as markup.
QLabel* label(const QString& text, double px, int weight, QRgb color, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(kitdraw::uiFont(px, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  l->setPalette(pal);
  // The labels lie inside hover rows; letting the mouse through means a click on the text reaches
  // the row.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// A label that cuts its one line with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString text, double px, QRgb color) : full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setFont(kitdraw::uiFont(px));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
    setPalette(pal);
    // With the width hint ignored, a long path neither widens the page nor stops the row from
    // shrinking; the label takes what is left and cuts its text to that.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setText(full_);
    // text() holds only the cut form after a resize, so the whole text stays readable here.
    setProperty("fullText", full_);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cut from full_ and not from the current text, so that the hidden part returns when the label
    // grows.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

QWidget* caption(const QString& text, const TarnColors& c) { return label(text, 13, 700, c.textDim()); }

}  // namespace

WelcomePage::WelcomePage(AppState& app, std::function<void()> onOpenFolder, std::function<void()> onPalette,
                         WelcomeHooks hooks, QWidget* parent)
    : QScrollArea(parent),
      app_(app),
      onOpenFolder_(std::move(onOpenFolder)),
      onPalette_(std::move(onPalette)),
      hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("welcomePage"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  connect(&app_, &AppState::changed, this, &WelcomePage::refresh);
  // This first call builds even though the page is not showing yet, because the hidden check
  // applies only once built_ is set.
  refresh();
}

void WelcomePage::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  if (stale_) refresh();
}

bool WelcomePage::isScratchEntry(const QString& entry) { return entry.startsWith(kScratchPrefix); }

QString WelcomePage::recentName(const QString& entry) {
  // "browser:notes" gives "notes".
  if (isScratchEntry(entry)) return entry.mid(kScratchPrefix.size());
  // Both slashes separate, whatever the platform. Empty parts are skipped, so "C:\work\app\" still
  // gives "app"; a lone "/" has no parts left and is returned as it is.
  static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
  const QStringList segments = entry.split(separators, Qt::SkipEmptyParts);
  return segments.isEmpty() ? entry : segments.last();
}

void WelcomePage::refresh() {
  // Kept hidden (an editor group keeps it while a tab shows), it would be built again at every
  // change of the window, each step of a slider too: it is built once it shows.
  if (built_ && !isVisibleTo(window())) {
    // Returning before the new values are stored matters: showEvent's refresh can then still see
    // the difference from what was last drawn.
    stale_ = true;
    return;
  }
  stale_ = false;
  const QStringList recents = app_.settings.recentFolders();
  const bool signedIn = app_.github && app_.github->signedIn();
  const TarnColors colors = app_.colors();
  // All three values must match to skip the work. Anything else rebuild comes to draw from
  // changing state has to join this comparison, or the page would keep showing the old value.
  if (built_ && recents == recents_ && signedIn == signedIn_ && colors == colors_) return;
  recents_ = recents;
  signedIn_ = signedIn;
  colors_ = colors;
  built_ = true;
  rebuild();
}

void WelcomePage::removeRecent(const QString& entry) {
  QPointer<AppState> app(&app_);
  // A coroutine lambda keeps its captures in the lambda object, which is gone once this function
  // returns, while the task may still be waiting. Parameters are copied into the coroutine's own
  // frame, so app and entry are passed in and nothing is captured.
  auto removing = [](QPointer<AppState> app, QString entry) -> QCoro::Task<void> {
    QCoro::Task<void> writing = app->settings.removeRecent(entry);
    co_await std::move(writing);
    // The app may have been destroyed during the wait, hence the second look at the weak pointer.
    // No row is taken out by hand: it goes when refresh next finds a changed list.
    if (app) app->notify();
  };
  asynckit::detach(removing(app, entry), QStringLiteral("removing a recent folder"));
}

void WelcomePage::rebuild() {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors& c = colors_;
  auto* outer = new QWidget;
  outer->setObjectName(QStringLiteral("welcomeOuter"));
  auto* outerLayout = new QHBoxLayout(outer);
  outerLayout->setContentsMargins(32, 32, 32, 32);
  auto* column = new QWidget(outer);
  column->setObjectName(QStringLiteral("welcomeColumn"));
  outerLayout->addWidget(column, 0, Qt::AlignHCenter);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  v->addWidget(new TarnWordmark(40, c.text()), 0, Qt::AlignLeft);
  v->addSpacing(12);
  QLabel* about = label(l.aSimpleCodeEditorOpenA(), 16, QFont::Normal, c.textMuted());
  about->setWordWrap(true);
  v->addWidget(about);
  v->addSpacing(28);
  v->addWidget(caption(l.start(), c));
  v->addSpacing(6);

  // Adds one row to the column, so the order of the calls is the order on the page. It captures by
  // reference and may only be used inside this function; what a row needs later is moved or copied
  // into it.
  auto action = [&](const char* name, MaterialGlyph icon, const QString& text, const QString& shortcut,
                    std::function<void()> run) {
    auto* inside = new QWidget;
    auto* h = new QHBoxLayout(inside);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(new TarnGlyph(std::move(icon), 20, c.accent()));
    h->addSpacing(12);
    // The stretch gives the text all spare width, which pushes a shortcut to the right edge.
    h->addWidget(label(text, 15, QFont::Normal, c.text()), 1);
    if (!shortcut.isEmpty()) h->addWidget(label(shortcut, 12, QFont::Normal, c.textDim()));
    auto* row = new TarnHoverRow({.colors = c, .onTap = std::move(run), .padding = QMargins(8, 8, 8, 8)}, inside);
    row->setObjectName(QString::fromLatin1(name));
    v->addWidget(row);
  };
  AppState* app = &app_;
  action("openFolder", glyph("folder_open_outlined", 0xE2C8, true), l.openFolder3(), QStringLiteral("Ctrl O"),
         onOpenFolder_);
  // An action whose hook was not given gets no row at all, rather than one that does nothing.
  if (hooks_.openFile)
    action("openFile", glyph("insert_drive_file_outlined", 0xE24D, true), l.openFile4(), QString(),
           hooks_.openFile);
  if (hooks_.clone) action("clone", glyph("download", 0xF090), l.cloneFromGithub2(), QString(), hooks_.clone);
  action("scratch", glyph("public", 0xE80B), l.scratchWorkspace(), QString(), [app] {
    asynckit::detach(app->openBrowserWorkspace(), QStringLiteral("opening the scratch workspace"));
  });
  // signedIn_ is among the values refresh compares, so this row comes and goes with the account's
  // state.
  if (hooks_.signIn && !signedIn_)
    action("signIn", glyph("login", 0xEA77), l.signInToGithub(), QString(), hooks_.signIn);
  action("palette", glyph("search", 0xE8B6), l.commandPalette2(), QStringLiteral("Ctrl Shift P"), onPalette_);
  if (hooks_.newWindow)
    action("newWindow", glyph("open_in_new", 0xE89E), l.newWindow2(), QStringLiteral("Ctrl Shift N"),
           hooks_.newWindow);
  action("extensions", glyph("extension_outlined", 0xE87B, true), l.browseExtensions(),
         QStringLiteral("Ctrl Shift X"),
         [app] { app->revealView(QStringLiteral("view:extensions"), true); });

  if (!recents_.isEmpty()) {
    v->addSpacing(24);
    QWidget* recentCaption = caption(l.recent(), c);
    recentCaption->setObjectName(QStringLiteral("recentCaption"));
    v->addWidget(recentCaption);
    v->addSpacing(6);
    for (const QString& entry : recents_) {
      const bool scratch = isScratchEntry(entry);
      auto* inside = new QWidget;
      auto* h = new QHBoxLayout(inside);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(0);
      h->addWidget(new TarnGlyph(scratch ? glyph("public", 0xE80B) : glyph("folder_outlined", 0xE2C7, true),
                                 16, c.textDim()));
      h->addSpacing(8);
      QLabel* name = label(recentName(entry), 14, 700, c.accent());
      name->setObjectName(QStringLiteral("recentName"));
      h->addWidget(name);
      h->addSpacing(10);
      // A scratch entry is no path, so a fixed text stands in place of its prefixed form.
      auto* detail = new ElidedLabel(scratch ? l.inThisBrowser() : entry, 12, c.textDim());
      detail->setObjectName(QStringLiteral("recentDetail"));
      h->addWidget(detail, 1);
      // The handlers copy entry: the loop's reference points into recents_, which a later refresh
      // replaces.
      auto* remove = new TarnIconButton({.icon = glyph("close", 0xE5CD),
                                         .tooltip = l.removeFromRecent(),
                                         .onPressed = [this, entry] { removeRecent(entry); },
                                         .color = c.textDim(),
                                         .size = 18,
                                         .compact = true,
                                         .colors = c});
      remove->setObjectName(QStringLiteral("removeRecent"));
      h->addWidget(remove);
      auto* row = new TarnHoverRow(
          {.colors = c,
           .onTap = [app, entry] { asynckit::detach(app->openFolderPath(entry), QStringLiteral("opening a recent folder")); },
           .padding = QMargins(8, 4, 8, 4)},
          inside);
      row->setObjectName(QStringLiteral("recentRow"));
      // The unaltered entry, prefix included, since the row's labels show only a shortened or
      // replaced form of it.
      row->setProperty("entry", entry);
      v->addWidget(row);
    }
  }
  v->addStretch(1);
  // setWidget would destroy the previous content at once, and this may be running from a handler
  // of a row inside it. Taking it out first and deleting it later lets that handler finish.
  QWidget* old = takeWidget();
  setWidget(outer);
  if (old) old->deleteLater();
  column_ = column;
  fitColumn();
}

void WelcomePage::fitColumn() {
  // 64 is the outer layout's two side margins of 32: a viewport of 300 px leaves at most 236. One
  // narrower than 64 would give a negative width, which the clamp turns into 0.
  if (column_) column_->setFixedWidth(std::clamp(viewport()->width() - 64, 0, kColumnWidth));
}

void WelcomePage::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  // The column's width is fixed and does not follow the viewport by itself, so each resize sets it
  // again.
  fitColumn();
}
