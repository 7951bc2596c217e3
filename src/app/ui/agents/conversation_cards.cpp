/*
 * Draws the entries of an agent conversation: the user's message with its context, single steps,
 * the working line, a command with its output and a request for permission. The constructors build
 * the child widgets from the turn, command or permission they are given and leave out parts whose
 * data is missing. Message, command and request text passes through shownText on its way to the
 * screen, which makes characters that reorder text visible. Long lines and long output are cut to
 * what can be seen before they are painted. The terminal button and the permission answers reach
 * the model through a QPointer, so they do nothing once it is gone.
 */
#include "ui/agents/conversation_cards.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;

// qRgb gives full alpha, so a translucent theme colour goes into withAlpha as its solid colour.
QRgb opaque(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }
QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }

QFont ui(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }
QFont mono(double px, int weight) { return kitdraw::font(QStringLiteral("JetBrainsMono"), px, weight); }

MaterialGlyph glyphOf(char32_t codePoint) { return MaterialGlyph{QString(), codePoint, false}; }

// A wrapped label whose hints are its height for the width it has: QLabel's own guess (a
// width of its choosing, a minimum of one word a line) makes a column of them uneven.
class WrapLabel : public QLabel {
 public:
  explicit WrapLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override {
    const QSize guess = QLabel::sizeHint();
    // The height is worked out for the width the label really has; before it has one, the width
    // QLabel guessed stands in.
    const int w = width() > 0 ? width() : guess.width();
    return {guess.width(), heightForWidth(w)};
  }
  // With no minimum a column can narrow the label freely instead of being held open by its longest
  // word.
  QSize minimumSizeHint() const override { return {0, 0}; }
};

// Wrapped text on a tinted rounded box. The box is the label's own margin, so the label's
// height for its width holds the box: a wrapped label nested in a layout of its own does not
// tell the column its height.
class BoxText : public WrapLabel {
 public:
  BoxText(QRgb fill, QRgb border, double radius, QWidget* parent)
      : WrapLabel(parent), fill_(fill), border_(border), radius_(radius) {
    // QLabel wraps its text inside these margins and counts them in its height for a width, so the
    // box painted over the full rect surrounds the text.
    setContentsMargins(10, 7, 10, 7);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    {
      // The inner block ends this painter before QLabel opens its own, because Qt allows one
      // active painter on a widget at a time. The box goes first so that the text lies on top.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      const QPainterPath shape = kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_);
      p.fillPath(shape, QColor::fromRgba(fill_));
      p.setPen(QPen(QColor::fromRgba(border_), 1));
      p.drawPath(shape);
    }
    QLabel::paintEvent(e);
  }

 private:
  QRgb fill_, border_;
  double radius_;
};

}  // namespace

// Writes the Unicode direction controls out as codes, so they can be seen instead of silently
// changing the order in which a command or a path reads. A right-to-left override between a and b
// gives a[U+202E]b. Other characters, right-to-left letters included, pass unchanged.
QString shownText(const QString& text) {
  const auto reorders = [](char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
  };
  qsizetype i = 0;
  while (i < text.size() && !reorders(text.at(i).unicode())) ++i;
  // Most text has nothing to replace and is returned as it is, without being rebuilt.
  if (i == text.size()) return text;
  QString out = text.left(i);
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    // The code is padded to four digits: 0x061C is 61C in hexadecimal and is shown as [U+061C].
    if (reorders(c))
      out += QStringLiteral("[U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
             QLatin1Char(']');
    else
      out += QChar(c);
  }
  return out;
}


MaterialGlyph cardGlyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// ---- small pieces

ElidedText::ElidedText(const QString& text, const QFont& font, QRgb color, QWidget* parent)
    : QLabel(parent), color_(color) {
  // Plain text is chosen before the text is set, so markup in it shows as characters and is not
  // interpreted.
  setTextFormat(Qt::PlainText);
  setText(shownText(text));
  setFont(font);
  // Ignored lets the layout hand over whatever width the row has left, no matter what the hint
  // says; paintEvent then elides the text to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedText::setColor(QRgb color) {
  // paintEvent draws with color_ and not with the palette, so a repaint is enough.
  color_ = color;
  update();
}

