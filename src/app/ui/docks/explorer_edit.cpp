/*
 * Checks and edits an entry's name in place, and builds the menu from which such an edit starts.
 * Each change of the typed text runs the caller's check, whose message makes the field taller;
 * Enter, Escape or a loss of focus ends the edit exactly once through finish, as a submit or a
 * cancel. The menu is built from the state at the moment of the call: its rows keep copies of
 * paths and changes, reach the model through a guarded pointer and leave the rest to the caller's
 * callbacks.
 */
#include "ui/docks/explorer_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "agents/safety_net.h"
#include "git/git_backend.h"
#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workbench/file_operations.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

constexpr int kIconBox = 16;
constexpr int kMessageGap = 2;

}  // namespace

// Only the part before the first slash is compared with the listing, by exact spelling. With a
// folder "src" and a file "notes" present, a new file "src/a.txt" passes, "notes/a.txt" is told
// that "notes" isn't a folder, and plain "src" already exists. A new folder "src/x" is refused as
// well, since only new files may go into an existing folder.
std::optional<QString> explorerNameCheck(const AppState& app, const ExplorerEdit& edit, const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const bool rename = edit.kind == ExplorerEditKind::rename;
  if (rename && edit.entry && text == edit.entry->name) return std::nullopt;
  if (auto refused = nameRefusal(text, rename)) return refused;
  const qsizetype slash = text.indexOf(u'/');
  const QString first = slash < 0 ? text : text.left(slash);
  const auto listing = app.listings.constFind(edit.dir);
  // A folder that has not been listed cannot be compared, so the name passes here.
  if (listing == app.listings.constEnd()) return std::nullopt;
  for (const FsEntry& e : *listing) {
    if (e.name != first || (edit.entry && e.path == edit.entry->path)) continue;
    // A new file may go into an existing folder of that name, but not into a file.
    if (edit.kind == ExplorerEditKind::newFile && first != text) {
      if (e.isDir) return std::nullopt;
      return AppLocalizations::current().isntAFolder(first);
    }
    return AppLocalizations::current().alreadyExists(first);
  }
  return std::nullopt;
}

// "main.test.cpp" gives 9, which leaves ".cpp" unselected; ".gitignore" and "Makefile" are
// selected whole.
int explorerNameSelectionEnd(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 1 ? int(dot) : int(name.size());
}

// ---- the name field ----

ExplorerNameField::ExplorerNameField(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setFont(kitdraw::uiFont(params_.fontSize));
  QPalette pal = field_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, QColor::fromRgba(params_.colors.text()));
  pal.setColor(QPalette::Highlight, QColor::fromRgba(params_.colors.selection()));
  pal.setColor(QPalette::HighlightedText, QColor::fromRgba(params_.colors.text()));
  field_->setPalette(pal);
  field_->setText(params_.initial);
  field_->setSelection(0, explorerNameSelectionEnd(params_.initial));
  field_->installEventFilter(this);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setFont(kitdraw::uiFont(12));
  message_->setObjectName(QStringLiteral("explorer-name-error"));
  QPalette mp = message_->palette();
  mp.setColor(QPalette::WindowText, QColor::fromRgba(params_.colors.text()));
  message_->setPalette(mp);
  message_->hide();
  // Connected after the initial text is set, so an unchanged name shows no error before the user
  // types.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    const std::optional<QString> now = params_.validate ? params_.validate(text) : std::nullopt;
    if (now == error_) {
      update();  // the icon follows the typed name
      return;
    }
    error_ = now;
    message_->setText(error_.value_or(QString()));
    message_->setVisible(error_.has_value());
    updateGeometry();
    // The new height reaches the explorer tree as a resize event, on which it moves the rows below
    // the field.
    resize(width(), sizeHint().height());
    update();
  });
  resize(200, sizeHint().height());
}

