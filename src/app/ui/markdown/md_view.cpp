#include "ui/markdown/md_view.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "editor_view/code_editor.h"
#include "extensions/extension_host.h"
#include "l10n/l10n.h"
#include "markdown_view/md_preview.h"
#include "markdown_view/split_panes.h"
#include "state/settings.h"
#include "ui/kit/switches.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs.h"

Q_LOGGING_CATEGORY(lcMdView, "velmora.markdown")

bool isMarkdownPath(const QString& path, const std::optional<QString>& languageId) {
  if (languageId == QStringLiteral("markdown")) return true;
  const QString lower = path.toLower();
  for (const char* end : {".md", ".markdown", ".mdx", ".mdown"})
    if (lower.endsWith(QLatin1String(end))) return true;
  return false;
}

std::optional<QString> mdPercentDecode(const QString& text) {
  QByteArray bytes;
  const QByteArray utf8 = text.toUtf8();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes += utf8[i];
      continue;
    }
    if (i + 2 >= utf8.size()) return std::nullopt;
    bool ok = false;
    const int value = utf8.mid(i + 1, 2).toInt(&ok, 16);
    if (!ok || !std::isxdigit(uchar(utf8[i + 1])) || !std::isxdigit(uchar(utf8[i + 2]))) return std::nullopt;
    bytes += char(value);
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

QHash<QString, MdMode>& MarkdownWorkspace::modes() {
  static QHash<QString, MdMode> map;
  return map;
}