QSize ElidedText::sizeHint() const {
  const QFontMetricsF m(font());
  // A very long text is measured by a prefix: no row is that wide anyway.
  return {int(std::ceil(m.horizontalAdvance(text().left(400)))) + 1, int(std::ceil(m.height()))};
}

QSize ElidedText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(QColor::fromRgba(color_));
  const QFontMetricsF m(font());
  // The cut to 2,000 characters comes before the font metrics see the text, which keeps a huge one
  // cheap. Line breaks become spaces so that it stays on one line; text() still returns the whole.
  QString line = text().left(2000);
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  p.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignLeft, m.elidedText(line, Qt::ElideRight, width()));
}

QLabel* cardText(const QString& text, const QFont& font, QRgb color, bool wrap, QWidget* parent) {
  QLabel* label = wrap ? new WrapLabel(parent) : new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(shownText(text));
  label->setFont(font);
  QPalette pal = label->palette();
  // WindowText is the palette role QLabel draws its text with.
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

CardRing::CardRing(QRgb color, int diameter, bool spinning, QWidget* parent)
    : QWidget(parent), color_(color), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Only a spinning ring has an animation, and it is not started here but by showEvent. Without
  // one the angle is not changed and the arc stands still.
  if (spinning) {
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
  }
}

void CardRing::showEvent(QShowEvent*) {
  if (!spin_) return;
  // Resuming instead of starting again lets a ring that was hidden go on from the angle it had.
  if (spin_->state() == QAbstractAnimation::Paused)
    spin_->resume();
  else
    spin_->start();
}

void CardRing::hideEvent(QHideEvent*) {
  // A hidden ring is paused, so its animation does not keep asking for repaints that cannot be
  // seen.
  if (spin_ && spin_->state() == QAbstractAnimation::Running) spin_->pause();
}

void CardRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A sixth of the diameter but at least 1.5, so a 12 pixel ring gets a stroke of 2. A pen is
  // centred on its path, hence the inset by half the stroke: without it the outer half would be
  // cut at the widget's edge.
  const double stroke = std::max(1.5, diameter_ / 6.0);
  const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  p.setPen(QPen(QColor::fromRgba(withAlpha(opaque(color_), 0.25)), stroke));
  p.drawEllipse(box);
  // At angle 0 the arc starts at 90 degrees, or 1440 sixteenths, and spans 252 degrees, leaving
  // 108 open. A growing angle lowers the start, which turns the ring clockwise.
  QPen arc(QColor::fromRgba(color_), stroke);
  arc.setCapStyle(Qt::RoundCap);
  p.setPen(arc);
  // Qt counts angles anticlockwise in sixteenths of a degree; the arc runs clockwise from the top.
  p.drawArc(box, int((90 - angle_) * 16), int(-0.7 * 360 * 16));
}

// ---- user bubble

FileChip::FileChip(const TarnColors& colors, QString label, QWidget* parent)
    : QWidget(parent), colors_(colors), label_(std::move(label)) {
  setToolTip(label_);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize FileChip::sizeHint() const {
  const QFontMetricsF m(ui(11.5, QFont::Bold));
  // Icon and paddings take 33 pixels, so a label 67 pixels wide asks for 100. Only the first 400
  // characters are measured, to keep a very long label cheap.
  return {int(std::ceil(7 + 13 + 5 + m.horizontalAdvance(label_.left(400)) + 8)), 22};
}

// Room for the icon and 20 pixels of the label, 45 in all.
QSize FileChip::minimumSizeHint() const { return {7 + 13 + 5 + 20, 22}; }

void FileChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), colors_.controlRadius(6));
  p.fillPath(shape, QColor::fromRgba(colors_.dark() ? 0x0FFFFFFF : 0x0A101418));
  p.setPen(QPen(QColor::fromRgba(faintLine(colors_)), 1));
  p.drawPath(shape);
  FileIcon::paint(p, QRectF(7, (height() - 13) / 2.0, 13, 13), label_, false, false);
  const QFont f = ui(11.5, QFont::Bold);
  p.setFont(f);
  p.setPen(QColor::fromRgba(colors_.text()));
  const QRectF text(7 + 13 + 5, 0, std::max(0, width() - (7 + 13 + 5) - 8), height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(f).elidedText(label_.left(2000), Qt::ElideRight, text.width()));
}