QSize ExplorerNameField::sizeHint() const {
  int h = params_.height;
  if (error_) {
    // The same width paintEvent leaves for the message: the icon's column, the right margin of 8
    // and 6 px of padding on each side are taken off. At width 300 and indent 40 that is 300 - 62
    // - 8 - 12 = 218. The floor of 60 keeps a very narrow field from asking for an enormous
    // height.
    const int textWidth = std::max(60, width() - (params_.indent + kIconBox + 6) - 8 - 12);
    h += kMessageGap + message_->heightForWidth(textWidth) + 10;
  }
  return {200, h};
}

bool ExplorerNameField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // While an error shows, Enter neither submits nor cancels; the key is still consumed and
        // the text stays open for correction.
        if (error_)
          field_->setFocus(Qt::OtherFocusReason);
        else
          finish(true);
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        finish(false);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // Leaving the field commits a valid name; an empty or refused one is cancelled inside
      // finish. The event is not consumed, because the line edit must still see its own focus
      // change.
      finish(true);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ExplorerNameField::finish(bool commit) {
  if (finished_) return;
  // Set before the callbacks run: they may hide the field, and the focus loss that follows would
  // otherwise end the edit a second time.
  finished_ = true;
  const QString text = field_->text().trimmed();
  // The check runs again on the trimmed text, since the live one saw the spaces around it and its
  // result may differ.
  const bool valid = !text.isEmpty() && !(params_.validate && params_.validate(text));
  if (commit && valid) {
    if (params_.onSubmit) params_.onSubmit(text);
  } else if (params_.onCancel) {
    params_.onCancel();
  }
}

void ExplorerNameField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focusAsked_) return;
  focusAsked_ = true;
  // The focus is asked for once the current event has been handled, and only on the first show, so
  // that scrolling or rebuilding the tree does not pull the keyboard back. With the field as
  // context, the timer's call is dropped if the field is deleted first.
  QTimer::singleShot(0, this, [this] {
    if (!finished_) field_->setFocus(Qt::OtherFocusReason);
  });
}

void ExplorerNameField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = params_.colors;
  const int h = params_.height;
  const QRectF icon(params_.indent, (h - kIconBox) / 2.0, kIconBox, kIconBox);
  const QString typed = field_->text().trimmed();
  // The icon follows the last part of a typed path: "src/main.cpp" shows the icon for "main.cpp".
  // An empty field falls back to a generic name.
  const QString shownName = typed.isEmpty() ? (params_.folder ? QStringLiteral("folder") : QStringLiteral("file"))
                                            : typed.section(u'/', -1);
  FileIcon::paint(p, icon, shownName.isEmpty() ? QStringLiteral("file") : shownName, params_.folder, false);
  const int left = int(icon.right()) + 6;
  const QRect box(left, 2, width() - left - 8, h - 4);
  // The line edit is laid out here, inside the painted frame, and not by a layout; the message
  // label below gets its place the same way.
  field_->setGeometry(box.adjusted(6, 1, -6, -1));
  p.setPen(QPen(QColor::fromRgba(error_ ? c.error() : c.accent()), 1));
  p.setBrush(QColor::fromRgba(c.editor()));
  p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  if (error_) {
    const QRect note(left, h + kMessageGap, box.width(), height() - h - kMessageGap);
    // Opaque: the rows below the field's own do not show through.
    const QRectF noteBox = QRectF(note).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(c.dark() ? 0xFF1F2127 : 0xFFFFFFFF));
    p.drawRoundedRect(noteBox, 4, 4);
    p.setPen(QPen(QColor::fromRgba(c.error()), 1));
    p.setBrush(QColor::fromRgba(withAlpha(c.error(), 0.18)));
    p.drawRoundedRect(noteBox, 4, 4);
    message_->setGeometry(note.adjusted(6, 4, -6, -4));
  }
}

// ---- the menu ----

