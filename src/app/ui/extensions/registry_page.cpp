/*
 * Shows one registry entry that is not installed, in a scroll area whose content is thrown away
 * and built anew by rebuild(). That method reads only members (the entry, the colours, the
 * preview's state and result, the installing flag), so code that changes one of them sets it first
 * and then calls rebuild(). Two coroutines, one waiting for the preview and one for the install,
 * run detached from the page. They hold it through a QPointer and check that after waiting,
 * because the page may be closed meanwhile.
 */
#include "ui/extensions/registry_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "l10n/gen/app_localizations.h"
#include "ui/extensions/extension_badge.h"
#include "ui/extensions/extension_page_parts.h"
#include "ui/extensions/install_flow.h"
#include "ui/extensions/readme_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }

// One label of what an extension adds: 12 px text in a faint rounded box.
class Chip : public QWidget {
 public:
  Chip(const QString& text, const TarnColors& c, QWidget* parent) : QWidget(parent), text_(text), colors_(c) {
    setObjectName(QStringLiteral("chip"));
    // The text is painted, not held by a label, so a screen reader would find nothing without this
    // name.
    setAccessibleName(text);
  }
  QSize sizeHint() const override {
    // Has to be the font paintEvent() draws with, or the text would not fit: 10 px are left at
    // each side of it and 4 px above and below.
    const QFontMetrics m(pageFont(12));
    return {m.horizontalAdvance(text_) + 20, m.height() + 8};
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(withAlpha(colors_.text(), 0.05)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setFont(pageFont(12));
    p.setPen(QColor::fromRgba(colors_.text()));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  TarnColors colors_;
};

// Draws the title even over an empty list; addsPanel() drops empty groups before it calls this.
QWidget* chips(const QString& title, const QStringList& labels, const TarnColors& c, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(pageLabel(title, pageFont(12, 700), c.muted(), false, true, box));
  QList<QWidget*> items;
  for (const QString& label : labels) items << new Chip(label, c, nullptr);
  column->addWidget(flowRow(6, 6, items, Qt::AlignLeft | Qt::AlignTop, box));
  return box;
}

}  // namespace

RegistryExtensionPage::RegistryExtensionPage(AppState& app, RegistryEntry entry, QWidget* parent)
    : QWidget(parent), app_(app), entry_(std::move(entry)), colors_(app.colors()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  // The signal comes for other changes too. Only a new palette matters here, and a needless
  // rebuild would throw away and remake the whole content.
  connect(&app, &AppState::changed, this, [this] {
    if (app_.colors() == colors_) return;
    colors_ = app_.colors();
    rebuild();
  });
  // The lambda captures nothing and takes the page and the request as parameters: those are kept
  // in the coroutine's frame, while captures would end with the lambda object when the constructor
  // returns.
  auto load = [](QPointer<RegistryExtensionPage> self, QCoro::Task<RegistryPreview> asking) -> QCoro::Task<void> {
    try {
      RegistryPreview preview = co_await std::move(asking);
      if (!self) co_return;
      self->preview_ = std::move(preview);
      self->state_ = Preview::ready;
    } catch (const std::exception& e) {
      // The failure path needs the check as much as the success path does: the page may have gone
      // before the request failed.
      if (!self) co_return;
      self->error_ = installErrorText(errorText(e));
      self->state_ = Preview::failed;
    }
    // Both outcomes end here, after the state is set, so the page is built once per answer.
    self->rebuild();
  };
  // Built first in the loading state, so the page has its header and buttons while the request
  // runs.
  rebuild();
  asynckit::detach(load(QPointer<RegistryExtensionPage>(this), app.extensions.preview(entry_)),
                   QStringLiteral("previewing an extension"));
}

// Ignores further calls while an install runs. The flag is set before rebuild(), which gives the
// new button its busy look and label. The outcome is not read here: the sequence reports failures
// itself, and the page only returns to its idle button.
void RegistryExtensionPage::install() {
  if (installing_) return;
  installing_ = true;
  rebuild();
  // Given a link, the sequence opens no dialog: it needs no picker.
  auto run = [](QPointer<RegistryExtensionPage> self, QCoro::Task<void> installing) -> QCoro::Task<void> {
    co_await std::move(installing);
    // After a success the tab shows the installed page and this one is gone.
    if (!self) co_return;
    self->installing_ = false;
    self->rebuild();
  };
  asynckit::detach(run(QPointer<RegistryExtensionPage>(this),
                       installExtensionFlow(this, app_, entry_.download, {})),
                   QStringLiteral("installing an extension"));
}

// Returns nullptr without a manifest or when it adds nothing in the four groups, so the caller has
// to check. The note about the install script is part of the panel and shows only beside at least
// one group.
QWidget* RegistryExtensionPage::addsPanel(const TarnColors& c, QWidget* parent) const {
  if (!preview_.manifest) return nullptr;
  const AppLocalizations& l = AppLocalizations::current();
  const ExtensionManifest& m = *preview_.manifest;
  QList<std::pair<QString, QStringList>> groups;
  QStringList labels;
  for (const LanguageContribution& x : m.languages) labels << x.label();
  groups.append({l.languages(), labels});
  labels.clear();
  for (const RunnerContribution& x : m.runners) labels << x.label;
  groups.append({l.runners(), labels});
  labels.clear();
  for (const FormatterContribution& x : m.formatters) labels << x.label;
  groups.append({l.formatters(), labels});
  labels.clear();
  // A server without a label is listed by its command.
  for (const LanguageServerContribution& x : m.languageServers) labels << (x.label.isEmpty() ? x.command : x.label);
  groups.append({l.languageServers(), labels});
  groups.removeIf([](const auto& g) { return g.second.isEmpty(); });
  if (groups.isEmpty()) return nullptr;

  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(pageLabel(l.whatItAdds(), pageFont(15, 700), c.text(), false, true, inner));
  for (const auto& [title, items] : groups) column->addWidget(chips(title, items, c, inner));
  if (m.setup) {
    auto* note = new QWidget(inner);
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QLabel(note);
    icon->setFixedSize(18, 18);
    // Sized in device pixels and then given the ratio, so the painter works in 18 by 18 logical
    // units while a screen of ratio 2 gets a sharp 36 by 36 image.
    QPixmap pixmap(18 * devicePixelRatioF(), 18 * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    {
      // The painter has a scope of its own so that it has finished before the label takes the
      // pixmap.
      QPainter p(&pixmap);
      kitdraw::icon(p, QRectF(0, 0, 18, 18), glyph("build", 0xE869), 16, c.accent());
    }
    icon->setPixmap(pixmap);
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* text = pageLabel(l.comesWithAnInstallScript(), pageFont(13), c.subtext(), false, false, note);
    text->setObjectName(QStringLiteral("installScriptNote"));
    row->addWidget(text, 1);
    column->addWidget(note);
  }
  auto* panel = new GlassPanel(c, inner, {.padding = QMargins(16, 14, 16, 16)}, parent);
  panel->setObjectName(QStringLiteral("whatItAdds"));
  return panel;
}

// Replaces the whole content, so pointers got from installButton() or content() are good only
// until the next call.
void RegistryExtensionPage::rebuild() {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors& c = colors_;
  // A button of the old content may be the one pressing now: it goes once the press is over.
  if (QWidget* old = scroll_->takeWidget()) {
    // takeWidget() gives up the scroll area's ownership, so the old content must be deleted here.
    // It is hidden at once because deleteLater() waits for the event loop.
    old->hide();
    old->deleteLater();
  }
  auto* holder = new QWidget;
  auto* outer = new QHBoxLayout(holder);
  outer->setContentsMargins(28, 24, 28, 40);
  auto* page = new QWidget(holder);
  page->setObjectName(QStringLiteral("registryPage"));
  page->setMaximumWidth(820);
  outer->addWidget(page, 1);
  outer->addStretch(0);  // takes what is left beyond the column's 820 px
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(page);
  auto* top = new QHBoxLayout(header);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(16);
  top->addWidget(new ExtensionBadge(entry_.name, extColor(entry_.color, entry_.id), entry_.icon, std::nullopt, 64, header),
                 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  words->addWidget(pageLabel(entry_.name, pageFont(28, 900), c.text(), true, false, header));
  if (!entry_.description.isEmpty())
    words->addWidget(pageLabel(entry_.description, pageFont(14), c.subtext(), true, false, header));
  // Empty parts are left out before joining, so no separator stands alone: an entry without a
  // publisher or a version shows just the last part.
  QStringList status;
  if (!entry_.publisher.isEmpty()) status << entry_.publisher;
  if (!entry_.version.isEmpty()) status << entry_.version;
  status << l.notInstalled();
  QLabel* statusLine = pageLabel(status.join(QStringLiteral(" · ")), pageFont(12), c.muted(), true, false, header);
  statusLine->setObjectName(QStringLiteral("statusLine"));
  words->addWidget(statusLine);
  top->addLayout(words, 1);
  column->addWidget(header);
  column->addSpacing(18);

  // Buttons.
  QPointer<RegistryExtensionPage> self(this);
  // The old content is deleted late, so its buttons may outlast the moment they were made for.
  // This one reaches the page through a guarded pointer, the other two carry copies of their link.
  install_ = new TarnButton({.colors = c,
                             .label = installing_ ? l.installingExtension() : l.install(),
                             .onPressed = [self] { if (self) self->install(); },
                             .icon = glyph("download", 0xF090),
                             .primary = true,
                             .busy = installing_});
  QList<QWidget*> buttons = {install_};
  const QString download = entry_.download;
  buttons << new TarnButton(
      {.colors = c, .label = l.copyLink(), .onPressed = [download] { QApplication::clipboard()->setText(download); }});
  // The preview is filled only in the ready state, and both the manifest and its homepage may be
  // absent, so this button can first appear when the preview arrives.
  if (state_ == Preview::ready && preview_.manifest && preview_.manifest->homepage) {
    const QUrl home(*preview_.manifest->homepage);
    buttons << new TarnButton({.colors = c,
                               .label = l.homepage(),
                               .onPressed = [home] { QDesktopServices::openUrl(home); },
                               .icon = glyph("open_in_new", 0xE89E)});
  }
  column->addWidget(flowRow(8, 8, buttons, Qt::AlignLeft | Qt::AlignTop, page));
  column->addSpacing(24);

  // The preview.
  switch (state_) {
    case Preview::loading: {
      auto* row = new QWidget(page);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(10);
      line->addWidget(progressRing(14, c.muted(), row));
      line->addWidget(pageLabel(l.loadingDetails(), pageFont(13), c.muted(), false, true, row), 1);
      column->addWidget(row);
      break;
    }
    case Preview::failed: {
      QLabel* failed = pageLabel(l.couldntLoadDetails(error_), pageFont(13), c.error(), true, false, page);
      failed->setObjectName(QStringLiteral("previewFailed"));
      column->addWidget(failed);
      break;
    }
    case Preview::ready: {
      // Without a panel its 24 px gap is left out as well.
      if (QWidget* panel = addsPanel(c, page)) {
        column->addWidget(panel);
        column->addSpacing(24);
      }
      // Only a missing README brings the notice; one that is present but empty gives a
      // MarkdownText without blocks.
      if (preview_.readme) {
        auto* readme = new MarkdownText(*preview_.readme, c, page);
        readme->setObjectName(QStringLiteral("readme"));
        column->addWidget(readme);
      } else {
        QLabel* none = pageLabel(l.noReadme(), pageFont(13), c.muted(), false, false, page);
        none->setObjectName(QStringLiteral("noReadme"));
        column->addWidget(none);
      }
      break;
    }
  }
  // Keeps a page shorter than the viewport at the top.
  column->addStretch(1);
  content_ = holder;
  scroll_->setWidget(holder);
  holder->setAutoFillBackground(false);  // setWidget turns it on: the page stands on the window
}