MarkdownWorkspace::MarkdownWorkspace(AppState& app, FileTab& tab, CodeEditor* editor, QWidget* parent)
    : QWidget(parent), app_(app), tab_(tab), editor_(editor) {
  openExternal = [](const QString& uri) { AppState::openExternal(uri); };
  setObjectName(QStringLiteral("markdownWorkspace"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  strip_ = new QWidget(this);
  strip_->setObjectName(QStringLiteral("markdownStrip"));
  strip_->installEventFilter(this);
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(8, 0, 8, 0);
  column->addWidget(strip_);
  body_ = new QWidget(this);
  column->addWidget(body_, 1);
  body_->installEventFilter(this);

  MarkdownPreviewParams p;
  p.colors = app.colors();
  p.editable = true;
  p.fontSize = std::clamp(app.settings.fontSize() + 1.5, 13.0, 20.0);
  QPointer<MarkdownWorkspace> self = this;
  p.onLink = [self](const QString& href) {
    if (self) asynckit::detach(self->openLink(href), QStringLiteral("opening a Markdown link"));
  };
  p.loadImage = [self](QString src) -> QCoro::Task<std::optional<QByteArray>> {
    if (!self) co_return std::nullopt;
    co_return co_await self->loadImage(std::move(src));
  };
  p.grammarFor = [self](const QString& language) { return self ? self->grammarFor(language) : nullptr; };
  p.onEditingChanged = [self](bool editing) {
    if (self && editing) self->lastInPreview_ = true;
  };
  preview_ = new MarkdownPreview(tab.controller.get(), std::move(p), body_);
  preview_->setObjectName(QStringLiteral("markdownPreview"));
  preview_->installEventFilter(this);
  for (QWidget* w : preview_->findChildren<QWidget*>()) w->installEventFilter(this);
  if (editor_) {
    editor_->setParent(body_);
    editor_->installEventFilter(this);
    for (QWidget* w : editor_->findChildren<QWidget*>()) w->installEventFilter(this);
    connect(editor_->verticalScroll(), &QScrollBar::valueChanged, this, [this] { editorScrolled(); });
  }
  if (QScrollBar* bar = preview_->verticalScroll())
    connect(bar, &QScrollBar::valueChanged, this, [this] { previewScrolled(); });
  connect(tab.controller.get(), &QObject::destroyed, this, [this] { deleteLater(); });
  // A new scheme or font size reaches the preview and the strip.
  connect(&app, &AppState::changed, this, [this] {
    MarkdownPreviewParams next = preview_->params();
    const TarnColors colors = app_.colors();
    const double size = std::clamp(app_.settings.fontSize() + 1.5, 13.0, 20.0);
    if (next.colors == colors && next.fontSize == size) return;
    next.colors = colors;
    next.fontSize = size;
    preview_->setParams(std::move(next));
    if (panes_) panes_->setColors(colors);
    rebuildSwitch();
  });
  rebuildSwitch();
  relayoutBody();
}

MarkdownWorkspace::~MarkdownWorkspace() = default;

bool MarkdownWorkspace::narrow() const {
  const QWidget* w = window();
  return w && w != this && w->width() < kNarrowBelow;
}

MdMode MarkdownWorkspace::mode() const {
  const auto it = modes().constFind(tab_.path);
  const bool small = narrow();
  if (it == modes().constEnd()) return small ? MdMode::preview : MdMode::split;
  if (small && *it == MdMode::split) return MdMode::preview;
  return *it;
}

void MarkdownWorkspace::setMode(MdMode mode) {
  modes().insert(tab_.path, mode);
  lastInPreview_ = mode == MdMode::preview;
  relayoutBody();
  rebuildSwitch();
  QPointer<MarkdownWorkspace> self = this;
  QTimer::singleShot(0, this, [self, mode] {
    if (!self) return;
    if (mode == MdMode::split) self->editorScrolled(true);
    if (mode == MdMode::code && self->editor_) self->editor_->focus();
  });
  if (mode == MdMode::split) editorScrolled(true);
}

bool MarkdownWorkspace::editsPreview() const {
  switch (mode()) {
    case MdMode::preview:
      return true;
    case MdMode::split:
      return lastInPreview_;
    case MdMode::code:
      return false;
  }
  return false;
}

void MarkdownWorkspace::rebuildSwitch() {
  const bool small = narrow();
  const TarnColors colors = app_.colors();
  strip_->setFixedHeight(small ? 44 : 40);
  const AppLocalizations& l = AppLocalizations::current();
  TarnSegmented::Params p;
  p.colors = colors;
  p.value = int(mode());
  const auto option = [&](MdMode m, const QString& label, const char* icon, char16_t codePoint) {
    TarnSegmented::Option o;
    o.value = int(m);
    o.label = small ? QString() : label;
    o.icon = MaterialGlyph{QString::fromLatin1(icon), codePoint, false};
    return o;
  };
  p.options.push_back(option(MdMode::code, l.markdownModeCode(), "code", 0xE86F));
  if (!small) p.options.push_back(option(MdMode::split, l.markdownModeSplit(), "vertical_split", 0xE949));
  p.options.push_back(option(MdMode::preview, l.markdownModePreview(), "visibility", 0xE8F4));
  QPointer<MarkdownWorkspace> self = this;
  p.onChanged = [self](const QVariant& value) {
    if (self) self->setMode(MdMode(value.toInt()));
  };
  if (auto* seg = qobject_cast<TarnSegmented*>(switch_)) {
    seg->setParams(std::move(p));
  } else {
    switch_ = new TarnSegmented(std::move(p), strip_);
    switch_->setObjectName(QStringLiteral("markdownModes"));
    static_cast<QHBoxLayout*>(strip_->layout())->addWidget(switch_);
    static_cast<QHBoxLayout*>(strip_->layout())->addStretch(1);
  }
  shownNarrow_ = small;
}

void MarkdownWorkspace::relayoutBody() {
  const MdMode m = mode();
  if (shown_ != m) {
    shown_ = m;
    if (panes_) {
      panes_->release();
      panes_->deleteLater();
      panes_ = nullptr;
    }
    if (editor_) editor_->setParent(body_);
    preview_->setParent(body_);
    if (m == MdMode::split) {
      QPointer<MarkdownWorkspace> self = this;
      panes_ = new SplitPanes(
          editor_, preview_, split_,
          [self](double fraction) {
            if (!self || !self->panes_) return;
            self->split_ = fraction;
            self->panes_->setFraction(fraction);
          },
          app_.colors(), body_);
      panes_->setObjectName(QStringLiteral("markdownSplit"));
    }
  }
  const QRect area(QPoint(0, 0), body_->size());
  if (m == MdMode::split) {
    panes_->setGeometry(area);
    panes_->show();
  } else {
    QWidget* shown = m == MdMode::code ? static_cast<QWidget*>(editor_.data()) : preview_;
    QWidget* hidden = m == MdMode::code ? static_cast<QWidget*>(preview_) : editor_.data();
    if (hidden) hidden->hide();
    if (shown) {
      shown->setGeometry(area);
      shown->show();
    }
  }
}

bool MarkdownWorkspace::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == strip_ && type == QEvent::Paint) {
    QPainter p(strip_);
    p.fillRect(QRect(0, strip_->height() - 1, strip_->width(), 1), QColor::fromRgba(app_.colors().line()));
  }
  if (watched == body_ && type == QEvent::Resize) relayoutBody();
  if (watched == window_ && type == QEvent::Resize && shownNarrow_ != narrow()) {
    rebuildSwitch();
    relayoutBody();
  }
  if (type == QEvent::FocusIn && editor_) {
    // The editor taking the focus sends the next toolbar edit to it again.
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == editor_ || editor_->isAncestorOf(w))) lastInPreview_ = false;
  }
  if (type == QEvent::Enter || type == QEvent::MouseButtonPress || type == QEvent::Wheel) {
    auto* w = qobject_cast<QWidget*>(watched);
    const bool inPreview = w && (w == preview_ || preview_->isAncestorOf(w));
    const bool inEditor = w && editor_ && (w == editor_ || editor_->isAncestorOf(w));
    if (inPreview) {
      previewLeads_ = true;
      if (type == QEvent::MouseButtonPress) lastInPreview_ = true;
    } else if (inEditor) {
      previewLeads_ = false;
      if (type == QEvent::MouseButtonPress) lastInPreview_ = false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MarkdownWorkspace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window_ != window()) {
    if (window_) window_->removeEventFilter(this);
    window_ = window();
    if (window_ && window_ != this) window_->installEventFilter(this);
  }
  if (shownNarrow_ != narrow()) rebuildSwitch();
  relayoutBody();
}

