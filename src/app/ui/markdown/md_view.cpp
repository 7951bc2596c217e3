/*
 * Shows one Markdown document as source, as rendered preview, or as both side by side, with a
 * strip of mode buttons and editing tools above. The chosen mode is kept per file path, and mode()
 * reduces it to what the window's width allows before the layout and the switch are built from it.
 * Both panes work on the tab's controller: a tool takes a value from target(), transforms it, and
 * apply() writes it back and returns the caret to the side last worked in. An event filter on the
 * panes records that side, and separately which pane leads the scrolling in split mode. Work that
 * waits, such as picking a file, rechecks that the view still exists and moves its selection onto
 * the current text before inserting.
 */
#include "ui/markdown/md_view.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "ui/editor/code_editor.h"
#include "extensions/extension_host.h"
#include "l10n/l10n.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/markdown_preview/split_panes.h"
#include "state/settings.h"
#include "markdown/md_edit.h"
#include "ui/markdown_preview/md_pickers.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/menus.h"
#include "ui/kit/switches.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs.h"

Q_LOGGING_CATEGORY(lcMdView, "velmora.markdown")

bool isMarkdownPath(const QString& path, const std::optional<QString>& languageId) {
  // A missing language id compares unequal here, so the file ending decides. With the id
  // "markdown", a file of another ending counts too.
  if (languageId == QStringLiteral("markdown")) return true;
  const QString lower = path.toLower();
  // Compared against the lowered path, so "README.MD" matches ".md".
  for (const char* end : {".md", ".markdown", ".mdx", ".mdown"})
    if (lower.endsWith(QLatin1String(end))) return true;
  return false;
}

// Turns percent escapes back into text, or returns nothing if an escape is malformed or the bytes
// are not valid UTF-8. Decoding works on bytes because one character may take several escapes:
// "%C3%A9" gives the bytes C3 A9, which together are "é".
std::optional<QString> mdPercentDecode(const QString& text) {
  QByteArray bytes;
  const QByteArray utf8 = text.toUtf8();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes += utf8[i];
      continue;
    }
    // Two digits must follow the percent sign. In "ab%4" the sign is at 2 and the size is 4, so 2
    // + 2 >= 4 rejects it before the digits are read.
    if (i + 2 >= utf8.size()) return std::nullopt;
    bool ok = false;
    const int value = utf8.mid(i + 1, 2).toInt(&ok, 16);
    // The digit check is needed beside ok because toInt also accepts a sign: "+4" would parse as
    // 4, though "%+4" is no escape.
    if (!ok || !std::isxdigit(uchar(utf8[i + 1])) || !std::isxdigit(uchar(utf8[i + 2]))) return std::nullopt;
    bytes += char(value);
    // Skips the two digits; the loop's own step then passes the percent sign. For "%20x", i goes
    // from 0 to 2 and then to 3, the "x".
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() does its work when converted to a QString, so the result must be stored before
  // hasError() is asked.
  const QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

// One map for the whole program, keyed by the tab's path. It outlives the single view, so a file
// opened again under the same path comes back in the mode last chosen for it.
QHash<QString, MdMode>& MarkdownWorkspace::modes() {
  static QHash<QString, MdMode> map;
  return map;
}

namespace {

// The line between the mode switch and the tools.
class MdStripLine : public QWidget {
 public:
  // Keeps the view rather than a colour, so the colour is looked up at each paint and a new scheme
  // needs no setter here.
  MdStripLine(MarkdownWorkspace* view, QWidget* parent) : QWidget(parent), view_(view) { setFixedSize(1, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(TarnColors::of(view_).line()));
  }

