#include "ui/docks/explorer_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/explorer_tree.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}
MaterialGlyph newFileGlyph() { return glyph("note_add", 0xE89C); }
MaterialGlyph newFolderGlyph() { return glyph("create_new_folder", 0xE2CC); }
MaterialGlyph openFolderGlyph() { return glyph("folder_open", 0xE2C8); }
MaterialGlyph newWindowGlyph() { return glyph("open_in_new", 0xE89E); }
MaterialGlyph refreshGlyph() { return glyph("refresh", 0xE5D5); }

// A button that is only its label, in the accent colour.
class TextButton : public KitPressable {
 public:
  TextButton(QString label, const TarnColors& colors, std::function<void()> onPressed,
             QWidget* parent = nullptr)
      : KitPressable(parent), label_(std::move(label)), colors_(colors), onPressed_(std::move(onPressed)) {
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
  }
  bool acts() const override { return bool(onPressed_); }
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(label_) + 24, 34}; }
  QFont font() const { return kitdraw::uiFont(12.5, QFont::Bold); }

 protected:
  void activate() override {
    if (onPressed_) onPressed_();
  }
  QPainterPath inkShape() const override {
    return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(10)));
  }
  QRgb inkColor() const override { return colors_.accent(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintInk(p);
    p.setFont(font());
    p.setPen(QColor::fromRgba(colors_.accent()));
    p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(label_, Qt::ElideRight, width() - 8));
  }

 private:
  QString label_;
  TarnColors colors_;
  std::function<void()> onPressed_;
};

// The scratch workspace leaves its failures to the caller: here they become a notice.
QCoro::Task<void> openScratch(AppState& app) {
  QPointer<AppState> guard(&app);
  try {
    QCoro::Task<void> opening = app.openBrowserWorkspace();
    co_await std::move(opening);
  } catch (const std::exception& e) {
    if (guard) guard->toast(AppState::msg(e));
  }
}

}  // namespace

Explorer::Explorer(AppState& app, SidebarHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), hooks_(std::move(hooks)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ExplorerTreeHooks treeHooks;
  treeHooks.onOpened = hooks_.onOpened;
  treeHooks.onMenu = hooks_.onMenu;
  treeHooks.newFileIn = [this](const QString& folder) { startEdit(ExplorerEditKind::newFile, folder); };
  tree_ = new ExplorerTree(app, std::move(treeHooks), hooks_.timers, this);
  tree_->setObjectName(QStringLiteral("explorer-background"));
  tree_->setAccessibleName(AppLocalizations::current().explorer());
  layout->addWidget(tree_, 1);
  connect(&app, &AppState::changed, this, &Explorer::refresh);
  refresh();
}

TarnIconButton* Explorer::headerButton(const QString& tooltip) const {
  if (!header_) return nullptr;
  for (QWidget* a : header_->actions())
    if (auto* b = qobject_cast<TarnIconButton*>(a); b && b->toolTip() == tooltip) return b;
  return nullptr;
}

void Explorer::startEdit(ExplorerEditKind kind, const QString& folder) {
  if (hooks_.startEdit) hooks_.startEdit(kind, folder);
}