void MarkdownWorkspace::editorScrolled(bool force) {
  if (syncing_ || mode() != MdMode::split || (previewLeads_ && !force)) return;
  QScrollBar* previewBar = preview_->verticalScroll();
  if (!editor_ || !previewBar) return;
  QScrollBar* editorBar = editor_->verticalScroll();
  const double p = editorBar->value(), m = editorBar->maximum();
  double target;
  if (p >= m - 1 && m > 0)
    target = previewBar->maximum();
  else
    target = preview_->offsetForLine(editor_->lineAtOffset(p));
  syncing_ = true;
  previewBar->setValue(int(std::lround(std::clamp(target, 0.0, double(previewBar->maximum())))));
  syncing_ = false;
}

void MarkdownWorkspace::previewScrolled() {
  if (syncing_ || mode() != MdMode::split || !previewLeads_) return;
  QScrollBar* previewBar = preview_->verticalScroll();
  if (!editor_ || !previewBar) return;
  QScrollBar* editorBar = editor_->verticalScroll();
  const double p = previewBar->value(), m = previewBar->maximum();
  double target;
  if (p >= m - 1 && m > 0)
    target = editorBar->maximum();
  else
    target = editor_->topOfLine(preview_->lineForOffset(p));
  syncing_ = true;
  editorBar->setValue(int(std::lround(std::clamp(target, 0.0, double(editorBar->maximum())))));
  syncing_ = false;
}