 private:
  MarkdownWorkspace* view_;
};

// A tool with its caption beside the icon; like every tool it never takes the focus, so a press
// ends neither the editor's focus nor an edit in place.
class MdCaptionTool : public QWidget {
 public:
  MdCaptionTool(MaterialGlyph icon, QString caption, QString tip, std::function<void()> act, TarnColors colors,
                QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), caption_(std::move(caption)), act_(std::move(act)),
        colors_(std::move(colors)) {
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking brings a repaint when the pointer enters or leaves; paintEvent draws the
    // highlight from underMouse() and would otherwise go stale.
    setAttribute(Qt::WA_Hover);
    font_ = QFont();
    font_.setFamilies({QStringLiteral("NunitoSans")});
    font_.setPixelSize(13);
    font_.setWeight(QFont::Bold);
    // Left margin, icon, gap, caption, right margin. The caption's width is rounded up so its last
    // letter is not cut: 60.3 pixels become 61 and the tool is 99 wide. paintEvent uses the same
    // 8, 17 and 5, so change them together.
    setFixedSize(8 + 17 + 5 + int(std::ceil(QFontMetricsF(font_).horizontalAdvance(caption_))) + 8, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      // The top byte is the alpha: 0x1A is about a tenth of white on dark schemes, 0x14 about 8
      // percent of a dark tone on light ones. fromRgba keeps it, while QColor's plain QRgb
      // constructor would make the fill opaque.
      p.fillPath(path, QColor::fromRgba(colors_.dark() ? 0x1AFFFFFF : 0x141E2227));
    }
    paintGlyph(p, icon_, QRectF(8, 6.5, 17, 17), 17, colors_.text());
    p.setFont(font_);
    p.setPen(QColor::fromRgba(colors_.text()));
    p.drawText(QRectF(8 + 17 + 5, 0, width() - 8 - 17 - 5, height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
  }
  // Accepting the press keeps it from the parent and makes this widget the one that receives the
  // release.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release, and only inside the tool, so a press can be taken back by dragging off
    // before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && act_) act_();
  }

 private:
  MaterialGlyph icon_;
  QString caption_;
  std::function<void()> act_;
  TarnColors colors_;
  QFont font_;
};

// The heading menu's face: the letter and a small drop-down arrow.
class MdHeadingFace : public QWidget {
 public:
  explicit MdHeadingFace(TarnColors colors) : colors_(std::move(colors)) {
    // The icon takes x 6 to 24 and the arrow 24 to 40, which leaves 4 at the right of the 44.
    // paintEvent places both by these numbers.
    setFixedSize(6 + 18 + 16 + 4, 30);
    // The face only draws; clicks pass through it to the menu button beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlyph(p, MaterialGlyph{QStringLiteral("title"), 0xE264, false}, QRectF(6, 6, 18, 18), 18, colors_.text());
    paintGlyph(p, MaterialGlyph{QStringLiteral("arrow_drop_down"), 0xE5C5, false}, QRectF(24, 7, 16, 16), 16,
               colors_.muted());
  }

 private:
  TarnColors colors_;
};

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint, false}; }

}  // namespace

