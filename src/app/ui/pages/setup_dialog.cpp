/*
 * Shows an extension's setup or removal script, asks for consent, runs it, and drives the
 * uninstall of an extension. offerSetup picks the script for the current target, copies it, shows
 * that copy in a SetupConsentDialog and runs it only when the dialog answers true. The dialog is
 * made in two steps: build creates the widgets and parameters, then the delegated constructor
 * hands them to TarnDialog. Names, paths and script text pass through walk, which splits off
 * characters that would not show so they are written as escapes. uninstallExtensionFlow may call
 * offerSetup before it uninstalls. Both flows hold the app weakly across their waits.
 */
#include "ui/pages/setup_dialog.h"

#include <QLabel>
#include <cmath>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "grammar/highlight.h"
#include "l10n/gen/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}

QString escapeOf(char32_t c) {
  if (c == U'\r') return QStringLiteral("\\r");
  if (c < 0x80) return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0')).toUpper().replace(u'X', u'x');
  const int width = c > 0xFFFF ? 6 : 4;
  return QStringLiteral("\\u%1").arg(uint(c), width, 16, QChar(u'0')).toUpper().replace(u'U', u'u');
}

// Calls `plain` for runs of shown text and `hidden` for each escaped character.
template <typename Plain, typename Hidden>
void walk(const QString& text, Plain plain, Hidden hidden) {
  // Start of the shown text not yet handed out. For "ab", ESC, "c" the calls are plain("ab"),
  // hidden(ESC), plain("c"), in text order; no empty run is ever passed.
  qsizetype runStart = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    char32_t c = text[i].unicode();
    qsizetype width = 1;
    // A surrogate pair is judged as one code point, otherwise hidden characters above U+FFFF would
    // go unnoticed. A lone surrogate is judged by itself and stays in the plain run.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      width = 2;
    }
    // A carriage return directly before a line feed is an ordinary line ending and stays in the
    // run. Anywhere else it counts as hidden, so "a\rb" shows its \r.
    const bool crlf = c == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
    if (!crlf && hiddenCharacter(c)) {
      if (i > runStart) plain(text.mid(runStart, i - runStart));
      hidden(c);
      runStart = i + width;
    }
    i += width;
  }
  // Hands out what follows the last hidden character, or the whole text when there was none.
  if (runStart < text.size()) plain(text.mid(runStart));
}

// The format is fixed to plain text because QLabel otherwise guesses, and markup in a package's
// text would be rendered instead of shown as written.
QLabel* plainLabel(const QString& text, const QFont& font, QRgb color) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  l->setPalette(pal);
  return l;
}

// Gives "#rrggbb" for use in a style attribute; the alpha part is dropped.
QString cssColor(QRgb c) { return QColor::fromRgba(c).name(QColor::HexRgb); }

// The script box: rounded, bordered, tinted; the text scrolls inside it.
class ScriptBox : public QWidget {
 public:
  // The one-pixel margin keeps the view off the border that paintEvent draws. `lines` is used only
  // for the size hint.
  ScriptBox(const TarnColors& colors, QTextEdit* view, int lines) : colors_(colors), view_(view), lines_(lines) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(1, 1, 1, 1);
    l->addWidget(view);
    // It takes the height that is left and gives it up first.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(80);
  }
  QSize sizeHint() const override {
    // The factor 1.5 matches the 150% line height set on the document, 2 * 12 its margins and the
    // last 2 the layout margins. With a font height of 16 a line takes 24, so 10 lines ask for 266
    // pixels, while 19 would need 482 and are capped at 460.
    const int line = int(std::ceil(view_->fontMetrics().height() * 1.5));
    return {600, std::min(lines_ * line + 2 * 12 + 2, 460)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel pen, which is centred on its path, on whole pixels
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = colors_.controlRadius(10);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(colors_.dark() ? 0x55000000 : 0x0D081932));
    p.drawRoundedRect(r, radius, radius);
  }

 private:
  TarnColors colors_;
  QTextEdit* view_;
  int lines_;
};