std::optional<QString> MarkdownWorkspace::resolve(const QString& src) const {
  const std::optional<QString> decoded = mdPercentDecode(src.section(QLatin1Char('#'), 0, 0));
  if (!decoded) return std::nullopt;
  QString path = *decoded;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (path.startsWith(QLatin1Char('/'))) return QDir::cleanPath(path);
  const QString folder = AppState::folderOfFile(tab_.path);
  return QDir::cleanPath(folder + QLatin1Char('/') + path);
}

QCoro::Task<void> MarkdownWorkspace::openLink(QString href) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
  if (scheme.match(href).hasMatch() && !drive.match(href).hasMatch()) {
    // Only web and mail addresses leave the program: a file: or custom handler link in a
    // document is no reason to run what the system registered for it.
    const QString lower = href.section(QLatin1Char(':'), 0, 0).toLower();
    if (lower == QLatin1String("http") || lower == QLatin1String("https") || lower == QLatin1String("mailto"))
      openExternal(href);
    else
      qCWarning(lcMdView) << "left a link alone, its scheme is not opened:" << lower;
    co_return;
  }
  if (href.startsWith(QLatin1Char('#'))) co_return;
  std::shared_ptr<WorkspaceFs> fs = app_.fs;
  if (!fs) co_return;
  QPointer<MarkdownWorkspace> self = this;
  AppState* app = &app_;
  const std::optional<QString> path = resolve(href);
  if (!path) {
    qCWarning(lcMdView) << "a Markdown link does not decode:" << href;
    co_return;
  }
  std::optional<int> line;
  const qsizetype hash = href.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    static const QRegularExpression lineFragment(QStringLiteral("^L([0-9]+)"));
    const auto match = lineFragment.match(href.mid(hash + 1));
    if (match.hasMatch()) {
      bool ok = false;
      const int n = match.captured(1).toInt(&ok);
      if (ok) line = n;
    }
  }
  bool exists = false;
  try {
    exists = co_await fs->exists(*path);
  } catch (const std::exception& e) {
    qCWarning(lcMdView) << "could not look for a linked file:" << e.what();
    co_return;
  }
  Q_UNUSED(self);
  if (exists)
    co_await app->openFile(*path, line);
  else
    app->toast(AppLocalizations::current().markdownLinkNotFound(href));
}

QCoro::Task<std::optional<QByteArray>> MarkdownWorkspace::loadImage(QString src) {
  std::shared_ptr<WorkspaceFs> fs = app_.fs;
  if (!fs) co_return std::nullopt;
  const std::optional<QString> path = resolve(src);
  if (!path) co_return std::nullopt;
  if (!fs->isScratch()) {
    // Only regular files of a bounded size: a link to a device, a pipe or a huge file must
    // neither stall the window nor fill its memory.
    const QFileInfo info(QFileInfo(*path).canonicalFilePath());
    if (!info.exists() || !info.isFile() || info.size() > kImageLimit) co_return std::nullopt;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    QByteArray bytes = file.read(kImageLimit + 1);
    if (bytes.size() > kImageLimit) co_return std::nullopt;
    co_return bytes;
  }
  try {
    QByteArray bytes = co_await fs->readBytes(*path);
    if (bytes.size() > kImageLimit) co_return std::nullopt;
    co_return bytes;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

std::shared_ptr<Grammar> MarkdownWorkspace::grammarFor(const QString& language) const {
  const QString word = language.toLower();
  for (const LanguageContribution& lang : app_.extensions.languages()) {
    bool match = lang.id.toLower() == word;
    for (const QString& alias : lang.aliases) match = match || alias.toLower() == word;
    for (const QString& ext : lang.extensions) match = match || ext.toLower() == QLatin1Char('.') + word;
    if (match) return app_.extensions.grammarForLanguage(lang.id);
  }
  return nullptr;
}