UserBubble::UserBubble(std::shared_ptr<UserTurn> turn, const TarnColors& colors, std::function<void()> save,
                       QWidget* parent)
    : QWidget(parent), colors_(colors) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 10, 10);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(8);
  // A missing turn gives an empty message here and no chips below, so the bubble can be built
  // without one.
  message_ = cardText(turn ? turn->message : QString(), ui(13.5, QFont::Normal), colors.text(), true, this);
  message_->setObjectName(QStringLiteral("userMessage"));
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(message_, 1);
  // Without a callback there is no button and the message takes the whole row. The test has to
  // come before the callback is moved into the button.
  if (save) {
    auto* button = new TarnIconButton({.icon = cardGlyph("bookmark_add", 0xE598),
                                       .tooltip = QStringLiteral("Save as a prompt template"),
                                       .onPressed = std::move(save),
                                       .color = colors.muted(),
                                       .size = 16,
                                       .colors = colors},
                                      this);
    button->setToolTip(QStringLiteral("Save as a prompt template"));
    save_ = button;
    top->addWidget(button, 0, Qt::AlignTop);
  }
  column->addLayout(top);
  // The chips' widget is made only when there is something to show, since an empty one would still
  // cost the column its 8 pixels of spacing.
  if (turn && !turn->context.isEmpty()) {
    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("contextChips"));
    auto* flow = new FlowLayout(chips, 6, 6, Qt::AlignLeft | Qt::AlignVCenter);
    for (const QString& label : turn->context) flow->addWidget(new FileChip(colors, label, chips));
    column->addWidget(chips);
  }
}

QList<FileChip*> UserBubble::chips() const { return findChildren<FileChip*>(); }

void UserBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape =
      kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), colors_.controlRadius(12));
  p.fillPath(shape, QColor::fromRgba(withAlpha(opaque(colors_.accent()), colors_.dark() ? 0.12 : 0.08)));
  p.setPen(QPen(QColor::fromRgba(withAlpha(opaque(colors_.accent()), 0.25)), 1));
  p.drawPath(shape);
}

// ---- step and working line

namespace {

// The step icons the runtime names (by the tool's kind, or the engine's own notes).
char32_t stepIcon(const QString& name) {
  // Built at the first call and kept for later ones. A name that is not in the table gets the same
  // icon as bolt.
  static const QHash<QString, char32_t> icons{
      {QStringLiteral("document"), 0xE873},  {QStringLiteral("magnifier"), 0xE8B6},
      {QStringLiteral("pencil"), 0xE3C9},    {QStringLiteral("terminal"), 0xEB8E},
      {QStringLiteral("globe"), 0xE80B},     {QStringLiteral("bolt"), 0xEA0B},
      {QStringLiteral("blocked"), 0xE14B},   {QStringLiteral("hourglass"), 0xE88B},
      {QStringLiteral("hand"), 0xE925},
  };
  return icons.value(name, 0xEA0B);
}

}  // namespace

Step::Step(std::shared_ptr<AgentStep> step, const TarnColors& colors, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  row->addWidget(
      new TarnGlyph(glyphOf(stepIcon(step ? step->icon : QString())), 14, colors.muted(), 1, this));
  text_ = new ElidedText(step ? step->text : QString(), ui(12.5, QFont::Bold), colors.subtext(), this);
  row->addWidget(text_, 1);
}

Working::Working(const TarnColors& colors, QString status, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(8);
  // Made without spinning, so this ring has no animation and shows a fixed arc.
  row->addWidget(new CardRing(colors.accent(), 12, false, this));
  status_ = new ElidedText(status + QStringLiteral("\u2026"), ui(12.5, kExtraBold), colors.accent(), this);
  row->addWidget(status_, 1);
  row->addWidget(cardText(QStringLiteral("esc to stop"), ui(11.5, QFont::Normal), colors.muted(), false, this));
}

// ---- command card

