/*
 * Shows Markdown in a MarkdownPreview fed by a CodeController that the reply owns; setText()
 * changes only the controller and the preview follows. The preview calls back to learn whether
 * inline code names a file, to open a link and to find the grammar of a fenced block. Links go to
 * openAgentLink(), which hands web and mail addresses to the system and resolves the rest as
 * workspace files. The link and grammar callbacks hold the app weakly, because they can run after
 * it is gone.
 */
#include "ui/agents/reply.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QContextMenuEvent>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "extensions/extension_host.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

Q_LOGGING_CATEGORY(lcReply, "velmora.agents.reply")

// ECMAScript's \w and \d are ASCII and its $ ends the text; spelled out so the patterns keep
// that meaning here.
const QRegularExpression& codePathPattern() {
  // Wants a dot and an extension of one to eight ASCII letters or digits, so "Makefile" is no
  // reference, and neither is text with a space inside. The line and column, or the #L form, may
  // follow.
  static const QRegularExpression re(QStringLiteral(
      "^\\.{0,2}/?(?:[A-Za-z0-9_.@-]+/)*[A-Za-z0-9_@-][A-Za-z0-9_.@-]*\\.[A-Za-z0-9]{1,8}"
      "(?::[0-9]+(?::[0-9]+)?|#L[0-9]+)?\\z"));
  return re;
}

