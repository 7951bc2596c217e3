/*
 * Puts the application's theme on real widgets and compares its values, fonts, metrics and single
 * painted pixels with what the scheme calls for. Expected pixels are mostly made by painting the
 * same colours over each other, so translucent layers round as they do in the widgets. Tests that
 * switch the theme act on the one QApplication of the process and leave the night scheme behind
 * for whatever runs next. The last test also saves a picture of both schemes for looking at by
 * eye.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QWindow>
#include <QScreen>
#include <QSpinBox>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "core/clock.h"
#include "look/file_icons.h"
#include "look/press.h"
#include "look/theme.h"
#include "support/event_loop.h"

namespace {

// The prefix is added after upper-casing, so the result matches literals such as "0xFF0E1014"
// exactly; the padding to eight digits keeps a zero alpha visible.
std::string hex(QRgb c) { return "0x" + QStringLiteral("%1").arg(c, 8, 16, QLatin1Char('0')).toUpper().toStdString(); }

// The folder sits beside the test executable; mkpath also succeeds when it is there already, so
// repeated runs write over the same pictures.
QString galleryFolder() {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/theme-gallery");
  QDir().mkpath(dir);
  return dir;
}

void loadFontsOnce() {
  // The static runs the load once per process and remembers the outcome, so later tests fail on a
  // failed first load instead of trying again.
  static const bool loaded = loadApplicationFonts();
  ASSERT_TRUE(loaded);
}

// The icons of a row of names in one icon theme.
class IconStrip : public QWidget {
 public:
  IconStrip(std::shared_ptr<FileIconTheme> theme, QStringList names, QRgb fallback)
      : theme_(std::move(theme)), names_(std::move(names)), fallback_(fallback) {
    // Each icon takes 28 px, a gap of 4 and a box of 20 with 4 to spare, and the last 4 close the
    // row: three names make 88 px.
    setFixedSize(names_.size() * 28 + 4, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int i = 0; i < names_.size(); ++i) {
      const QString& n = names_.at(i);
      // A trailing slash marks a folder and is cut off before the lookup. Even positions pass true
      // and odd ones false, so "src/" and "lib/" at the head of a list ask for two different
      // folder states.
      const bool folder = n.endsWith(QLatin1Char('/'));
      const auto def = folder ? theme_->forFolder(n.chopped(1), i % 2 == 0) : theme_->forFile(n);
      // A name without an icon leaves its cell blank; the others stay in place because the
      // position comes from the index.
      if (def) paintFileIcon(p, QRectF(4 + i * 28, 4, 20, 20), *def, fallback_);
    }
  }

 private:
  std::shared_ptr<FileIconTheme> theme_;
  QStringList names_;
  QRgb fallback_;
};

std::shared_ptr<FileIconTheme> setiTheme(bool light) {
  const QString root = QStringLiteral(VELMORA_FIXTURES "/themes/seti/");
  // The root is captured by value, so the reader does not depend on this function's locals after
  // the return. A file that cannot be opened gives an empty result, not an empty text.
  auto reader = [root](const QString& path) -> std::optional<QString> {
    QFile f(root + path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    // Font files are binary and would not survive a conversion from UTF-8, so they travel through
    // the text result as a base64 data URI.
    if (path.endsWith(QLatin1String(".woff"))) {
      return QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(bytes.toBase64());
    }
    return QString::fromUtf8(bytes);
  };
  const QJsonObject json = QJsonDocument::fromJson(reader("icons/vs-seti-icon-theme.json")->toUtf8()).object();
  auto theme = FileIconTheme::fromVsCode(json, "icons", "vs-seti", "Seti", light, reader);
  // Looks at the text after the last dot only: "app.test.ts" gives "ts" and so typescript. A name
  // without a dot is looked up whole, so "LICENSE" finds nothing and has no language.
  theme->languageOf = [](const QString& name) -> std::optional<QString> {
    static const QHash<QString, QString> byExtension = {
        {"dart", "dart"}, {"py", "python"}, {"js", "javascript"}, {"ts", "typescript"}, {"sh", "shellscript"},
        {"json", "json"}, {"yaml", "yaml"}, {"html", "html"},   {"css", "css"},        {"md", "markdown"},
        {"sql", "sql"},   {"c", "c"}};
    const QString ext = name.section(QLatin1Char('.'), -1);
    if (auto it = byExtension.constFind(ext); it != byExtension.constEnd()) return *it;
    return std::nullopt;
  };
  // The fonts are loaded before the theme is handed out, so that a strip can draw its glyphs the
  // first time it paints.
  testing_support::run(loadIconFonts(theme));
  return theme;
}

// The minimal icon theme of VS Code: SVG files for files and folders.
std::shared_ptr<FileIconTheme> svgTheme(bool light) {
  const QString root = QStringLiteral(VELMORA_FIXTURES "/themes/minimal/");
  // SVG and JSON are both text, so this reader needs no special case for binary files.
  auto reader = [root](const QString& path) -> std::optional<QString> {
    QFile f(root + path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(f.readAll());
  };
  const QJsonObject json = QJsonDocument::fromJson(reader("fileicons/vs_minimal-icon-theme.json")->toUtf8()).object();
  return FileIconTheme::fromVsCode(json, "fileicons", "vs-minimal", "Minimal", light, reader);
}

// The page owns the widgets; the plain pointers mark the ones that a test presses or probes and
// are valid only as long as page lives.
struct Gallery {
  std::unique_ptr<QWidget> page;
  QPushButton* filled = nullptr;
  QPushButton* outlined = nullptr;
  QCheckBox* checked = nullptr;
  QSlider* rest = nullptr;
  QSlider* pressed = nullptr;
  QProgressBar* progress = nullptr;
  QListWidget* list = nullptr;
  QWidget* svgIcons = nullptr;
};

Gallery buildGallery(const TarnColors& colors) {
  Gallery g;
  g.page = std::make_unique<QWidget>();
  // Stays valid when the gallery is returned, since moving the unique_ptr does not move the widget
  // it points to.
  QWidget* page = g.page.get();
  // Without this the page would not fill itself with the window colour, which the pixel checks
  // take as their background.
  page->setAutoFillBackground(true);
  auto* grid = new QVBoxLayout(page);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setSpacing(12);

  auto* title = new QLabel(QStringLiteral("%1: buttons, inputs, sliders, lists, icons").arg(colors.label()));
  grid->addWidget(title);

  auto* buttons = new QHBoxLayout;
  g.filled = new QPushButton(QStringLiteral("Run"));
  setButtonKind(g.filled, TarnButtonKind::Filled);
  g.outlined = new QPushButton(QStringLiteral("Outlined"));
  setButtonKind(g.outlined, TarnButtonKind::Outlined);
  auto* text = new QPushButton(QStringLiteral("Text button"));
  setButtonKind(text, TarnButtonKind::Text);
  // Gets no kind on purpose and so shows what a plain push button looks like.
  auto* elevated = new QPushButton(QStringLiteral("Elevated"));
  auto* disabled = new QPushButton(QStringLiteral("Disabled"));
  disabled->setEnabled(false);
  auto* tool = new QToolButton;
  tool->setText(QStringLiteral("Tool"));
  tool->setAutoRaise(true);
  // The element type is spelled out because the list mixes push buttons with a tool button, from
  // which no common type is deduced. The widgets get their parent when the row joins the page's
  // layout.
  for (QWidget* w : std::initializer_list<QWidget*>{g.filled, g.outlined, text, elevated, disabled, tool}) buttons->addWidget(w);
  buttons->addStretch();
  grid->addLayout(buttons);

  auto* inputs = new QHBoxLayout;
  auto* edit = new QLineEdit(QStringLiteral("Some text"));
  auto* hint = new QLineEdit;
  hint->setPlaceholderText(QStringLiteral("Search files"));
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("Tesselo Night"), QStringLiteral("Tesselo Day")});
  inputs->addWidget(edit);
  inputs->addWidget(hint);
  inputs->addWidget(combo);
  grid->addLayout(inputs);

  auto* boxes = new QHBoxLayout;
  g.checked = new QCheckBox(QStringLiteral("Checked"));
  g.checked->setChecked(true);
  auto* unchecked = new QCheckBox(QStringLiteral("Unchecked"));
  auto* radioOn = new QRadioButton(QStringLiteral("Selected"));
  radioOn->setChecked(true);
  auto* radioOff = new QRadioButton(QStringLiteral("Other"));
  for (QWidget* w : std::initializer_list<QWidget*>{g.checked, unchecked, radioOn, radioOff}) boxes->addWidget(w);
  boxes->addStretch();
  grid->addLayout(boxes);

  auto* sliders = new QHBoxLayout;
  g.rest = new QSlider(Qt::Horizontal);
  g.pressed = new QSlider(Qt::Horizontal);
  // Both sliders have the same range, value and width, so the handle rectangle worked out for one
  // also holds for the other, and any difference between them comes from the press.
  for (QSlider* s : {g.rest, g.pressed}) {
    s->setRange(0, 100);
    s->setValue(40);
    s->setFixedWidth(200);
    sliders->addWidget(s);
  }
  g.progress = new QProgressBar;
  g.progress->setRange(0, 100);
  g.progress->setValue(60);
  g.progress->setFixedWidth(160);
  sliders->addWidget(g.progress);
  sliders->addStretch();
  grid->addLayout(sliders);

  auto* lower = new QHBoxLayout;
  g.list = new QListWidget;
  for (const char* item : {"main.dart", "README.md", "package.json", "src", "tests"}) g.list->addItem(QString::fromLatin1(item));
  // Row 1 is the selected one that the pixel checks probe; row 2 serves as the plain row beside
  // it.
  g.list->setCurrentRow(1);
  g.list->setFixedSize(200, 120);
  lower->addWidget(g.list);
  auto* scroll = new QScrollArea;
  auto* tall = new QLabel(QStringLiteral("A long view\nwith scroll bars\n\n\n\n\n\n\n\n\nend"));
  // Larger than the 220 by 120 view in both directions, so that both scroll bars appear.
  tall->setMinimumSize(400, 300);
  scroll->setWidget(tall);
  scroll->setFixedSize(220, 120);
  lower->addWidget(scroll);
  lower->addStretch();
  grid->addLayout(lower);

  // Besides common extensions the list has a dot file, a name without an extension, a double
  // extension and an unknown one, so the fallbacks of the icon themes are drawn as well.
  const QStringList names = {"src/", "lib/", "main.dart", "app.py", "index.js", "app.ts", "run.sh", "data.json", "a.yaml",
                             "page.html", "site.css", "README.md", "notes.txt", "logo.png", "x.zip", "yarn.lock",
                             ".gitignore", "LICENSE", "app.test.ts", "db.sql", "main.c", "x.zorblet"};
  grid->addWidget(new IconStrip(FileIconTheme::velmora(colors.dark()), names, colors.subtext()));
  // These two loaders take a light flag, the opposite of dark(), while the velmora theme above
  // takes the dark one.
  grid->addWidget(new IconStrip(setiTheme(!colors.dark()), names, colors.subtext()));
  g.svgIcons = new IconStrip(svgTheme(!colors.dark()), {"src/", "lib/", "a.txt"}, colors.subtext());
  grid->addWidget(g.svgIcons);
  page->resize(720, 520);
  return g;
}

// What a user sees of a top-level popup: its pixels inside its window mask.
QImage masked(QWidget* w) {
  // The format needs an alpha channel, because pixels outside the mask are cleared to 0 and
  // callers test the corners for alpha 0.
  QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRegion mask = w->mask();
  // An empty region means that the widget has no mask, not that nothing of it shows.
  if (mask.isEmpty()) return image;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!mask.contains(QPoint(x, y))) image.setPixel(x, y, 0);
    }
  }
  return image;
}

QImage grabTooltip(const QString& text) {
  QToolTip::showText(QPoint(200, 200), text);
  QWidget* tip = nullptr;
  // Qt's tooltip label is a private class, so it is found by its class name among the top-level
  // widgets, and only once it is visible.
  testing_support::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    return tip != nullptr;
  });
  // The wait ran out: the null image tells the caller, which has to test for it before reading
  // pixels.
  if (!tip) return {};
  QImage image = masked(tip);
  QToolTip::hideText();
  return image;
}

QImage grabMenu() {
  QMenu menu;
  menu.addAction(QStringLiteral("Open file"));
  QAction* hovered = menu.addAction(QStringLiteral("Reveal in file manager"));
  menu.addSeparator();
  QAction* off = menu.addAction(QStringLiteral("Disabled entry"));
  off->setEnabled(false);
  // popup returns at once, where exec would block until the menu closed. Setting the active action
  // then makes the picture include a highlighted entry.
  menu.popup(QPoint(100, 100));
  menu.setActiveAction(hovered);
  QCoreApplication::processEvents();
  QImage image = masked(&menu);
  menu.hide();
  return image;
}

// What `layers` painted one over the other in order look like, as one opaque pixel.
QRgb over(std::initializer_list<QRgb> layers) {
  // Uses the painter itself instead of blending by hand, so rounding matches real painting.
  // Night's selected fill 0x338FA9CF over 0xFF0E1014 gives a red of about 0.2 * 143 + 0.8 * 14 =
  // 40. The first layer has to be opaque for the result to be opaque.
  QImage px(1, 1, QImage::Format_ARGB32);
  px.fill(Qt::transparent);
  QPainter p(&px);
  for (QRgb c : layers) p.fillRect(0, 0, 1, 1, QColor::fromRgba(c));
  p.end();
  return px.pixel(0, 0);
}

// The largest difference in one channel, not the sum: colours that are off by 2 in all four
// channels are at distance 2.
int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// A page in the scheme's window colour holding one widget at (10, 10).
struct Holder {
  QWidget page;
  explicit Holder(QWidget* child, QSize size) {
    page.setAutoFillBackground(true);
    page.resize(size + QSize(20, 20));
    // Makes the page the owner of the child. The geometry is set afterwards because setParent
    // moves a widget back to its parent's origin.
    child->setParent(&page);
    child->setGeometry(QRect(QPoint(10, 10), size));
  }
  // The point is relative to the child, hence the added margin. The page is painted afresh for
  // each call, so a probe sees the current state.
  QRgb at(QPoint p) { return page.grab().toImage().pixel(p + QPoint(10, 10)); }
};

QImage compose(const QImage& page, const QImage& menu, const QImage& tip, QRgb background) {
  // The extra 24 px are a gap of 8 above the popups and 16 below the taller one. A null popup
  // image has size 0 and adds nothing.
  QImage out(page.width(), page.height() + std::max(menu.height(), tip.height()) + 24, QImage::Format_ARGB32);
  out.fill(QColor::fromRgba(background));
  QPainter p(&out);
  p.drawImage(0, 0, page);
  p.drawImage(16, page.height() + 8, menu);
  p.drawImage(32 + menu.width(), page.height() + 8, tip);
  return out;
}

class ThemeGallery : public ::testing::Test {
 protected:
  void SetUp() override { loadFontsOnce(); }
};

TEST_F(ThemeGallery, FontsResolveToTheBundledFamilies) {
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("NunitoSans"))).family(), reportedFontFamily("NunitoSans"));
  EXPECT_EQ(reportedFontFamily("NunitoSans"), "Nunito Sans");
  // Each weight must come from its own bundled cut; if one failed to load, another style name
  // would be reported.
  for (auto [weight, style] : {std::pair{QFont::Normal, "Regular"}, std::pair{QFont::DemiBold, "SemiBold"},
                               std::pair{QFont::Bold, "Bold"}, std::pair{QFont::ExtraBold, "ExtraBold"}}) {
    QFont f(QStringLiteral("NunitoSans"));
    f.setWeight(weight);
    EXPECT_EQ(QFontInfo(f).styleName(), style);
  }
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("JetBrainsMono"))).family(), "JetBrains Mono");
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Material Icons Outlined"))).family(), "Material Icons Outlined");
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Material Icons Round"))).family(), "Material Icons Round");
}

TEST_F(ThemeGallery, ThemeValues) {
  EXPECT_EQ(hex(nightScheme().toThemeData().pageBackground), "0xFF0E1014");
  EXPECT_EQ(hex(dayScheme().toThemeData().pageBackground), "0xFFF4F5F7");
  // With glass off the page takes 0xFF14161A, the same value as the opaque sidebar, instead of
  // 0xFF0E1014.
  const TarnColors opaque = nightScheme().customised(std::nullopt, false, 1, 1, 1);
  EXPECT_EQ(hex(opaque.toThemeData().pageBackground), "0xFF14161A");

  // Roundness 0 squares what goes through radius(), even with an explicit base of 12; tooltips,
  // snack bars, menus and dialogs keep fixed corners.
  const TarnThemeData square = nightScheme().customised(std::nullopt, true, 1, 1, 0).toThemeData();
  EXPECT_EQ(square.radius(), 0);
  EXPECT_EQ(square.radius(12), 0);
  EXPECT_EQ(square.tooltipRadius, 8);
  EXPECT_EQ(square.snackBarRadius, 14);
  EXPECT_EQ(square.menuRadius, 14);
  EXPECT_EQ(square.dialogRadius, 22);

  using S = QStyle::StateFlag;
  const QStyle::State on = S::State_Enabled | S::State_On;
  const QStyle::State off = S::State_Enabled | S::State_Off;
  // Disabled is the absence of State_Enabled; there is no flag of its own for it.
  const QStyle::State onDisabled = S::State_On;
  // Sets both flags so that a row can prove the order: hover wins with 0x0FE7E9EC, and the focus
  // colour 0x248FA9CF shows only without hover.
  const QStyle::State hoverFocus = S::State_Enabled | S::State_MouseOver | S::State_HasFocus;
  const TarnThemeData n = nightScheme().toThemeData();
  const TarnThemeData d = dayScheme().toThemeData();
  struct Row {
    const char* rule;
    QRgb got, want;
  };
  // Many values are the accent at another alpha. The switch track, for one, is 8FA9CF at 0xBF (75
  // %) when on and at 0x4D (30 %) when disabled.
  const Row rows[] = {
      {"switch thumb, disabled", n.switchThumb(onDisabled), 0x66868C95},
      {"switch thumb, on", n.switchThumb(on), 0xFFF4F6F8},
      {"switch thumb, off", n.switchThumb(off), 0xFFAEB3BB},
      {"switch thumb, off, day", d.switchThumb(off), 0xFFFFFFFF},
      {"switch track, on disabled", n.switchTrack(onDisabled), 0x4D8FA9CF},
      {"switch track, on", n.switchTrack(on), 0xBF8FA9CF},
      {"switch track, on, day", d.switchTrack(on), 0xE64F6E9A},
      {"switch track, off, day", d.switchTrack(off), 0x241E2227},
      {"segment, selected", n.segmentBackground(on), 0x4D8FA9CF},
      {"segment, other, day", d.segmentBackground(off), 0x0F1E2227},
      {"chip border, selected", n.chipBorder(on), 0x8C8FA9CF},
      {"check box fill, off", n.checkBoxFill(off), 0x00000000},
      {"radio fill, off", n.radioFill(off), 0xFF868C95},
      {"overlay, hovered before focused", n.buttonOverlay(hoverFocus).value_or(0), 0x0FE7E9EC},
      {"overlay, focused", n.buttonOverlay(S::State_Enabled | S::State_HasFocus).value_or(0), 0x248FA9CF},
  };
  for (const Row& r : rows) EXPECT_EQ(hex(r.got), hex(r.want)) << r.rule;
  // Neither hovered nor focused gives no overlay at all, which is not the same as a transparent
  // one. Likewise a ticked box has no side, while an empty one has a border.
  EXPECT_FALSE(n.buttonOverlay(off));
  EXPECT_FALSE(n.checkBoxSide(on));
  EXPECT_EQ(n.checkBoxSide(off), nightScheme().muted());
}

TEST_F(ThemeGallery, ApplyingTheSameSchemeAgainDoesNothing) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The result is ignored because it depends on the theme an earlier test left; this call only
  // fixes the starting point.
  applyTheme(*app, nightScheme().toThemeData());
  EXPECT_FALSE(applyTheme(*app, nightScheme().toThemeData()));
  // A scheme rebuilt from the same values counts as the same, so the comparison goes by value and
  // not by object.
  EXPECT_FALSE(applyTheme(*app, TarnColors(nightScheme().values()).toThemeData()));
  EXPECT_TRUE(applyTheme(*app, dayScheme().toThemeData()));
  EXPECT_EQ(TarnColors::of(nullptr), dayScheme());
  EXPECT_TRUE(applyTheme(*app, nightScheme().toThemeData()));

  // No style sheet anywhere: widgets get the theme's style itself, and the palettes of
  // their class follow a change of scheme.
  EXPECT_TRUE(app->styleSheet().isEmpty());
  QWidget host;
  auto* field = new QLineEdit(&host);
  field->ensurePolished();  // a widget takes the palette of its class once polished
  EXPECT_TRUE(qobject_cast<TarnStyle*>(field->style()));
  EXPECT_EQ(hex(field->palette().color(QPalette::Base).rgba()),
            hex(nightScheme().toThemeData().textFieldFill));
  applyTheme(*app, dayScheme().toThemeData());
  // The field was polished under the night scheme, so this shows that an existing widget follows
  // the change and not just a new one.
  EXPECT_EQ(hex(field->palette().color(QPalette::Base).rgba()), hex(dayScheme().toThemeData().textFieldFill));
  auto* list = new QListWidget(&host);
  list->ensurePolished();
  EXPECT_EQ(hex(list->palette().color(QPalette::Highlight).rgba()), hex(dayScheme().selectedFill()));
  applyTheme(*app, nightScheme().toThemeData());
}

// A step of the corners, the glass tint or the glow changes nothing the palettes or the fonts
// hold: the style takes the scheme in place, and no widget is polished or re-paletted again.
// Anything else installs a style for the new scheme.
TEST_F(ThemeGallery, ASliderStepKeepsTheStyle) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Fixes all three strengths at 1, so that each step below really differs from the start whatever
  // the built-in values are.
  const TarnColors start = nightScheme().copyWith({.frost = 1.0, .glow = 1.0, .roundness = 1.0});
  struct Row {
    const char* what;
    TarnColors colors;
    bool sameStyle;
  } rows[] = {
      {"a tint step", start.copyWith({.frost = 0.7}), true},
      {"a glow step", start.copyWith({.glow = 1.6}), true},
      {"both", start.copyWith({.frost = 1.3, .glow = 0.2}), true},
      {"a roundness step", start.copyWith({.roundness = 1.4}), true},
      {"another accent", start.copyWith({.accent = 0xFF9CC5A5}), false},
      {"the day scheme", dayScheme(), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Goes back to the start for each row; otherwise a row would be measured against the scheme of
    // the row before.
    applyTheme(*app, start.toThemeData());
    QWidget host;
    auto* field = new QLineEdit(&host);
    // Polishing sends change events of its own, so it has to happen before the counter is
    // installed.
    field->ensurePolished();
    // Counts the events a widget gets when its style, palette or font is replaced. It returns
    // false, so the field still handles them.
    struct Changes : QObject {
      int n = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        n += e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange || e->type() == QEvent::FontChange;
        return false;
      }
    } changes;
    field->installEventFilter(&changes);
    const QStyle* before = QApplication::style();
    EXPECT_TRUE(applyTheme(*app, r.colors.toThemeData()));
    // Compares addresses: the same object must still be installed after a step, and a different
    // one after a change of accent or scheme.
    EXPECT_EQ(QApplication::style() == before, r.sameStyle);
    EXPECT_EQ(changes.n == 0, r.sameStyle);
    EXPECT_EQ(TarnColors::of(nullptr), r.colors) << "the scheme views read back";
    auto* style = qobject_cast<TarnStyle*>(QApplication::style());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->theme().colors(), r.colors);
    // The in-place path has to remember what it applied as well, or the same step would be taken
    // again.
    EXPECT_FALSE(applyTheme(*app, r.colors.toThemeData())) << "applied already";
  }
  applyTheme(*app, nightScheme().toThemeData());
}

// A roundness step re-themes the style in place: what the style rounds shows the new corners
// on the screen without a paint of the whole window, as a fresh paint at that roundness does.
TEST_F(ThemeGallery, ARoundnessStepRepaintsWhatTheStyleRounds) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Starts at 0.3 so that both roundness values of the loop differ visibly from the first picture.
  const TarnColors start = nightScheme().copyWith({.roundness = 0.3});
  applyTheme(*app, start.toThemeData());
  QWidget window;
  window.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&window);
  grid->addWidget(new QLineEdit("field"), 0, 0);
  auto* combo = new QComboBox;
  combo->addItems({"one", "two"});
  grid->addWidget(combo, 0, 1);
  grid->addWidget(new QSpinBox, 1, 0);
  auto* check = new QCheckBox("check");
  check->setChecked(true);
  grid->addWidget(check, 1, 1);
  auto* tool = new QToolButton;
  tool->setText("tool");
  tool->setAutoRaise(false);
  grid->addWidget(tool, 2, 0);
  auto* list = new QListWidget;
  list->addItems({"a", "b", "c"});
  list->setCurrentRow(1);
  grid->addWidget(list, 2, 1);
  window.resize(420, 300);
  window.show();
  // The screen holds nothing of the window until it is exposed, so an earlier grab would compare
  // the wrong pixels.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  // Delivers pending repaints and then reads the screen itself. Unlike a grab of the widget this
  // paints nothing, so it shows only what was really updated. RGB32 leaves alpha out of the
  // comparison.
  auto onScreen = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage before = onScreen();
  for (double roundness : {1.0, 2.0}) {
    SCOPED_TRACE(roundness);
    applyTheme(*app, start.copyWith({.roundness = roundness}).toThemeData());
    const QImage shown = onScreen();
    EXPECT_NE(shown, before) << "the corners moved";
    // The grab paints everything anew at the current roundness. A widget that was not told to
    // repaint would still show its old corners on the screen, and the two pictures would differ.
    EXPECT_EQ(shown, window.grab().toImage().convertToFormat(QImage::Format_RGB32));
  }
  applyTheme(*app, nightScheme().toThemeData());
}

// A line edit's box: the fill inside a 1-px outline whose corners follow the scheme's
// roundness; the accent outlines the focused field, and a frameless one draws no box.
TEST_F(ThemeGallery, TextFieldBox) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const TarnColors square = nightScheme().customised(std::nullopt, true, 1, 1, 0);
  struct Row {
    const char* name;
    const TarnColors* scheme;
    bool focused, frame, roundCorner;
  };
  const Row rows[] = {
      {"night", &nightScheme(), false, true, true},
      {"day, focused", &dayScheme(), true, true, true},
      {"square", &square, false, true, false},
      {"frameless", &nightScheme(), false, false, false},
  };
  for (const Row& r : rows) {
    const TarnThemeData theme = r.scheme->toThemeData();
    applyTheme(*app, theme);
    auto* field = new QLineEdit;
    field->setFrame(r.frame);
    Holder holder(field, QSize(200, 34));
    holder.page.show();
    if (r.focused) {
      holder.page.activateWindow();
      // A field gets keyboard focus only in the active window, so setting focus before this would
      // leave the outline unfocused.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&holder.page, testing_support::kEndStateMs)) << r.name;
      field->setFocus();
      ASSERT_TRUE(field->hasFocus()) << r.name;
    }
    const QRgb page = theme.pageBackground;
    const QRgb outline = r.focused ? withAlpha(r.scheme->accent(), 0.7) : r.scheme->line();
    // Layers go from the back to the front. Night's line has an alpha of only 0x14, so the fill
    // and the page both show through the outline. Without a frame all probes expect the bare page.
    const QRgb edge = r.frame ? over({page, theme.textFieldFill, outline}) : page;
    const QRgb inside = r.frame ? over({page, theme.textFieldFill}) : page;
    // Probes the middle of the top edge, the middle of the left edge and the centre; the corner
    // follows separately, since it alone depends on the roundness.
    EXPECT_EQ(hex(holder.at({100, 0})), hex(edge)) << r.name;
    EXPECT_EQ(hex(holder.at({0, 17})), hex(edge)) << r.name;
    EXPECT_EQ(hex(holder.at({100, 17})), hex(inside)) << r.name;
    if (r.roundCorner) {
      // A rounded corner leaves its outermost pixel outside the box, so the page shows there.
      EXPECT_EQ(hex(holder.at({0, 0})), hex(page)) << r.name;
    } else {
      EXPECT_LE(distance(holder.at({0, 0}), edge), 2) << r.name;  // antialiasing rounds it
    }
    // The text starts inside the border and the padding (10 px), or at once without a frame.
    field->setText(QStringLiteral("MMMM"));
    const QImage shot = holder.page.grab().toImage();
    int ink = -1;
    // Scans columns from the left, starting 2 px inside the field and so past the outline, over
    // rows across its middle. The first pixel that differs from the fill is the left edge of the
    // first letter; subtracting 10 turns it into the field's own coordinates.
    for (int x = 12; x < 60 && ink < 0; ++x) {
      for (int y = 22; y < 33 && ink < 0; ++y) {
        if (shot.pixel(x, y) != inside) ink = x - 10;
      }
    }
    if (r.frame) {
      EXPECT_GE(ink, 11) << r.name;
      EXPECT_LE(ink, 15) << r.name;
    } else {
      EXPECT_LE(ink, 4) << r.name;
    }
  }
  applyTheme(*app, nightScheme().toThemeData());
}

// Scroll bars: 8 px thick, no arrows, only the rounded handle drawn, at least 24 px long;
// a click beside the handle moves by a page.
TEST_F(ThemeGallery, ScrollBarHandle) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const TarnThemeData theme = nightScheme().toThemeData();
  applyTheme(*app, theme);
  struct Row {
    const char* name;
    Qt::Orientation orientation;
    int maximum, pageStep, value;
    int start, length;  // of the handle along the 200-px bar
  };
  // The handle takes its share of the 200 px: 200 * pageStep / (maximum + pageStep), so 100 of 200
  // gives 100. For 10 of 10010 that would be under 1 px, so the minimum of 24 applies and the
  // handle ends at 200 from a start of 176. Half way, the start is 50 % of the free 100 px.
  const Row rows[] = {
      {"half the content in view", Qt::Vertical, 100, 100, 0, 0, 100},
      {"scrolled to the end", Qt::Vertical, 100, 100, 100, 100, 100},
      {"long content, shortest handle", Qt::Vertical, 10000, 10, 10000, 176, 24},
      {"nothing to scroll", Qt::Vertical, 0, 10, 0, 0, 200},
      {"horizontal, half way", Qt::Horizontal, 100, 100, 50, 50, 100},
  };
  for (const Row& r : rows) {
    auto* bar = new QScrollBar(r.orientation);
    bar->setRange(0, r.maximum);
    bar->setPageStep(r.pageStep);
    bar->setValue(r.value);
    const bool vertical = r.orientation == Qt::Vertical;
    EXPECT_EQ(vertical ? bar->sizeHint().width() : bar->sizeHint().height(), 8) << r.name;
    Holder holder(bar, vertical ? QSize(8, 200) : QSize(200, 8));
    holder.page.show();

    // Filled by hand because the bar's own initStyleOption is protected. The fields must agree
    // with the values set on the bar above, or the rectangle would describe another handle.
    QStyleOptionSlider so;
    so.initFrom(bar);
    so.orientation = r.orientation;
    so.minimum = 0;
    so.maximum = r.maximum;
    so.pageStep = r.pageStep;
    so.sliderPosition = so.sliderValue = r.value;
    so.upsideDown = false;
    QStyle* style = bar->style();
    const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &so, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(vertical ? handle.top() : handle.left(), r.start) << r.name;
    EXPECT_EQ(vertical ? handle.height() : handle.width(), r.length) << r.name;
    for (auto line : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
      EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &so, line, bar).isEmpty()) << r.name;
    }

    auto along = [&](int at) { return vertical ? QPoint(4, at) : QPoint(at, 4); };
    const int middle = r.start + r.length / 2;
    EXPECT_EQ(hex(holder.at(along(middle))), hex(over({theme.pageBackground, theme.scrollBarThumb})))
        << r.name;
    // Probes the empty track only where there is some; with the handle at 0 the point would fall
    // on the handle itself.
    if (r.start > 2) {
      EXPECT_EQ(hex(holder.at(along(r.start / 2))), hex(theme.pageBackground)) << r.name;
    }
    if (r.start + r.length < 198) {
      EXPECT_EQ(hex(holder.at(along((r.start + r.length + 200) / 2))), hex(theme.pageBackground)) << r.name;
      // The point lies halfway between the end of the handle and the end of the bar, at 150 for
      // the first row. The value grows by one page and stops at the maximum: 50 + 100 ends at 100.
      QTest::mouseClick(bar, Qt::LeftButton, {}, along((r.start + r.length + 200) / 2));
      EXPECT_EQ(bar->value(), std::min(r.maximum, r.value + r.pageStep)) << r.name;
    }
  }
}

TEST_F(ThemeGallery, ThumbRadius) {
  EXPECT_EQ(RimmedThumbShape::preferredSize(), QSize(16, 16));
  const QRgb thumb = 0xFFF4F6F8;
  struct Row {
    double activation;
    int radius;
  };
  // The radius grows by one pixel from rest to full activation.
  for (const Row& r : {Row{0, 8}, Row{1, 9}}) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is read.
      QPainter p(&image);
      RimmedThumbShape::paint(p, QPointF(20, 20), r.activation, thumb);
    }
    // Pixel 20 + k covers the distances k .. k + 1 from the centre.
    EXPECT_EQ(hex(image.pixel(20 + r.radius - 3, 20)), hex(thumb)) << r.radius;
    // The last pixel within the radius: nearly opaque but darker than the thumb. Three pixels in,
    // the check above expects the plain colour.
    const QRgb rim = image.pixel(20 + r.radius - 1, 20);
    EXPECT_GE(qAlpha(rim), 240) << r.radius;
    EXPECT_LT(qGreen(rim), qGreen(thumb)) << r.radius;  // darkened by the rim
    EXPECT_LT(qAlpha(image.pixel(20 + r.radius, 20)), 128) << r.radius;  // only shadow beyond
    // Six pixels beyond the radius even the shadow has ended.
    EXPECT_EQ(qAlpha(image.pixel(20 - r.radius - 6, 20)), 0) << r.radius;
  }
}

// Renders the gallery for both schemes into the build folder and probes the fills.
TEST_F(ThemeGallery, RendersBothSchemes) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // With a manual clock the press effect moves only when told to, so the picture does not depend
  // on how fast the test runs.
  ManualClock clock;
  clock.install();
  for (const TarnColors* colors : {&nightScheme(), &dayScheme()}) {
    const TarnThemeData theme = colors->toThemeData();
    applyTheme(*app, theme);
    Gallery g = buildGallery(*colors);
    g.page->show();
    // Lets the first show, layout and paint happen before positions are read from the widgets.
    QCoreApplication::processEvents();

    // Hold the pressed slider's thumb and press the outlined button.
    QStyleOptionSlider so;
    // Built by hand with the slider's real range and value, since the style works out the handle's
    // place from this option and not from the widget.
    so.initFrom(g.pressed);
    so.orientation = Qt::Horizontal;
    so.minimum = 0;
    so.maximum = 100;
    so.sliderPosition = so.sliderValue = 40;
    so.subControls = QStyle::SC_All;
    const QRect handle = g.pressed->style()->subControlRect(QStyle::CC_Slider, &so, QStyle::SC_SliderHandle, g.pressed);
    // Pressing on the handle itself grabs it; a press beside it would move the slider instead, and
    // the isSliderDown check would stop the test.
    QTest::mousePress(g.pressed, Qt::LeftButton, {}, handle.center());
    ASSERT_TRUE(g.pressed->isSliderDown());
    QTest::mousePress(g.outlined, Qt::LeftButton, {}, QPoint(10, g.outlined->height() / 2));
    // Takes the button's press effect to its full strength, and the tick makes the layer notice.
    // Without them the effect would be at its start, where it paints nothing.
    clock.advance(TarnPress::kInMs);
    PressLayer::of(g.outlined)->tick();

    // One grab with both presses held serves the probes of the page below, so they all describe
    // the same moment.
    const QImage page = g.page->grab().toImage();
    const QImage menu = grabMenu();
    const QImage tip = grabTooltip(QStringLiteral("Open the command palette"));
    const QString name = colors->dark() ? QStringLiteral("night") : QStringLiteral("day");
    const QImage all = compose(page, menu, tip, theme.pageBackground);
    ASSERT_TRUE(all.save(galleryFolder() + QStringLiteral("/gallery-%1.png").arg(name)));

    auto at = [&](QWidget* w, QPoint p) { return page.pixel(w->mapTo(g.page.get(), p)); };
    EXPECT_EQ(hex(page.pixel(2, 2)), hex(theme.pageBackground)) << name.toStdString();
    // Half the height plus 2 lies just past the largest possible rounding of the left end, and 4
    // px down is above the label. The fill is the same in both schemes.
    EXPECT_EQ(hex(at(g.filled, QPoint(g.filled->height() / 2 + 2, 4))), hex(0xFFE0907E)) << name.toStdString();
    QStyleOptionButton bo;
    bo.initFrom(g.checked);
    const QPoint box = g.checked->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &bo, g.checked).topLeft();
    EXPECT_EQ(hex(at(g.checked, box + QPoint(4, 3))), hex(colors->accent())) << name.toStdString();
    // At 60 of 100 the left end of the bar lies in the filled part.
    EXPECT_EQ(hex(at(g.progress, QPoint(4, g.progress->height() / 2))), hex(colors->accent())) << name.toStdString();

    // Slider thumbs: radius 8 at rest, 9 while held; the active track is the accent.
    for (auto [slider, radius] : {std::pair{g.rest, 8}, std::pair{g.pressed, 9}}) {
      const QPoint c = slider->mapTo(g.page.get(), handle.topLeft() + QPoint(8, 8));
      EXPECT_EQ(hex(page.pixel(c + QPoint(radius - 3, 0))), hex(theme.sliderThumb)) << radius;
      EXPECT_NE(hex(page.pixel(c + QPoint(radius - 1, 0))), hex(theme.sliderThumb)) << radius;
      EXPECT_EQ(hex(page.pixel(c - QPoint(radius + 6, 0))), hex(colors->accent())) << radius;
    }
    // Item views are transparent; the selected row fills with the selected colour.
    const QRect selectedRow = g.list->visualItemRect(g.list->item(1));
    const QRect otherRow = g.list->visualItemRect(g.list->item(2));
    // Item rectangles are in the viewport's coordinates, not the list's, so points are mapped from
    // there.
    auto inList = [&](QPoint p) { return at(g.list->viewport(), p); };
    // Probes 8 px from the right end, past the short names and away from the ends of the fill. The
    // fill is translucent, so the page has to be blended in.
    EXPECT_EQ(hex(inList({selectedRow.right() - 8, selectedRow.center().y()})),
              hex(over({theme.pageBackground, colors->selectedFill()})))
        << name.toStdString();
    EXPECT_EQ(hex(inList({otherRow.right() - 8, otherRow.center().y()})), hex(theme.pageBackground))
        << name.toStdString();
    // SVG icons draw: some ink in the first (folder) icon's box.
    int svgInk = 0;
    // Covers the 20 by 20 box of the strip's first cell. More than 20 of its 400 pixels must
    // differ from the page, so a few stray ones are not enough.
    for (int y = 4; y < 24; ++y) {
      for (int x = 4; x < 24; ++x) svgInk += at(g.svgIcons, QPoint(x, y)) != theme.pageBackground;
    }
    EXPECT_GT(svgInk, 20) << name.toStdString();
    // A pressed outlined button shows the press colour over the page.
    const QRgb pressedFill = at(g.outlined, QPoint(g.outlined->height() / 2 + 2, 4));
    EXPECT_NE(hex(pressedFill), hex(theme.pageBackground));

    if (!menu.isNull()) {
      EXPECT_EQ(hex(menu.pixel(menu.width() - 4, menu.height() / 2 + 10)), hex(colors->surface())) << name.toStdString();
    }
    // Reading a pixel of a null image is invalid, so a tooltip that never appeared stops the test
    // here.
    ASSERT_FALSE(tip.isNull());
    // Rounded popups: the corner pixels are outside the window.
    EXPECT_EQ(qAlpha(tip.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(menu.pixel(1, 1)), 0);
    // Two pixels from the top is inside the box but above the text.
    EXPECT_EQ(hex(tip.pixel(tip.width() / 2, 2)), hex(theme.tooltipBox)) << name.toStdString();

    // Both buttons are let go before the gallery is destroyed, so that no held press is carried
    // into the next scheme's round.
    QTest::mouseRelease(g.pressed, Qt::LeftButton, {}, handle.center());
    QTest::mouseRelease(g.outlined, Qt::LeftButton, {}, QPoint(10, 10));
  }
  applyTheme(*app, nightScheme().toThemeData());
}

}  // namespace