CommandOutput::CommandOutput(const TarnColors& colors, QStringList lines, QWidget* parent)
    : QWidget(parent), colors_(colors), lines_(std::move(lines)), font_(mono(11.5, 600)) {
  const QFontMetricsF m(font_);
  // 11.5 times 1.5 is 17.25, rounded up to 18 so that lines start on whole pixels. The hint, the
  // range of visible lines and the baselines all rest on this number.
  lineHeight_ = std::ceil(11.5 * 1.5);
  // Measured over ten letters to even out rounding, and at least 1 because paintEvent divides by
  // it.
  charWidth_ = std::max(1.0, m.horizontalAdvance(QStringLiteral("MMMMMMMMMM")) / 10);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
}

QRgb CommandOutput::colorOf(const TarnColors& colors, const QString& line) {
  qsizetype i = 0;
  while (i < line.size() && line.at(i).isSpace()) ++i;
  // The space after ok is part of the test: an indented "ok 3 files" is a success, while "okay" is
  // not. The indent is skipped for this test only.
  if (QStringView(line).mid(i).startsWith(QLatin1String("ok "))) return colors.success();
  if (line.contains(QLatin1String("passed"))) return colors.text();
  return colors.muted();
}

QSize CommandOutput::sizeHint() const {
  const double h = 8 + lineHeight_ * double(lines_.size()) + 8;
  // With 8 pixels above and below, ten lines take 196 and none take 16. The cap is Qt's largest
  // widget size, applied before the cast so that a huge count cannot overflow int.
  return {0, int(std::min<double>(std::ceil(h), QWIDGETSIZE_MAX))};
}

void CommandOutput::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(colors_.dark() ? 0x33000000 : 0x0D000000));
  p.setPen(QPen(QColor::fromRgba(faintLine(colors_)), 1));
  p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
  if (lines_.isEmpty()) return;
  p.setFont(font_);
  const QRect area = event->rect();
  // Turns the area to repaint into line numbers. For pixels 100 to 199 the first is 92 / 18, so 5;
  // last is 191 / 18 rounded up plus one, so 12, and is itself not drawn. Clamping handles the
  // padding above the first line and areas past the final one.
  const qsizetype first = std::clamp<qsizetype>(qsizetype((area.top() - 8) / lineHeight_), 0, lines_.size());
  const qsizetype last =
      std::clamp<qsizetype>(qsizetype(std::ceil((area.bottom() - 8) / lineHeight_)) + 1, 0, lines_.size());
  // A line never needs more characters than fit across; a line of a megabyte costs its prefix.
  const qsizetype fits = qsizetype(width() / charWidth_) + 2;
  const QFontMetricsF m(font_);
  // Drawing at a point needs the baseline. The font's height is centred in the line: with a height
  // of 15 and an ascent of 12 the baseline lies 1.5 + 12 = 13.5 below the line's top.
  const double ascent = (lineHeight_ - m.height()) / 2 + m.ascent();
  for (qsizetype i = first; i < last; ++i) {
    const QString& line = lines_.at(i);
    p.setPen(QColor::fromRgba(colorOf(colors_, line)));
    // The cut comes first, so shownText has only the prefix to go through. A tab becomes four
    // spaces wherever it stands, not a jump to the next column stop.
    QString shown = shownText(line.left(fits));
    shown.replace(QLatin1Char('\t'), QLatin1String("    "));
    p.drawText(QPointF(12, 8 + double(i) * lineHeight_ + ascent), shown);
  }
  // The first line and the number of lines of this paint, 5 and 7 for the area in the example
  // above.
  painted_ = {first, last - first};
}