// Builds the strip and the body, creates the preview on the tab's controller and takes the given
// editor into the body. The editor may be null, and the code below checks for that.
MarkdownWorkspace::MarkdownWorkspace(AppState& app, FileTab& tab, CodeEditor* editor, QWidget* parent)
    : QWidget(parent), app_(app), tab_(tab), editor_(editor) {
  // openLink sends web and mail addresses through this member, so an owner can put another handler
  // in its place.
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
  // The preview's text is a little larger than the editor's, within 13 to 20: a setting of 14
  // gives 15.5, 11 gives 13 and 19 gives 20.
  p.fontSize = std::clamp(app.settings.fontSize() + 1.5, 13.0, 20.0);
  // The callbacks below may be called after this view is deleted. The guarded pointer turns null
  // then, so each of them tests it first.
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
    // Starting an edit in place makes the preview the target of the next tool; the end of the edit
    // leaves that as it is.
    if (self && editing) self->lastInPreview_ = true;
  };
  preview_ = new MarkdownPreview(tab.controller.get(), std::move(p), body_);
  preview_->setObjectName(QStringLiteral("markdownPreview"));
  preview_->installEventFilter(this);
  // A filter sees only the events delivered to the object it is installed on, so the inner widgets
  // need it as well as the preview itself.
  for (QWidget* w : preview_->findChildren<QWidget*>()) w->installEventFilter(this);
  if (editor_) {
    // Reparenting puts the editor in this view's widget tree, so it is deleted with the view
    // unless it is given another parent first.
    editor_->setParent(body_);
    editor_->installEventFilter(this);
    for (QWidget* w : editor_->findChildren<QWidget*>()) w->installEventFilter(this);
    connect(editor_->verticalScroll(), &QScrollBar::valueChanged, this, [this] { editorScrolled(); });
  }
  if (QScrollBar* bar = preview_->verticalScroll())
    connect(bar, &QScrollBar::valueChanged, this, [this] { previewScrolled(); });
  // The preview works on the controller through a raw pointer, so the view goes when the
  // controller does.
  connect(tab.controller.get(), &QObject::destroyed, this, [this] { deleteLater(); });
  // A new scheme or font size reaches the preview and the strip.
  connect(&app, &AppState::changed, this, [this] {
    MarkdownPreviewParams next = preview_->params();
    const TarnColors colors = app_.colors();
    const double size = std::clamp(app_.settings.fontSize() + 1.5, 13.0, 20.0);
    // The signal also arrives for changes that matter to neither. Leaving early saves rebuilding
    // the preview's parameters and the whole toolbar.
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

// Measures the window, not this widget. Before the view has a parent, window() is the view itself,
// and that counts as wide; showEvent checks again once the real window is known.
bool MarkdownWorkspace::narrow() const {
  const QWidget* w = window();
  return w && w != this && w->width() < kNarrowBelow;
}

// Two separate conditions: a wide window may still give this view too little room for labels, for
// example beside other panels.
bool MarkdownWorkspace::labelledModes() const { return !narrow() && width() >= kLabelledModesFrom; }

// The mode actually shown. A stored split in a narrow window gives preview, but the stored value
// is not touched, so widening the window brings split back. Without a stored choice the result is
// split, or preview when narrow.
MdMode MarkdownWorkspace::mode() const {
  const auto it = modes().constFind(tab_.path);
  const bool small = narrow();
  if (it == modes().constEnd()) return small ? MdMode::preview : MdMode::split;
  if (small && *it == MdMode::split) return MdMode::preview;
  return *it;
}

void MarkdownWorkspace::setMode(MdMode mode) {
  // Stored first, because relayoutBody and rebuildSwitch both read it back through mode().
  modes().insert(tab_.path, mode);
  lastInPreview_ = mode == MdMode::preview;
  relayoutBody();
  rebuildSwitch();
  QPointer<MarkdownWorkspace> self = this;
  // Repeats the alignment on the next turn of the event loop, when pending layout work has had a
  // chance to settle the scroll ranges. The focus moves then too, after the click on the switch
  // has been handled.
  QTimer::singleShot(0, this, [self, mode] {
    if (!self) return;
    if (mode == MdMode::split) self->editorScrolled(true);
    if (mode == MdMode::code && self->editor_) self->editor_->focus();
  });
  if (mode == MdMode::split) editorScrolled(true);
}

// Decides which side gives a tool its selection and gets the caret back afterwards. In split mode
// it is the side last pressed, focused or edited in.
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

// Creates the switch, the line and the scrolling toolbar the first time and only updates the
// switch later. Runs again when the narrow state, the labels, the mode or the colours change, and
// rebuilds the tools each time.
void MarkdownWorkspace::rebuildSwitch() {
  const bool small = narrow();
  const bool labels = labelledModes();
  const TarnColors colors = app_.colors();
  strip_->setFixedHeight(small ? 44 : 40);
  const AppLocalizations& l = AppLocalizations::current();
  TarnSegmented::Params p;
  p.colors = colors;
  // The current value and each option's value are both stored as int, so the control can match
  // them; onChanged converts back.
  p.value = int(mode());
  const auto option = [&](MdMode m, const QString& label, const char* icon, char16_t codePoint) {
    TarnSegmented::Option o;
    o.value = int(m);
    // An empty label leaves the segment with its icon alone.
    o.label = labels ? label : QString();
    o.icon = MaterialGlyph{QString::fromLatin1(icon), codePoint, false};
    return o;
  };
  p.options.push_back(option(MdMode::code, l.markdownModeCode(), "code", 0xE86F));
  // Left out when narrow, in step with mode(), which then does not return split, so the selected
  // value is among the options.
  if (!small) p.options.push_back(option(MdMode::split, l.markdownModeSplit(), "vertical_split", 0xE949));
  p.options.push_back(option(MdMode::preview, l.markdownModePreview(), "visibility", 0xE8F4));
  QPointer<MarkdownWorkspace> self = this;
  p.onChanged = [self](const QVariant& value) {
    if (self) self->setMode(MdMode(value.toInt()));
  };
  // On the first call switch_ is still null, the cast gives null and the other branch builds the
  // strip.
  if (auto* seg = qobject_cast<TarnSegmented*>(switch_)) {
    seg->setParams(std::move(p));
  } else {
    auto* row = static_cast<QHBoxLayout*>(strip_->layout());
    row->setSpacing(0);
    switch_ = new TarnSegmented(std::move(p), strip_);
    switch_->setObjectName(QStringLiteral("markdownModes"));
    // Its own width, always: squeezed, its Preview segment lay under the toolbar, which
    // scrolls instead.
    switch_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(switch_);
    row->addSpacing(8);
    auto* line = new MdStripLine(this, strip_);
    row->addWidget(line);
    row->addSpacing(4);
    toolbar_ = new QScrollArea(strip_);
    toolbar_->setObjectName(QStringLiteral("markdownToolbar"));
    toolbar_->setFrameShape(QFrame::NoFrame);
    toolbar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolbar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolbar_->setFocusPolicy(Qt::NoFocus);
    // Lets the row of tools fill a wide strip but not shrink below its minimum width, so that a
    // narrow strip scrolls.
    toolbar_->setWidgetResizable(true);
    toolbar_->viewport()->setAutoFillBackground(false);
    toolbar_->setAutoFillBackground(false);
    // Wheel events arrive at the viewport, where eventFilter turns them into sideways scrolling.
    toolbar_->viewport()->installEventFilter(this);
    row->addWidget(toolbar_, 1);
  }
  // Remembers what the strip was built for; eventFilter, showEvent and resizeEvent compare against
  // it and rebuild only on a change.
  shownNarrow_ = small;
  shownLabels_ = labels;
  rebuildToolbar();
}

// Puts the panes for the current mode in place. It also runs on each resize of the body, so the
// widget tree is changed only when the mode differs from the one shown; otherwise just geometry
// and visibility are set.
void MarkdownWorkspace::relayoutBody() {
  const MdMode m = mode();
  if (shown_ != m) {
    shown_ = m;
    if (panes_) {
      panes_->release();
      // The deletion is deferred, and by then the editor and the preview have been given back to
      // body_ below. Otherwise they could be deleted along with the panes as their children.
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
            // The divider reports a position, and the view stores it and hands it back. Since
            // split_ belongs to the view, the next split starts at the same fraction.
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
      // setParent hides a widget, so showing it again is needed after each change of mode.
      shown->show();
    }
  }
}

// Watches the strip, the body, the toolbar's viewport, the window and both panes. Only the
// toolbar's wheel event is consumed; the others go on to their widgets.
bool MarkdownWorkspace::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == strip_ && type == QEvent::Paint) {
    QPainter p(strip_);
    p.fillRect(QRect(0, strip_->height() - 1, strip_->width(), 1), QColor::fromRgba(app_.colors().line()));
  }
  if (watched == body_ && type == QEvent::Resize) relayoutBody();
  if (toolbar_ && watched == toolbar_->viewport() && type == QEvent::Wheel) {
    // The tools scroll sideways under a plain wheel when they do not fit.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint d = wheel->angleDelta();
    QScrollBar* bar = toolbar_->horizontalScrollBar();
    // A vertical wheel is used when there is no sideways movement. One common notch down is -120,
    // so the bar moves by 60 to the right; setValue keeps it within its range.
    bar->setValue(bar->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
    return true;
  }
  // The window can cross the narrow limit without this view's own width changing, so resizeEvent
  // alone would miss it. The switch and the body both depend on that limit.
  if (watched == window_ && type == QEvent::Resize && shownNarrow_ != narrow()) {
    rebuildSwitch();
    relayoutBody();
  }
  if (type == QEvent::FocusIn && editor_) {
    // The editor taking the focus sends the next toolbar edit to it again.
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == editor_ || editor_->isAncestorOf(w))) lastInPreview_ = false;
  }
  // Merely pointing at a pane makes it lead the scrolling, but only a press makes it the target of
  // the tools. Moving the mouse across the preview therefore does not redirect an edit meant for
  // the editor.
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

void MarkdownWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Labels depend on this view's own width, so the strip is rebuilt only when the width crosses
  // that limit, not on each step of a resize.
  if (shownLabels_ && *shownLabels_ != labelledModes()) rebuildSwitch();
}

void MarkdownWorkspace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window_ != window()) {
    // The view may have moved to another window since it was last shown; the filter follows, so
    // the old window's resizes no longer reach it.
    if (window_) window_->removeEventFilter(this);
    window_ = window();
    // When the view is its own window, its resizes already come through resizeEvent.
    if (window_ && window_ != this) window_->installEventFilter(this);
  }
  // The constructor may have judged the width without a real window, so the strip is checked again
  // now.
  if (shownNarrow_ != narrow()) rebuildSwitch();
  relayoutBody();
}

void MarkdownWorkspace::editorScrolled(bool force) {
  // Does nothing while the other side is being set, outside split mode, or while the preview
  // leads. force passes over the last condition only; setMode uses it to align the preview with
  // the editor.
  if (syncing_ || mode() != MdMode::split || (previewLeads_ && !force)) return;
  QScrollBar* previewBar = preview_->verticalScroll();
  if (!editor_ || !previewBar) return;
  QScrollBar* editorBar = editor_->verticalScroll();
  const double p = editorBar->value(), m = editorBar->maximum();
  double target;
  // The end of the source goes with the end of the preview, since the line mapping need not land
  // exactly there. Without m > 0 a text too short to scroll would count as being at its end (0 >=
  // -1) and send the preview to the bottom.
  if (p >= m - 1 && m > 0)
    target = previewBar->maximum();
  else
    target = preview_->offsetForLine(editor_->lineAtOffset(p));
  // setValue emits valueChanged at once, which calls previewScrolled. The flag stops that call
  // from moving the editor in return.
  syncing_ = true;
  previewBar->setValue(int(std::lround(std::clamp(target, 0.0, double(previewBar->maximum())))));
  syncing_ = false;
}