void Explorer::refresh() {
  const TarnColors colors = app_.colors();
  const bool workspace = bool(app_.fs);
  const Shows shows = !workspace                                                           ? Shows::noFolder
                      : explorerRootIsEmpty(app_.fs->root(), app_.expanded, app_.listings) ? Shows::emptyRoot
                                                                                           : Shows::tree;
  const bool recolored = !built_ || colors != colors_;
  if (recolored || workspace != headerForWorkspace_) rebuildHeader(colors, workspace);
  if (recolored || shows != shows_) {
    shows_ = shows;
    rebuildPlaceholder(colors);
  }
  colors_ = colors;
  built_ = true;

  tree_->refresh();
  tree_->setVisible(shows != Shows::noFolder);
  if (shows == Shows::emptyRoot) {
    tree_->setFixedHeight(tree_->rowHeight());
  } else {
    tree_->setMinimumHeight(0);
    tree_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  if (recolored) tree_->viewport()->update();
}

void Explorer::rebuildHeader(const TarnColors& colors, bool workspace) {
  const AppLocalizations& l = AppLocalizations::current();
  headerForWorkspace_ = workspace;
  auto button = [&](MaterialGlyph icon, QString tooltip, std::function<void()> action) {
    auto* b = new TarnIconButton({.icon = std::move(icon),
                                  .tooltip = tooltip,
                                  .onPressed = std::move(action),
                                  .color = colors.subtext(),
                                  .size = 18,
                                  .compact = true,
                                  .colors = colors});
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    return b;
  };
  QList<QWidget*> actions;
  if (workspace) {
    actions << button(newFileGlyph(), l.newFile(), [this] {
      if (app_.fs) startEdit(ExplorerEditKind::newFile, explorerTargetDir(app_));
    });
    actions << button(newFolderGlyph(), l.newFolder(), [this] {
      if (app_.fs) startEdit(ExplorerEditKind::newFolder, explorerTargetDir(app_));
    });
  }
  actions << button(openFolderGlyph(), l.openFolder(), [this] {
    if (hooks_.onOpenFolder) hooks_.onOpenFolder();
  });
  actions << button(newWindowGlyph(), l.openInNewWindow(), [this] {
    if (!hooks_.openWindow) return;
    // A scratch workspace lives in this process's store: the new window starts with no folder.
    hooks_.openWindow(app_.fs && !app_.fs->isScratch() ? std::optional<QString>(app_.fs->root())
                                                       : std::nullopt);
  });
  if (workspace) {
    actions << button(refreshGlyph(), l.refresh(), [this] {
      asynckit::detach(app_.refresh(), QStringLiteral("refreshing the explorer"));
    });
  }
  auto* header = new SidebarHeader(l.explorer(), colors, actions, this);
  if (header_) {
    // The layout hands back the old header's item, which is ours to delete.
    delete layout()->replaceWidget(header_, header);
    delete header_;
  } else {
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, header);
  }
  header_ = header;
  header_->show();
}

void Explorer::rebuildPlaceholder(const TarnColors& colors) {
  delete placeholder_;
  placeholder_ = nullptr;
  if (shows_ == Shows::tree) return;
  const AppLocalizations& l = AppLocalizations::current();
  EmptyState::Options o;
  o.top = true;
  if (shows_ == Shows::noFolder) {
    o.spot = Spot::folder;
    o.title = l.noFolderIsOpen2();
    o.message = l.openAFolderToSeeIts();
    o.actions = {
        new TarnButton({.colors = colors,
                        .label = l.openFolder(),
                        .onPressed =
                            [this] {
                              if (hooks_.onOpenFolder) hooks_.onOpenFolder();
                            },
                        .icon = openFolderGlyph(),
                        .primary = true}),
        new TarnButton({.colors = colors,
                        .label = l.openFile(),
                        .onPressed =
                            [this] {
                              if (hooks_.openFile) hooks_.openFile();
                            }}),
        new TarnButton({.colors = colors,
                        .label = l.cloneFromGithub(),
                        .onPressed =
                            [this] {
                              if (hooks_.cloneFromGitHub) hooks_.cloneFromGitHub();
                            }}),
        new TextButton(
            l.useAScratchWorkspace(), colors,
            [this] { asynckit::detach(openScratch(app_), QStringLiteral("opening the scratch workspace")); }),
    };
  } else {
    o.spot = Spot::emptyFolder;
    o.title = l.thisFolderIsEmpty();
    o.message = l.addAFileOrFolderToStart();
    o.actions = {
        new TarnButton({.colors = colors,
                        .label = l.newFile(),
                        .onPressed =
                            [this] {
                              if (app_.fs) startEdit(ExplorerEditKind::newFile, app_.fs->root());
                            }}),
        new TarnButton({.colors = colors,
                        .label = l.newFolder(),
                        .onPressed =
                            [this] {
                              if (app_.fs) startEdit(ExplorerEditKind::newFolder, app_.fs->root());
                            }}),
    };
  }
  placeholder_ = new EmptyState(colors, std::move(o), this);
  static_cast<QVBoxLayout*>(layout())->addWidget(placeholder_, 1);
  placeholder_->show();
}
