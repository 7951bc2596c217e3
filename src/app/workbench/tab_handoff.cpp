// A tab handed from one window process to another: the map the sender
// writes, the receiver's open, and the sender's drop once it was taken.
#include <QJsonArray>
#include <QPointer>

#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
// These prefixes must match the ids that FileTab and ExtensionTab build, because the path or
// extension id is cut out by the prefix length.
const QString kFilePrefix = QStringLiteral("file:");
const QString kExtPrefix = QStringLiteral("ext:");

// A JSON number that is an integer, as a whole number.
std::optional<qint64> integerOf(const QJsonValue& v) {
  // 3.0 gives 3, while 3.5 is cut to 3, no longer equals itself and gives nothing.
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != double(qint64(d))) return std::nullopt;
  return qint64(d);
}
}  // namespace

std::optional<QJsonObject> AppState::handoffOf(const QString& id) const {
  if (id.startsWith(kFilePrefix)) {
    // A scratch workspace's files live only in this window's store.
    if (!fs || fs->isScratch()) return std::nullopt;
    QJsonObject map{{"kind", "file"}};
    const auto* tab = dynamic_cast<const FileTab*>(tabById(id));
    // The layout can hold an id without a tab object; then the path is all there is to hand over.
    if (!tab) {
      map["path"] = id.mid(kFilePrefix.size());
      return map;
    }
    // The tab may come from another workspace than the window's present one, so its own is checked
    // as well.
    if (tab->fs && tab->fs->isScratch()) return std::nullopt;
    map["path"] = tab->path;
    // Text is sent only for unsaved changes. Its absence tells the receiver to use what is on
    // disk, and handedOff relies on the same rule.
    if (tab->dirty()) map["text"] = tab->controller->text();
    const TextSelection selection = tab->controller->selection();
    if (selection.start() >= 0 && selection.end() >= 0)
      map["selection"] = QJsonArray{qint64(selection.base), qint64(selection.extent)};
    return map;
  }
  if (id == QStringLiteral("settings")) return QJsonObject{{"kind", "settings"}};
  if (id.startsWith(kExtPrefix)) return QJsonObject{{"kind", "ext"}, {"id", id.mid(kExtPrefix.size())}};
  return std::nullopt;
}

// True means that the tab now stands in this window. A malformed map, a scratch workspace or a
// file that didn't open gives false.
QCoro::Task<bool> AppState::receiveHandoff(QJsonObject map, PaneGroupPtr group, std::function<bool()> stillWanted) {
  QPointer<AppState> self(this);
  const QString kind = map.value("kind").toString();
  QString item;
  if (kind == QStringLiteral("file")) {
    const QJsonValue pathValue = map.value("path");
    if (!pathValue.isString() || pathValue.toString().isEmpty()) co_return false;
    const QString path = pathValue.toString();
    const QJsonValue textValue = map.value("text");
    std::optional<QString> text =
        textValue.isString() ? std::optional<QString>(textValue.toString()) : std::nullopt;
    // This window's own unsaved edits are never overwritten.
    if (const FileTab* open = fileTabAt(path);
        open && open->dirty() && text && *text != open->controller->text())
      co_return false;
    if (fs && fs->isScratch()) co_return false;
    if (!fs) {
      QCoro::Task<void> opening = openFolderPath(path);
      co_await std::move(opening);
    } else {
      QCoro::Task<void> opening = openFile(path, std::nullopt, std::nullopt, true);
      co_await std::move(opening);
    }
    if (!self) co_return false;
    FileTab* tab = fileTabAt(path);
    // Whichever way the file was opened, success is judged by whether its tab exists now.
    if (!tab) co_return false;
    CodeController& editor = *tab->controller;
    // A sender that gave up keeps its tab with the text: two dirty copies would
    // race each other's saves. The file stays open here, as saved.
    if (text && stillWanted && !stillWanted()) text.reset();
    // Goes in as an edit and not through setSavedText, so the saved text stays the one read from
    // disk. The selection is set afterwards, when the final length is known.
    if (text && *text != editor.text())
      editor.setValue(EditingValue{*text, editor.selection(), TextRange{}}, EditKind::Other);
    const QJsonValue selection = map.value("selection");
    if (selection.isArray() && selection.toArray().size() == 2) {
      const auto base = integerOf(selection.toArray().at(0));
      const auto extent = integerOf(selection.toArray().at(1));
      if (base && extent) {
        const qint64 length = editor.text().size();
        // The map may not fit the text held here: with a length of 10, a selection from 4 to 25
        // becomes 4 to 10.
        editor.setSelection(
            TextSelection{std::clamp<qint64>(*base, 0, length), std::clamp<qint64>(*extent, 0, length)});
      }
    }
    item = tab->id();
  } else if (kind == QStringLiteral("settings")) {
    openSettings();
    item = QStringLiteral("settings");
  } else if (kind == QStringLiteral("ext")) {
    const QJsonValue id = map.value("id");
    if (!id.isString() || id.toString().isEmpty()) co_return false;
    openPage(std::make_unique<ExtensionTab>(id.toString()));
    item = kExtPrefix + id.toString();
  } else {
    co_return false;
  }
  // The group is looked up again because it may have vanished during the waits. If it is gone or
  // already holds the item, the item is just selected where it stands.
  const bool placed = group && layout.group(group->id) && !group->items.contains(item);
  if (placed) {
    moveItem(item, group, DropEdge::center);
  } else if (const auto holder = layout.groupOf(item)) {
    selectItem(holder, item);
  }
  co_return true;
}

bool AppState::handedOff(const QString& id, const QJsonObject& record) {
  const int index = indexOf(id);
  if (index < 0) return false;
  if (const auto* tab = dynamic_cast<const FileTab*>(tabById(id))) {
    const QJsonValue text = record.value("text");
    // The tab goes only if it still matches what was handed over. If "ab" was sent and the editor
    // now holds "abc", the tab stays; if no text was sent, unsaved changes made since keep it.
    const bool same = text.isString() ? tab->controller->text() == text.toString() : !tab->dirty();
    if (!same) return false;
  }
  closeTab(index, true);
  return true;
}