// The opposite direction of editorScrolled, with the same rule for the end and the same guard. It
// acts only while the preview leads, so a preview moved by other means does not drag the editor
// along.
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

// Makes a path from a link or image source. With the document in /w/docs, "../img/x%20y.png#top"
// loses "#top", decodes to "../img/x y.png" and becomes "/w/img/x y.png". Gives nothing when the
// escapes do not decode.
std::optional<QString> MarkdownWorkspace::resolve(const QString& src) const {
  // The fragment is cut before decoding, so an escaped "%23" stays in the file name as "#".
  const std::optional<QString> decoded = mdPercentDecode(src.section(QLatin1Char('#'), 0, 0));
  if (!decoded) return std::nullopt;
  QString path = *decoded;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (path.startsWith(QLatin1Char('/'))) return QDir::cleanPath(path);
  const QString folder = AppState::folderOfFile(tab_.path);
  return QDir::cleanPath(folder + QLatin1Char('/') + path);
}

// Sends a web or mail address out, ignores a bare "#" anchor and opens other links as files in the
// program, at a line if the fragment names one.
QCoro::Task<void> MarkdownWorkspace::openLink(QString href) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
  // "C:\notes.md" also fits the scheme pattern, with "C" as its scheme. This second pattern keeps
  // drive paths from being treated as addresses.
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
  // The view may be closed during the wait below, so what is needed afterwards is kept in locals:
  // the file system, the application, the path and the line.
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

// Returns the image's bytes, or nothing for a bad path, an unreadable file or one over the limit.
// A scratch workspace is read through its file system object, others straight from the disk.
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
    // Asks for one byte more than allowed. A file that grew after the size check shows itself by
    // that extra byte and is refused without being read further.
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

// Finds the grammar for the word after a code fence. It may be a language's id, an alias or an
// extension without its dot, so "cpp" matches a listed ".cpp". Case is ignored and the first
// matching language wins; no match gives null.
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

// ---- the toolbar

QWidget* MarkdownWorkspace::toolbar() const { return toolbar_; }

