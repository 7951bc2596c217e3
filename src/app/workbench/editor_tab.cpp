#include "workbench/editor_tab.h"

#include "l10n/gen/app_localizations.h"

namespace {
QString lastSegment(const QString& path, bool backslashToo) {
  qsizetype cut = path.lastIndexOf(u'/');
  if (backslashToo) cut = std::max(cut, path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}
}  // namespace

EditorTab::~EditorTab() = default;

FileTab::FileTab(QString path, std::unique_ptr<CodeController> controller)
    : path(std::move(path)), controller(std::move(controller)) {
  savedText_ = this->controller->text();
  this->controller->markSaved();
  lastRevision_ = this->controller->revision();
}

QString FileTab::title() const { return lastSegment(path, true); }

bool FileTab::dirty() const {
  // The common case costs nothing per keystroke; only a saved text the editor
  // never held needs the comparison.
  return savePointValid_ ? controller->isModified() : controller->text() != savedText_;
}

void FileTab::setSavedText(const QString& text) {
  savedText_ = text;
  savePointValid_ = controller->text() == text;
  if (savePointValid_) controller->markSaved();
  // Whoever saved notifies; the next edit must compare with the marker now shown.
  lastDirty_ = dirty();
}

QString SettingsTab::title() const { return AppLocalizations::current().settings(); }
QString ExtensionTab::title() const { return AppLocalizations::current().extensionLabel(); }
QString DiffTab::title() const { return AppLocalizations::current().fileChanges(lastSegment(path, false)); }
QString WelcomeTab::title() const { return AppLocalizations::current().welcome(); }

void AgentReviewTab::show(std::optional<QString> to, std::optional<QString> card, bool keepTask) {
  path = std::move(to);
  if (!keepTask) task = std::move(card);
  notify();
}