// A number too large for int gives none, so a link ending in ":99999999999" opens its file without
// a line.
std::optional<int> number(const QString& digits) {
  bool ok = false;
  const int n = digits.toInt(&ok);
  return ok && !digits.isEmpty() ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

std::optional<QString> agentCodePath(const QString& text) {
  const QString t = text.trimmed();
  static const QRegularExpression digits(QStringLiteral("^[0-9.]+\\z"));
  // "1.25" passes the path pattern, as the name "1" with the extension "25"; the digits test turns
  // such numbers away.
  if (!codePathPattern().match(t).hasMatch() || digits.match(t).hasMatch()) return std::nullopt;
  return t;
}

QCoro::Task<void> openAgentLink(AppState& state, QString link) {
  static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
  static const QRegularExpression drive(QStringLiteral("^[a-zA-Z]:[\\\\/]"));
  static const QRegularExpression fileLine(QStringLiteral("^[^/]+\\.[A-Za-z0-9]+:[0-9]"));
  try {
    // The scheme pattern also fits "C:/x" and "app.ts:12", whose part before the colon looks like
    // a scheme. The drive and fileLine patterns send those two on to the file branch.
    if (scheme.match(link).hasMatch() && !drive.match(link).hasMatch() && !fileLine.match(link).hasMatch()) {
      const QUrl url(link, QUrl::StrictMode);
      const QString s = url.scheme().toLower();
      if (url.isValid() && (s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto")))
        AppState::openExternal(link);
      else
        qCInfo(lcReply) << "left a reply link alone, its scheme is not opened:" << s;
      // A refused scheme ends here as well; it is never tried as a file name.
      co_return;
    }
    // The shared pointer keeps the file system alive across the wait below, even if the app lets
    // go of it.
    std::shared_ptr<WorkspaceFs> fs = state.fs;
    if (!fs) co_return;
    // ECMAScript's "." stops at line ends: a reference that spans lines is none.
    static const QRegularExpression parts(QStringLiteral(
        "^([^\\n\\r\\x{2028}\\x{2029}]*?)(?::([0-9]+)(?::([0-9]+))?|#L([0-9]+))?\\z"));
    // The path is matched lazily, so the suffix falls to the later groups: "./a.ts:12:4" gives
    // "./a.ts", 12 and 4, while "README.md#L7" puts 7 in group 4 and has no column.
    const QRegularExpressionMatch m = parts.match(link);
    if (!m.hasMatch()) co_return;
    QString written = m.captured(1);
    if (written.startsWith(QLatin1String("./"))) written = written.mid(2);
    const std::optional<int> line = m.hasCaptured(2) ? number(m.captured(2)) : number(m.captured(4));
    const std::optional<int> column = m.hasCaptured(3) ? number(m.captured(3)) : std::nullopt;
    const QString path =
        written.startsWith(QLatin1Char('/')) || drive.match(written).hasMatch() ? written : state.absPath(written);
    // The app can be destroyed during the wait; from there on it is reached only through this
    // pointer.
    QPointer<AppState> self(&state);
    const bool exists = co_await fs->exists(path);
    if (!self) co_return;
    if (exists)
      co_await self->openFile(path, line, column);
    else
      self->toast(written + QStringLiteral(" isn't in this project."));
  } catch (const std::exception& e) {
    qCWarning(lcReply) << "a reply link did not open:" << e.what();
  }
}

std::shared_ptr<Grammar> grammarForLanguage(AppState& state, const QString& language) {
  const QString word = language.toLower();
  for (const LanguageContribution& lang : state.extensions.languages()) {
    bool match = lang.id.toLower() == word;
    for (const QString& alias : lang.aliases) match = match || alias.toLower() == word;
    // The extensions are compared with a leading dot, so a block marked "py" finds ".py". The
    // first language that matches decides, even if it has no grammar.
    for (const QString& ext : lang.extensions) match = match || ext.toLower() == QLatin1Char('.') + word;
    if (match) return state.extensions.grammarForLanguage(lang.id);
  }
  return nullptr;
}

Reply::Reply(AppState& app, QString text, double fontSize, QWidget* parent, bool hostScrolls)
    : QWidget(parent), colors_(app.colors()) {
  const TarnColors colors = colors_;
  // Made before the preview, which gets the bare pointer and must not outlive it.
  text_ = std::make_unique<CodeController>(shownText(text), colors.syntax(), 2);
  MarkdownPreviewParams p;
  p.colors = colors;
  p.compact = true;
  p.hostScrolls = hostScrolls;
  p.editable = false;
  p.fontSize = fontSize;
  p.codeLink = [](const QString& code) { return agentCodePath(code); };
  QPointer<AppState> model(&app);
  p.onLink = [model](const QString& target) {
    if (model) asynckit::detach(openAgentLink(*model, target), QStringLiteral("opening a link of a reply"));
  };
  // No loadImage: a reply reads no file for its images, and web images are never fetched.
  p.grammarFor = [model](const QString& language) {
    return model ? grammarForLanguage(*model, language) : nullptr;
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  preview_ = new MarkdownPreview(text_.get(), std::move(p), this);
  column->addWidget(preview_);
}

Reply::~Reply() {
  // The preview follows the controller: it goes first.
  delete preview_;
  preview_ = nullptr;
}

void Reply::setText(const QString& text) {
  const QString shown = shownText(text);
  // Compares what shownText() makes of the text, since that is what the controller holds; the raw
  // text could differ from it each time and force a new rendering.
  if (text_->text() == shown) return;
  text_->setValue(EditingValue{shown, TextSelection::caret(0), TextRange()});
}

QString Reply::text() const { return text_->text(); }

// The host speaks in the reply's coordinates and the preview in its own, so both ends move up by
// the preview's offset.
double Reply::showSpan(double top, double bottom) {
  return preview_->setShownSpan(top - preview_->y(), bottom - preview_->y());
}

void Reply::contextMenuEvent(QContextMenuEvent* event) {
  // With a selection, Copy takes what is selected; without one, the reply as the agent wrote it.
  const QString text = preview_->hasSelection() ? preview_->selectedText() : text_->text();
  MenuEntry copy;
  copy.label = QStringLiteral("Copy");
  copy.icon = MaterialGlyph{QStringLiteral("content_copy"), 0xE14D, false};
  // The text is fixed when the menu opens, so a reply that grows meanwhile doesn't change what is
  // copied.
  copy.action = [text] { AppState::writeClipboard(text); };
  MenuEntry all;
  all.label = QStringLiteral("Select all");
  all.icon = MaterialGlyph{QStringLiteral("select_all"), 0xE162, false};
  QPointer<MarkdownPreview> preview(preview_);
  all.action = [preview] {
    if (preview) preview->selectAll();
  };
  showTarnContextMenu(this, event->pos(), {copy, all}, colors_);
  event->accept();
}