// Builds a fresh row of tools with the current colours, language and width, then swaps it in as a
// whole.
void MarkdownWorkspace::rebuildToolbar() {
  if (!toolbar_) return;
  const bool small = narrow();
  const TarnColors colors = app_.colors();
  const AppLocalizations& l = AppLocalizations::current();
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("markdownTools"));
  row->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QPointer<MarkdownWorkspace> self = this;
  using Transform = std::function<EditingValue(const EditingValue&)>;
  // Turns a text transform into a click action. Each action holds its own copy of the transform
  // and does nothing once the view is gone.
  const auto run = [self](Transform t) {
    return [self, t] {
      if (self) self->apply(t);
    };
  };
  const auto plain = [&](const char* name, char32_t cp, const QString& label, std::function<void()> act) {
    auto* b = new TarnIconButton({.icon = glyph(name, cp), .tooltip = label, .onPressed = std::move(act),
                                  .color = colors.text(), .size = 18, .compact = true, .colors = colors},
                                 row);
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
  };
  // In a narrow window the caption is dropped and the tool becomes a plain icon; the full label
  // stays as its tooltip.
  const auto captioned = [&](const char* name, char32_t cp, const QString& label, const QString& caption,
                             std::function<void()> act) {
    if (small) {
      plain(name, cp, label, std::move(act));
      return;
    }
    layout->addSpacing(2);
    layout->addWidget(new MdCaptionTool(glyph(name, cp), caption, label, std::move(act), colors, row));
    layout->addSpacing(2);
  };
  const auto separator = [&] {
    layout->addSpacing(6);
    layout->addWidget(new MdStripLine(this, row));
    layout->addSpacing(6);
  };
  // Heading: a menu of the three levels and normal text.
  {
    auto* face = new MdHeadingFace(colors);
    TarnMenuButton::Params p;
    p.colors = colors;
    p.tooltip = l.markdownHeading();
    // A function rather than a list, so the texts are read when the entries are asked for. Level 0
    // stands for normal text.
    p.entries = [self, run]() {
      std::vector<MenuEntry> entries;
      const AppLocalizations& t = AppLocalizations::current();
      for (int level = 1; level <= 3; ++level)
        entries.push_back({.label = t.markdownHeadingLevel(level),
                           .action = run([level](const EditingValue& v) { return MdEdit::heading(v, level); })});
      entries.push_back({.label = t.markdownNormalText(),
                         .action = run([](const EditingValue& v) { return MdEdit::heading(v, 0); })});
      return entries;
    };
    auto* menu = new TarnMenuButton(std::move(p), face, row);
    menu->setObjectName(QStringLiteral("markdownHeadingMenu"));
    menu->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(menu);
  }
  plain("format_bold", 0xE238, l.markdownBold(), run([](const EditingValue& v) { return MdEdit::wrap(v, "**"); }));
  plain("format_italic", 0xE23F, l.markdownItalic(), run([](const EditingValue& v) { return MdEdit::wrap(v, "*"); }));
  plain("strikethrough_s", 0xE257, l.markdownStrikethrough(),
        run([](const EditingValue& v) { return MdEdit::wrap(v, "~~"); }));
  plain("code", 0xE86F, l.markdownInlineCode(), run([](const EditingValue& v) { return MdEdit::wrap(v, "`"); }));
  separator();
  plain("format_list_bulleted", 0xE241, l.markdownBulletList(), run([](const EditingValue& v) { return MdEdit::list(v); }));
  plain("format_list_numbered", 0xE242, l.markdownNumberedList(),
        run([](const EditingValue& v) { return MdEdit::list(v, true); }));
  plain("checklist", 0xE6B1, l.markdownTaskList(), run([](const EditingValue& v) { return MdEdit::list(v, false, true); }));
  plain("format_quote", 0xE244, l.markdownQuote(), run([](const EditingValue& v) { return MdEdit::quote(v); }));
  separator();
  plain("link", 0xE157, l.markdownLink(), run([](const EditingValue& v) { return MdEdit::link(v); }));
  // Copied into the transform below, which runs only when the button is pressed.
  const QString column = l.markdownColumn();
  plain("table_chart", 0xE265, l.markdownTable(),
        run([column](const EditingValue& v) { return MdEdit::table(v, column); }));
  plain("data_object", 0xEAD3, l.markdownCodeBlock(), run([](const EditingValue& v) { return MdEdit::codeBlock(v); }));
  plain("horizontal_rule", 0xF108, l.markdownDivider(), run([](const EditingValue& v) { return MdEdit::rule(v); }));
  separator();
  captioned("description", 0xE873, l.markdownAddReference(), l.markdownReference(), [self] {
    if (self) asynckit::detach(self->addReference(), QStringLiteral("adding a Markdown reference"));
  });
  captioned("integration_instructions", 0xEF54, l.markdownAddSnippet(), l.markdownSnippet(), [self] {
    if (self) asynckit::detach(self->addSnippet(), QStringLiteral("adding a Markdown snippet"));
  });
  layout->addStretch(1);
  // Covers widgets nested inside the buttons too. One that took the focus on a press would take it
  // from the editor or end an edit in place before the tool acts.
  for (QWidget* w : row->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  // The scroll area owns its widget and deletes the previous row here.
  toolbar_->setWidget(row);
  toolbar_->setFixedHeight(30);
}

// The value a tool starts from: the controller's text with the preview's selection if the preview
// is the side being edited and has one, otherwise with the editor's selection.
EditingValue MarkdownWorkspace::target() const {
  CodeController& c = *tab_.controller;
  if (editsPreview() && preview_)
    if (const std::optional<TextSelection> s = preview_->absoluteSelection()) return {c.text(), *s, {}};
  EditingValue v{c.text(), c.selection(), {}};
  // A controller without a valid selection gets a caret at the end, so the transform has a defined
  // place to insert.
  if (!v.selection.isValid()) v.selection = TextSelection::caret(v.text.size());
  return v;
}

// Runs a transform and shows its result where the user was working. Callers that waited for a
// picker pass from, since the selection they started with may be gone; the others work on
// target().
void MarkdownWorkspace::apply(const std::function<EditingValue(const EditingValue&)>& transform,
                              std::optional<EditingValue> from) {
  const EditingValue start = from ? *from : target();
  EditingValue result = transform(start);
  // A composing range left by an input method would refer to positions in the old text.
  result.composing = {};
  tab_.controller->setValue(result);
  if (editsPreview() && preview_) {
    // Comes after setValue because these positions count in the new text.
    preview_->editAt(int(result.selection.extent), result.selection);
  } else if (editor_) {
    editor_->focus();
  }
}