namespace {

// What gitRun runs for the menu's staging row: a plain coroutine, so that
// nothing it uses lives in a lambda's captures.
QCoro::Task<std::optional<QString>> stageRun(std::shared_ptr<GitBackend> git, QList<GitChange> changes) {
  co_await git->stageChanges(changes);
  co_return std::nullopt;
}

// The changes of the status that belong to the entry: a file's own, all of
// them for the root, those below a folder.
QList<GitChange> changesOf(const AppState& app, const QString& rel, bool isDir, bool isRoot) {
  QList<GitChange> out;
  // Without a status there are no changes, and the menu then leaves out its staging and discard
  // rows.
  if (!app.gitStatus) return out;
  // The slash appended to the folder keeps "src" from claiming the changes of "src2/a.cpp".
  for (const GitChange& c : app.gitStatus->changes)
    if (isRoot || (isDir ? c.path.startsWith(rel + u'/') : c.path == rel)) out.append(c);
  return out;
}

}  // namespace

// The order of the blocks is the order of the rows. The actions are captured by value, so the rows
// keep working after the caller's struct is gone, and each callback is tested before use because
// any of them may be unset.
std::vector<MenuEntry> explorerMenuEntries(AppState& app, const FsEntry& entry, bool isRoot,
                                           const ExplorerMenuActions& a) {
  const AppLocalizations& l = AppLocalizations::current();
  std::vector<MenuEntry> out;
  if (!app.fs) return out;
  const std::shared_ptr<WorkspaceFs> fs = app.fs;
  const QString folder = entry.isDir ? entry.path : fs->paths().dirname(entry.path);
  const bool real = !fs->isScratch();
  auto add = [&](QString label, MaterialGlyph icon, std::function<void()> action, bool danger = false) {
    MenuEntry e;
    e.label = std::move(label);
    e.icon = std::move(icon);
    e.action = std::move(action);
    e.danger = danger;
    out.push_back(std::move(e));
  };
  add(l.newFile2(), glyph("note_add", 0xE89C), [a, folder] {
    if (a.startEdit) a.startEdit(ExplorerEditKind::newFile, folder, std::nullopt);
  });
  add(l.newFolder2(), glyph("create_new_folder", 0xE2CC), [a, folder] {
    if (a.startEdit) a.startEdit(ExplorerEditKind::newFolder, folder, std::nullopt);
  });
  out.push_back(MenuEntry::divider());
  if (isRoot) {
    add(l.openFile2(), glyph("file_open", 0xEAF3), [a] {
      if (a.openFile) a.openFile();
    });
    add(l.openFolder2(), glyph("folder_open", 0xE2C8), [a] {
      if (a.openFolder) a.openFolder();
    });
    add(l.cloneFromGithub2(), glyph("cloud_download", 0xE2C0), [a] {
      if (a.cloneFromGitHub) a.cloneFromGitHub();
    });
    out.push_back(MenuEntry::divider());
  }
  // The paths of the status use forward slashes, so the relative path is brought to that form
  // before the two are compared.
  QString rel = fs->relative(entry.path);
  rel.replace(u'\\', u'/');
  const QList<GitChange> changes = app.gitBackend ? changesOf(app, rel, entry.isDir, isRoot) : QList<GitChange>();
  if (!changes.isEmpty()) {
    QPointer<AppState> model(&app);
    const ChangeKind first = changes.first().kind;
    // Untracked and added files get no row for opening their changes.
    if (!entry.isDir && first != ChangeKind::untracked && first != ChangeKind::added)
      add(l.openChanges(), glyph("compare", 0xE3B9), [model, rel] {
        if (model) model->openPage(std::make_unique<DiffTab>(rel));
      });
    const bool speaksOfStaging = app.gitBackend->label() == QLatin1String("git");
    add(speaksOfStaging ? l.stageChanges() : l.pickForCommit(), glyph("add", 0xE145), [model, changes] {
      if (!model) return;
      // The operation holds its own copy of the changes, so a status that is renewed while the
      // menu is open does not alter what gets staged.
      AppState::GitOperation operation = [changes](std::shared_ptr<GitBackend> git) {
        return stageRun(std::move(git), changes);
      };
      asynckit::detach(model->gitRun(std::move(operation)), QStringLiteral("staging from the explorer"));
    });
    add(l.discardChanges(), glyph("undo", 0xE166), [a, changes, name = entry.name] {
      if (a.discard) a.discard(name, changes);
    });
    out.push_back(MenuEntry::divider());
  }
  if (!entry.isDir) {
    QPointer<AppState> model(&app);
    const QString path = entry.path;
    add(l.open(), glyph("description", 0xE873), [model, path, a] {
      if (!model) return;
      // The coroutine takes what it needs as parameters, which are kept in its frame; captures
      // would be gone with the lambda while the file is still opening. The model is tested again
      // after the wait for the same reason.
      auto opening = [](QPointer<AppState> model, QString path, std::function<void()> opened) -> QCoro::Task<void> {
        QCoro::Task<void> open = model->openFile(path);
        co_await std::move(open);
        if (model && opened) opened();
      };
      asynckit::detach(opening(model, path, a.onOpened), QStringLiteral("opening a file from the explorer menu"));
    });
  }
  if (entry.isDir && real)
    add(l.openInNewWindow2(), glyph("open_in_new", 0xE89E), [a, path = entry.path] {
      if (a.openWindow) a.openWindow(path);
    });
  if (real) {
    QPointer<AppState> model(&app);
    const QString folder = entry.isDir ? entry.path : fs->paths().dirname(entry.path);
    add(l.openInTerminal(), glyph("terminal", 0xEB8E), [model, folder] {
      if (model) model->openTerminalAt(folder);
    });
  }
  if (entry.isDir && real) {
    QPointer<AppState> model(&app);
    // The root's scope is the empty string, other folders use their relative path; the nets
    // already present are compared with it to choose the label.
    const QString scope = isRoot ? QString() : rel;
    bool netted = false;
    for (const SafetyNetEntry& net : app.safetyNets().nets()) netted = netted || net.scope == scope;
    add(netted ? QStringLiteral("Redo its safety net") : QStringLiteral("Add a safety net"), glyph("shield", 0xE9E0),
        [model, scope] {
          if (model) asynckit::detach(model->addSafetyNet(scope), QStringLiteral("adding a safety net"));
        });
  }
  if (real)
    add(l.revealInFileExplorer(), glyph("folder", 0xE2C7), [a, path = entry.path, isRoot] {
      if (a.reveal) a.reveal(path, isRoot);
    });
  out.push_back(MenuEntry::divider());
  add(l.copyPath(), glyph("content_copy", 0xE14D), [a, path = entry.path] {
    if (a.copy) a.copy(path);
  });
  // Copied just as the workspace gives it, without the change of separators made for the
  // comparison with the status.
  add(l.copyRelativePath(), glyph("file_copy", 0xE173), [a, relative = fs->relative(entry.path)] {
    if (a.copy) a.copy(relative);
  });
  if (a.extensionEntries)
    if (std::vector<MenuEntry> more = a.extensionEntries(entry, isRoot); !more.empty()) {
      out.push_back(MenuEntry::divider());
      out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
  if (!isRoot) {
    out.push_back(MenuEntry::divider());
    add(l.rename(), glyph("drive_file_rename_outline", 0xE9A2), [a, entry, dir = fs->paths().dirname(entry.path)] {
      if (a.startEdit) a.startEdit(ExplorerEditKind::rename, dir, entry);
    });
    add(
        app.deletesToTrash() ? l.moveToRecycleBin() : l.delete_(), glyph("delete", 0xE872),
        [a, entry] {
          if (a.remove) a.remove(entry);
        },
        true);
  }
  // Blocks without rows leave dividers side by side, as happens after the clone row for the root
  // of a scratch workspace without changes, so the finished list is trimmed last.
  return trimDividers(out);
}