CommandCard::CommandCard(AppState& app, std::shared_ptr<AgentCommand> command, QWidget* parent)
    : Card(app.colors(), new QWidget, false, parent) {
  const TarnColors colors = app.colors();
  auto* column = new QVBoxLayout(child());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(child());
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 6, 6);
  row->setSpacing(8);
  row->addWidget(new TarnGlyph(cardGlyph("terminal", 0xEB8E), 14, colors.muted(), 1, header));
  line_ = new ElidedText(QStringLiteral("$ ") + (command ? command->command : QString()), mono(11.5, 600),
                         colors.text(), header);
  line_->setObjectName(QStringLiteral("commandLine"));
  row->addWidget(line_, 1);
  const std::optional<int> code = command ? command->exitCode : std::nullopt;
  // This asks whether there is a code, not whether it is 0. None, which also covers a missing
  // command, means the ring and no output. Once there is a code, command cannot be null, and the
  // use of command->output below relies on that.
  if (!code) {
    spinner_ = new CardRing(colors.accent(), 12, true, header);
    row->addWidget(spinner_);
  } else {
    statusColor_ = *code == 0 ? colors.success() : colors.error();
    row->addWidget(
        new TarnGlyph(*code == 0 ? kit_glyph::check() : kit_glyph::close(), 14, statusColor_, 1, header));
    status_ = cardText(*code == 0 ? QStringLiteral("Passed") : QStringLiteral("Exit ") + QString::number(*code),
                       ui(12, kExtraBold), statusColor_, false, header);
    row->addWidget(status_);
  }
  // The button may still be pressed after the state is gone, so the callback checks a weak
  // pointer.
  QPointer<AppState> model(&app);
  auto* show = new TarnIconButton({.icon = cardGlyph("open_in_new", 0xE89E),
                                   .tooltip = QStringLiteral("Show in terminal"),
                                   .onPressed =
                                       [model] {
                                         if (model) model->revealView(QStringLiteral("view:terminal"));
                                       },
                                   .color = colors.muted(),
                                   .size = 15,
                                   .colors = colors},
                                  header);
  show->setToolTip(QStringLiteral("Show in terminal"));
  row->addWidget(show);
  column->addWidget(header);
  if (code) {
    output_ = new CommandOutput(colors, command->output, child());
    column->addWidget(output_);
  }
}

// Empty while there is no exit code, since the label is made only with one.
QString CommandCard::statusText() const { return status_ ? status_->text() : QString(); }

// ---- permission card

QString PermissionCard::agentName(AppState& app, const AgentPermission& permission) {
  AgentEngine& engine = app.agents();
  // Looks for the session that holds this very object, compared by address and not by content. A
  // session without an agent, or a permission found in no session, falls back to the engine's
  // active agent.
  for (const auto& s : engine.sessions())
    for (const AgentItemPtr& item : s->items)
      if (item.get() == &permission) return s->agent ? s->agent->name : engine.active()->name;
  return engine.active()->name;
}

std::pair<char32_t, QString> PermissionCard::kindPhrase(const AgentPermission& permission) {
  // A missing kind becomes an empty string, matches none of the cases and reaches the last line,
  // where the permission's own title finishes the sentence.
  const QString kind = permission.kind.value_or(QString());
  if (kind == QLatin1String("execute")) return {0xEB8E, QStringLiteral("wants to run a command")};
  if (kind == QLatin1String("edit") || kind == QLatin1String("delete") || kind == QLatin1String("move"))
    return {0xE3C9, QStringLiteral("wants to change files")};
  if (kind == QLatin1String("fetch")) return {0xE80B, QStringLiteral("wants to go online")};
  if (kind == QLatin1String("read")) return {0xE873, QStringLiteral("wants to read")};
  return {0xE9E0, QStringLiteral("asks to: ") + permission.title};
}

QString PermissionCard::detail(AppState& app, const AgentPermission& permission) {
  // An absent kind compares unequal to the text, so it goes on to the diffs. Their paths are
  // listed one to a line; the title serves when there are none.
  if (permission.kind == QStringLiteral("execute")) return QStringLiteral("$ ") + permission.command;
  if (!permission.diffs.isEmpty()) {
    QStringList paths;
    AgentEngine& engine = app.agents();
    for (const ProposedDiff& d : permission.diffs) paths << engine.rel(d.path);
    return paths.join(QLatin1Char('\n'));
  }
  return permission.title;
}