// Moves a selection from an older text to the present one. The change is taken as the single
// stretch between the common start and the common end. From "hello world" with 6 to 11 selected to
// "hello big world", p is 6, q is 5, oldEnd is 6 and delta is 4, so the selection becomes 10 to
// 15, again "world".
TextSelection mdCarrySelection(const QString& taken, TextSelection selection, const QString& now, qsizetype caret) {
  if (taken == now) return selection;
  const qsizetype shorter = std::min(taken.size(), now.size());
  qsizetype p = 0;
  while (p < shorter && taken[p] == now[p]) ++p;
  // The end may not reach into the part already counted as common start. From "aa" to "aaa", p is
  // 2 and q must stay 0; counting the same letters twice would put oldEnd before p.
  qsizetype q = 0;
  while (q < shorter - p && taken[taken.size() - 1 - q] == now[now.size() - 1 - q]) ++q;
  const qsizetype oldEnd = taken.size() - q;
  const qsizetype delta = now.size() - taken.size();
  const qsizetype s = selection.start(), e = selection.end();
  // Wholly before (an insertion right at the start of a selection counts as before it).
  if (oldEnd <= s && (p < s || s < e)) return {selection.base + delta, selection.extent + delta};
  // The change begins at or after the selection's end, so the positions still hold. A caret with
  // text inserted exactly at it ends up here as well and stays in front of that text.
  if (p >= e) return selection;
  // The change reached into the selection, which then has no clear counterpart. With 1 to 3
  // selected in "abcd" and "aXd" now, the result is just the given caret, limited to the text.
  const qsizetype at = std::clamp<qsizetype>(caret, 0, now.size());
  return TextSelection::caret(at);
}

EditingValue MarkdownWorkspace::onCurrentText(const EditingValue& taken) const {
  const EditingValue now = target();
  // With the text unchanged, the selection from before the wait is used, even if the caret has
  // moved since.
  if (now.text == taken.text) return taken;
  // Whatever changed the document meanwhile (an accepted change, a reload, typing elsewhere)
  // stays: the insertion goes where the old selection is now, never over the old text.
  return {now.text, mdCarrySelection(taken.text, taken.selection, now.text, now.selection.extent), {}};
}

// Turns a picked project path back into a full one, the reverse of projectFiles. In a scratch
// workspace the root is "/", and cleaning reduces "//a.md" to "/a.md".
QString MarkdownWorkspace::fullPath(const QString& relative) const {
  const std::shared_ptr<WorkspaceFs> fs = app_.fs;
  const QString root = fs ? (fs->isScratch() ? QStringLiteral("/") : fs->root()) : QString();
  return QDir::cleanPath(root + QLatin1Char('/') + relative);
}

// Lists the project's files relative to its root, with forward slashes and without those outside
// it. A failure is logged and gives an empty list, so the picker can still open.
QCoro::Task<QStringList> MarkdownWorkspace::projectFiles() {
  std::shared_ptr<WorkspaceFs> fs = app_.fs;
  if (!fs) co_return QStringList();
  QStringList out;
  try {
    const QStringList all = co_await fs->allFiles();
    const QString root = fs->isScratch() ? QStringLiteral("/") : fs->root();
    for (const QString& path : all) {
      QString rel = fs->paths().relative(path, root);
      rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
      if (!rel.isEmpty() && !rel.startsWith(QLatin1String("../"))) out.append(rel);
    }
  } catch (const std::exception& e) {
    qCWarning(lcMdView) << "could not list the project for the file picker:" << e.what();
  }
  co_return out;
}

QCoro::Task<std::optional<QString>> MarkdownWorkspace::chooseFile(QString hint, QString title) {
  if (pickFile) {
    // The copy keeps the function alive while its task is suspended, even if the member is
    // replaced or the view deleted meanwhile.
    auto pick = pickFile;
    QCoro::Task<std::optional<QString>> asked = pick(hint, title);
    co_return co_await std::move(asked);
  }
  QPointer<MarkdownWorkspace> self = this;
  std::function<QCoro::Task<QStringList>()> files = [self]() -> QCoro::Task<QStringList> {
    if (!self) co_return QStringList();
    QCoro::Task<QStringList> listing = self->projectFiles();
    co_return co_await std::move(listing);
  };
  QCoro::Task<std::optional<QString>> asked = pickProjectFile(this, app_.colors(), files, hint, title);
  co_return co_await std::move(asked);
}