// Inserts a span's own text first and then its children, which keeps the script's order. A span
// without a style gets an empty format, not its parent's. Hidden characters take the escape format
// whatever the token's style, so highlighting cannot make them blend in.
void insertSpan(QTextCursor& cursor, const StyledSpan& span, const QTextCharFormat& escape) {
  const QTextCharFormat format = span.style ? *span.style : QTextCharFormat();
  walk(
      span.text, [&](const QString& piece) { cursor.insertText(piece, format); },
      [&](char32_t c) { cursor.insertText(escapeOf(c), escape); });
  for (const StyledSpan& child : span.children) insertSpan(cursor, child, escape);
}

}  // namespace

bool hiddenCharacter(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  switch (QChar::category(c)) {
    case QChar::Other_Control:      // C0, DEL, C1: ESC starts terminal sequences
    case QChar::Other_Format:       // bidi overrides and isolates, zero-width marks, BOM, tags
    case QChar::Separator_Line:     // U+2028
    case QChar::Separator_Paragraph:  // U+2029
      return true;
    default:
      break;
  }
  // Blank-looking characters of other classes that hide text in plain sight.
  return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x034F ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Returns the text with hidden characters spelled out, which can make it longer than the input.
// Line feeds and tabs stay as they are, so the result may still span several lines. It does not
// escape HTML; rich text needs toHtmlEscaped as well.
QString visibleText(const QString& text) {
  QString out;
  out.reserve(text.size());
  walk(
      text, [&](const QString& piece) { out += piece; }, [&](char32_t c) { out += escapeOf(c); });
  return out;
}

// Counts line feeds plus one: "a\nb" has 2 lines, empty text has 1, and a final line feed adds a
// line, just as the view shows an empty last one.
QString SetupConsentDialog::lineCountText(const QString& script) {
  return AppLocalizations::current().lineCount(int(script.count(u'\n')) + 1);
}

// Carries the finished parts from build to the constructor, because the TarnDialog base needs its
// parameters before the dialog's own members can be set. The pointers are for later access only;
// nothing is freed through them.
struct SetupConsentDialog::Built {
  TarnDialog::Params params;
  QLabel* consent = nullptr;
  QLabel* scriptLine = nullptr;
  QTextEdit* view = nullptr;
  TarnButton* run = nullptr;
  TarnButton* notNow = nullptr;
};

SetupConsentDialog::Built SetupConsentDialog::build(AppState& app, const ExtensionPackage& package,
                                                    const SetupScript& script, const SetupTarget& target,
                                                    DialogRoute* route) {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors colors = app.colors();
  // The id stands in for a missing name. Name and file are made visible once here, as they go into
  // the title and the run button as well as the text.
  const QString name = visibleText(package.manifest.name.isEmpty() ? package.id() : package.manifest.name);
  const QString file = visibleText(script.fileName());
  const bool install = script.action == SetupAction::install;
  Built built;

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  const std::optional<SetupContribution> setup = packageSetup(package);
  if (setup && !setup->summary.isEmpty()) {
    QLabel* summary = plainLabel(visibleText(setup->summary), kitdraw::uiFont(14), colors.text());
    summary->setObjectName(QStringLiteral("setupSummary"));
    v->addWidget(summary);
    v->addSpacing(8);
  }

  // The catalogue sentence carries U+0001 where the file goes and U+0002 where the target goes.
  const QString sentence = target.isLocal() ? l.setupWillRunLocal(script.describe(target))
                                            : l.setupWillRunRemote(script.describe(target));
  // The sentence is turned into HTML one character at a time. The two markers become styled,
  // escaped values and the rest is escaped as it stands. Inserted values are not scanned again, so
  // nothing in a file name or label can act as a marker.
  QString html;
  for (const QChar ch : sentence) {
    if (ch == QChar(0x01))
      html += QStringLiteral("<span style=\"font-family:'%1'; font-size:13px; color:%2\">%3</span>")
                  .arg(kitdraw::codeFont(13).family(), cssColor(colors.text()), file.toHtmlEscaped());
    else if (ch == QChar(0x02))
      html += QStringLiteral("<b>%1</b>").arg(visibleText(target.label).toHtmlEscaped());
    else
      html += QString(ch).toHtmlEscaped();
  }
  // The publisher is not HTML-escaped here; the whole provenance sentence is escaped once when it
  // is appended below, and doing both would show entities.
  const QString publisher =
      package.manifest.publisher.isEmpty() ? l.theExtensionsPublisher() : visibleText(package.manifest.publisher);
  const QString provenance = package.builtIn ? l.itComesWithVelmora() : l.itWasWrittenByNotBy(publisher);
  html += u' ' + provenance.toHtmlEscaped();
  auto* consent = new QLabel;
  consent->setObjectName(QStringLiteral("setupConsent"));
  consent->setTextFormat(Qt::RichText);
  consent->setWordWrap(true);
  consent->setFont(kitdraw::uiFont(13));
  consent->setText(QStringLiteral("<div style=\"line-height:145%\">") + html + QStringLiteral("</div>"));
  QPalette pal = consent->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.textMuted()));
  consent->setPalette(pal);
  // The label is rich text but takes no input, so its text can be neither selected nor clicked.
  consent->setTextInteractionFlags(Qt::NoTextInteraction);
  consent->setOpenExternalLinks(false);
  v->addWidget(consent);
  built.consent = consent;

  v->addSpacing(14);
  QLabel* line = plainLabel(visibleText(script.path) + QStringLiteral(" · ") + lineCountText(script.text),
                            kitdraw::uiFont(12, 700), colors.textDim());
  line->setObjectName(QStringLiteral("setupScriptLine"));
  v->addWidget(line);
  built.scriptLine = line;
  v->addSpacing(6);

  auto* view = new QTextEdit;
  view->setObjectName(QStringLiteral("setupScript"));
  view->setReadOnly(true);
  // Must follow setReadOnly, which sets these flags itself; this adds selecting by keyboard.
  view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view->setFrameShape(QFrame::NoFrame);
  // Without wrapping, one script line is one line on screen, which the height estimate in
  // ScriptBox relies on.
  view->setLineWrapMode(QTextEdit::NoWrap);
  view->setAcceptRichText(false);
  // View and viewport stay unfilled so that the tint and rounded border painted by ScriptBox show
  // through.
  view->viewport()->setAutoFillBackground(false);
  view->setAutoFillBackground(false);
  view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  view->document()->setDocumentMargin(12);
  QFont code = kitdraw::codeFont(12);
  code.setFamilies({code.family(), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
  view->document()->setDefaultFont(code);
  const SyntaxTheme& theme = colors.syntax();
  QTextCharFormat base;
  base.setFont(code);
  base.setForeground(theme.foreground());
  std::shared_ptr<Grammar> grammar =
      script.powershell ? nullptr : app.extensions.grammarForScope(QStringLiteral("source.shell"));
  const StyledSpan styled = highlightText(script.text, grammar, theme, base);
  // Starts from the base format so escapes keep the code font, then adds bold error-coloured text
  // on a faint fill of the same colour (alpha 40 of 255).
  QTextCharFormat escape = base;
  escape.setForeground(QColor::fromRgba(colors.error()));
  QColor mark = QColor::fromRgba(colors.error());
  mark.setAlpha(40);
  escape.setBackground(mark);
  escape.setFontWeight(QFont::Bold);
  QTextCursor cursor(view->document());
  QTextBlockFormat block;
  block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  cursor.setBlockFormat(block);
  cursor.setCharFormat(base);
  insertSpan(cursor, styled, escape);
  // Line height for every block the text made.
  QTextCursor all(view->document());
  all.select(QTextCursor::Document);
  all.mergeBlockFormat(block);
  // The inserts carry the view's own cursor along to the end of the text; moving it back makes the
  // script open at its first line.
  view->moveCursor(QTextCursor::Start);
  auto* box = new ScriptBox(colors, view, int(script.text.count(u'\n')) + 1);
  v->addWidget(box, 1);
  built.view = view;

  v->addSpacing(10);
  v->addWidget(plainLabel(l.itsOutputShowsInOutputYou(), kitdraw::uiFont(12), colors.textDim()));

  // The button callbacks hold the route weakly and do nothing once it is gone.
  QPointer<DialogRoute> r(route);
  built.notNow = new TarnButton({.colors = colors, .label = l.notNow(), .onPressed = [r] {
                                   if (r) r->pop(false);
                                 }});
  built.run = new TarnButton({.colors = colors,
                              .label = l.run2(file),
                              .onPressed = [r] {
                                if (r) r->pop(true);
                              },
                              .icon = glyph("play_arrow", 0xE037),
                              .primary = true});
  // The dialog itself does not scroll: the consent text and buttons stay in view while a long
  // script scrolls inside its box, which shrinks to fit the height limit.
  built.params = TarnDialog::Params{
      .title = install ? l.setUp(name) : l.removeSTools(name),
      .colors = colors,
      .icon = install ? glyph("download", 0xF090) : glyph("cleaning_services", 0xF0FF),
      .body = body,
      .actions = {built.notNow, built.run},
      .width = 720,
      .maxHeight = 720,
      .scrollable = false,
      .onClose = [r] {
        if (r) r->dismiss();
      }};
  return built;
}

SetupConsentDialog::SetupConsentDialog(AppState& app, const ExtensionPackage& package, const SetupScript& script,
                                       const SetupTarget& target, DialogRoute* route)
    : SetupConsentDialog(build(app, package, script, target, route), route) {}

// Only params is moved from; the widget pointers in `built` are still valid when the members are
// set after the base.
SetupConsentDialog::SetupConsentDialog(Built built, DialogRoute*)
    : TarnDialog(std::move(built.params)),
      consent_(built.consent),
      scriptLine_(built.scriptLine),
      scriptView_(built.view),
      run_(built.run),
      notNow_(built.notNow) {
  setObjectName(QStringLiteral("setupConsentDialog"));
}

// Returns true only if a script was run and reported success. A null package, no matching script,
// a refusal, a vanished app and a failed run all give false.
QCoro::Task<bool> offerSetup(QWidget* context, AppState& app, PackagePtr package, SetupAction action, bool quiet) {
  if (!package) co_return false;
  // Read once, so the script choice, the dialog and the run agree on the target even if the app's
  // current one changes while the dialog is open.
  const SetupTarget target = app.setupTarget();
  const ScriptChoice choice = pickScript(*package, target, action);
  if (!choice.script) {
    // `quiet` silences the message only for packages that declare no setup; one that does still
    // gets a toast saying why nothing runs.
    if (!quiet || packageSetup(*package))
      app.toast(choice.message.value_or(AppLocalizations::current().nothingToRun()));
    co_return false;
  }
  // One value from here on: what the dialog shows is what runs.
  const SetupScript script = *choice.script;
  QPointer<AppState> self(&app);
  // Captures copies, not references, so the builder does not depend on this function's locals, and
  // it yields no dialog if the app is gone.
  DialogBuilder builder = [self, package, script, target](DialogRoute* route) -> QWidget* {
    if (!self) return nullptr;
    return new SetupConsentDialog(*self, *package, script, target, route);
  };
  QCoro::Task<std::optional<bool>> asking = showTarnDialog<bool>(context, builder, app.colors());
  const std::optional<bool> answer = co_await std::move(asking);
  // An empty answer also differs from true, so closing the dialog counts as a refusal.
  if (answer != true || !self) co_return false;
  // Shared with the callback, which may hold it beyond this coroutine. It stays empty if the
  // callback is not called, and that reads as false.
  auto outcome = std::make_shared<std::optional<bool>>();
  QCoro::Task<void> running = self->runSetup(package, script, target, [outcome](bool ok) { *outcome = ok; });
  co_await std::move(running);
  co_return outcome->value_or(false);
}

// Asks before uninstalling, in one of two ways: a plain confirmation, or a choice between keeping
// the installed tools and removing them with the package's script first.
QCoro::Task<void> uninstallExtensionFlow(QWidget* context, AppState& app, PackagePtr package) {
  if (!package) co_return;
  const AppLocalizations& l = AppLocalizations::current();
  QPointer<AppState> self(&app);
  QPointer<QWidget> from(context);
  const QString id = package->id();
  const QString name = visibleText(package->manifest.name.isEmpty() ? id : package->manifest.name);
  const SetupTarget target = app.setupTarget();
  // The choice is offered only when the extension was set up on the current target and has a
  // removal script for it. If it was set up only on some other target, the plain confirmation
  // appears.
  const bool setUpHere = app.extensions.setupTargets(id).contains(target.key);
  const bool hasScript = pickScript(*package, target, SetupAction::uninstall).script.has_value();
  if (!setUpHere || !hasScript) {
    QCoro::Task<bool> asking =
        confirm(context, l.uninstall2(name), l.itsLanguagesRunnersAndFormattersStop2(), l.uninstall());
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self) co_return;
  } else {
    const TarnColors colors = app.colors();
    const QString label = visibleText(target.label);
    DialogBuilder builder = [colors, name, label](DialogRoute* route) -> QWidget* {
      // Fetched again when the dialog is built, since the builder captures no reference to the
      // outer `l`.
      const AppLocalizations& l = AppLocalizations::current();
      QPointer<DialogRoute> r(route);
      auto* body = dialogTextLabel(l.itsLanguagesRunnersAndFormattersStop(label), tarnDialogText(colors));
      auto* cancel = new TarnButton({.colors = colors, .label = l.cancel(), .onPressed = [r] {
                                       if (r) r->dismiss();
                                     }});
      auto* keep = new TarnButton({.colors = colors, .label = l.keepTheTools(), .onPressed = [r] {
                                     // The popped value is a QString to match
                                     // showTarnDialog<QString>; the texts "keep" and "clean" are
                                     // compared below and must stay in step. Cancel and close
                                     // dismiss instead.
                                     if (r) r->pop(QStringLiteral("keep"));
                                   }});
      auto* clean = new TarnButton({.colors = colors,
                                    .label = l.removeTheToolsToo(),
                                    .onPressed = [r] {
                                      if (r) r->pop(QStringLiteral("clean"));
                                    },
                                    .primary = true});
      auto* dialog = new TarnDialog({.title = l.uninstall2(name),
                                     .colors = colors,
                                     .body = body,
                                     .actions = {cancel, keep, clean},
                                     .width = 460,
                                     .scrollable = true,
                                     .onClose = [r] {
                                       if (r) r->dismiss();
                                     }});
      dialog->setObjectName(QStringLiteral("uninstallChoice"));
      return dialog;
    };
    QCoro::Task<std::optional<QString>> asking = showTarnDialog<QString>(context, builder, colors);
    const std::optional<QString> answer = co_await std::move(asking);
    // The asking widget must still exist and be visible, as it hosts the next dialog. The check
    // covers "keep" too: if the widget was hidden meanwhile, nothing is uninstalled.
    if (!answer || !self || !from || !from->isVisible()) co_return;
    if (*answer == QLatin1String("clean")) {
      // Whatever the removal's outcome, the uninstall follows.
      QCoro::Task<bool> removing = offerSetup(from, *self, package, SetupAction::uninstall);
      co_await std::move(removing);
      // The app may have gone away while the consent dialog was open or the script ran, so it is
      // checked again before the uninstall.
      if (!self) co_return;
    }
  }
  QCoro::Task<void> uninstalling = self->extensions.uninstall(id);
  co_await std::move(uninstalling);
}