PermissionCard::PermissionCard(AppState& app, std::shared_ptr<AgentPermission> permission, QWidget* parent)
    : Card(app.colors(), new QWidget, true, parent) {
  const TarnColors colors = app.colors();
  // An empty permission stands in for a missing one, so the code below needs no null checks. No
  // session holds it, so agentName gives the active agent's name.
  auto item = permission ? permission : std::make_shared<AgentPermission>();
  auto* column = new QVBoxLayout(child());
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);

  const auto [icon, phrase] = kindPhrase(*item);
  icon_ = icon;
  // The icon stands in the title's left margin, so the wrapped title tells the card its height.
  title_ = cardText(agentName(app, *item) + QLatin1Char(' ') + phrase, ui(13, kExtraBold), colors.text(), true,
                    child());
  title_->setObjectName(QStringLiteral("permissionTitle"));
  // The margin is the 15 pixel icon plus a gap of 8.
  title_->setContentsMargins(23, 0, 0, 0);
  auto* glyph = new TarnGlyph(glyphOf(icon), 15, colors.accent(), 1, title_);
  // Centres the icon on the first line, where it stays when the title wraps: a 19 pixel line and a
  // 15 pixel glyph give 2. A glyph taller than the line starts at 0.
  glyph->move(0, std::max(0, (int(std::ceil(QFontMetricsF(title_->font()).height())) - glyph->height()) / 2));
  column->addWidget(title_);

  auto* box = new BoxText(colors.dark() ? 0x33000000 : 0x0D000000, faintLine(colors), colors.controlRadius(8), child());
  // This label is not made by cardText, so the plain format and shownText have to be applied here
  // as well.
  box->setTextFormat(Qt::PlainText);
  box->setText(shownText(detail(app, *item)));
  box->setFont(mono(12, QFont::Normal));
  QPalette boxPalette = box->palette();
  boxPalette.setColor(QPalette::WindowText, QColor::fromRgba(colors.text()));
  box->setPalette(boxPalette);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail_ = box;
  detail_->setObjectName(QStringLiteral("permissionDetail"));
  column->addWidget(box);

  if (!item->reason.isEmpty()) {
    reason_ = cardText(item->reason, ui(12.5, QFont::Normal), colors.muted(), true, child());
    reason_->setObjectName(QStringLiteral("permissionReason"));
    column->addWidget(reason_);
  }

  // Tests that there is an answer, not that it was yes: a denial is set too. An answered card
  // shows the result and ends here, without any pills.
  if (item->allowed) {
    answer_ = cardText(*item->allowed ? QStringLiteral("Allowed") : QStringLiteral("Denied"), ui(12, kExtraBold),
                       colors.muted(), false, child());
    answer_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(answer_);
    return;
  }
  pills_ = new QWidget(child());
  auto* flow = new FlowLayout(pills_, 6, 6, Qt::AlignRight | Qt::AlignVCenter);
  QPointer<AppState> model(&app);
  // The item, not its address: the card may outlive the transcript entry it shows.
  auto answer = [model, item](PermissionAnswer a) {
    // Binds one answer into a callback of its own. The shared pointer it holds keeps the
    // permission alive, so item.get() is still valid at the click.
    return [model, item, a] {
      if (model) model->agents().answer(item.get(), a);
    };
  };
  flow->addWidget(new Pill(colors, QStringLiteral("Deny"), answer(PermissionAnswer::deny), false, true, pills_));
  flow->addWidget(new Pill(colors, QStringLiteral("Always allow"), answer(PermissionAnswer::allowAlways), false,
                           false, pills_));
  flow->addWidget(
      new Pill(colors, QStringLiteral("Allow once"), answer(PermissionAnswer::allowOnce), true, false, pills_));
  column->addWidget(pills_);
}

QString PermissionCard::titleText() const { return title_->text(); }

QString PermissionCard::detailText() const { return detail_->text(); }

QList<Pill*> PermissionCard::pills() const {
  QList<Pill*> out;
  if (!pills_) return out;
  // The cast relies on the constructor having given pills_ a FlowLayout. The pills come back in
  // the order they were added there: Deny, Always allow, Allow once.
  auto* flow = static_cast<FlowLayout*>(pills_->layout());
  for (int i = 0; i < flow->count(); ++i)
    if (auto* pill = qobject_cast<Pill*>(flow->itemAt(i)->widget())) out << pill;
  return out;
}