// Inserts a link to a file of the project at the place selected when the tool was pressed.
QCoro::Task<void> MarkdownWorkspace::addReference() {
  QPointer<MarkdownWorkspace> self = this;
  // Taken before the picker opens, because the picker may change the focus and with it the
  // selection.
  const EditingValue taken = target();
  const AppLocalizations& l = AppLocalizations::current();
  QCoro::Task<std::optional<QString>> asked = chooseFile(l.markdownAddReferenceHint(), l.markdownAddReference());
  const std::optional<QString> chosen = co_await std::move(asked);
  // Stops if the view was closed during the wait or no file was chosen. From here on members are
  // reached through self.
  if (!self || !chosen) co_return;
  const QString full = self->fullPath(*chosen);
  const QString link = MdEdit::relativeLink(self->tab_.path, full);
  const TextSelection s = taken.selection;
  // Selected text becomes the link's label. Without a selection it is the file's name, so
  // "docs/guide.md" is labelled "guide.md".
  const QString label = s.isValid() && !s.isCollapsed() ? taken.text.mid(s.start(), s.end() - s.start())
                                                         : chosen->section(QLatin1Char('/'), -1);
  const QString inserted = QLatin1Char('[') + label + QStringLiteral("](") + link + QLatin1Char(')');
  self->apply([inserted](const EditingValue& v) { return MdEdit::insert(v, inserted); }, self->onCurrentText(taken));
}

// Inserts a range of lines from a project file as a code block. It waits for the file, its text
// and the line range in turn, and checks self after each before touching the view again.
QCoro::Task<void> MarkdownWorkspace::addSnippet() {
  QPointer<MarkdownWorkspace> self = this;
  const EditingValue taken = target();
  const AppLocalizations& l = AppLocalizations::current();
  QCoro::Task<std::optional<QString>> asked = chooseFile(l.markdownAddSnippetHint(), l.markdownAddSnippet());
  const std::optional<QString> chosen = co_await std::move(asked);
  if (!self || !chosen) co_return;
  const QString full = self->fullPath(*chosen);
  std::shared_ptr<WorkspaceFs> fs = self->app_.fs;
  // Kept apart from self so that a failed read can still be reported if the view was closed
  // meanwhile.
  AppState* app = &self->app_;
  if (!fs) co_return;
  QString text;
  try {
    QCoro::Task<QString> reading = fs->readText(full);
    text = co_await std::move(reading);
  } catch (const std::exception& e) {
    QString message = QString::fromUtf8(e.what());
    // Drops the 11 characters of "Exception: " so that the message shows only the reason.
    if (message.startsWith(QLatin1String("Exception: "))) message = message.mid(11);
    app->toast(message);
    co_return;
  }
  if (!self) co_return;
  const std::optional<LanguageContribution> language = self->app_.extensions.languageForPath(full);
  std::shared_ptr<Grammar> grammar = language ? self->app_.extensions.grammarForLanguage(language->id) : nullptr;
  const double size = std::clamp(double(self->app_.settings.fontSize()), 11.0, 16.0);
  std::optional<std::pair<int, int>> range;
  if (self->pickLineRange) {
    auto pick = self->pickLineRange;
    QCoro::Task<std::optional<std::pair<int, int>>> asked = pick(grammar, *chosen, text, size);
    range = co_await std::move(asked);
  } else {
    QCoro::Task<std::optional<std::pair<int, int>>> asked =
        pickLines(self, self->app_.colors(), grammar, *chosen, text, size);
    range = co_await std::move(asked);
  }
  if (!self || !range) co_return;
  // Line ends are unified first, so that no carriage return is left at the end of the inserted
  // lines.
  QString lf = text;
  lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  const QStringList lines = lf.split(QLatin1Char('\n'));
  const int first = std::max(1, range->first);
  const int last = std::min(range->second, int(lines.size()));
  const QString excerpt = lines.mid(first - 1, std::max(0, last - first + 1)).join(QLatin1Char('\n'));
  const QString link = MdEdit::relativeLink(self->tab_.path, full);
  const QString fence = MdEdit::fenceLanguage(full, language ? language->id : QString());
  const QString block = MdEdit::snippet(excerpt, first, link, *chosen, fence, last);
  // The block is ready by now; only its place is worked out again, against the text as it stands
  // after the waits.
  self->apply([block](const EditingValue& v) { return MdEdit::insertBlock(v, block); }, self->onCurrentText(taken));
}
