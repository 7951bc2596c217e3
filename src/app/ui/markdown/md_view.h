#pragma once
// The body of a Markdown file's tab: the code editor, the rendered preview, or both side by side
// with their scrolling kept together. The tab's controller is the one document: the editor
// edits it, the preview follows it.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "editor/editing_value.h"
#include "look/colors.h"

class AppState;
#include "ui/editor/code_editor.h"
class FileTab;
class Grammar;
class MarkdownPreview;
class SplitPanes;
class QScrollBar;
class QScrollArea;

bool isMarkdownPath(const QString& path, const std::optional<QString>& languageId);

enum class MdMode { code, split, preview };

class MarkdownWorkspace : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNarrowBelow = 700;

  // `editor` is the tab's code editor; the view takes it as a child.
  MarkdownWorkspace(AppState& app, FileTab& tab, CodeEditor* editor, QWidget* parent = nullptr);
  ~MarkdownWorkspace() override;

  // The modes the user picked, by file path, for the life of the process.
  static QHash<QString, MdMode>& modes();

  MdMode mode() const;
  void setMode(MdMode mode);
  bool narrow() const;
  // Whether the modes' switch shows its labels: not in a narrow window, nor in a group too
  // narrow for the labelled switch beside the toolbar.
  bool labelledModes() const;
  static constexpr int kLabelledModesFrom = 480;
  bool editsPreview() const;
  double split() const { return split_; }
  bool previewLeads() const { return previewLeads_; }

  CodeEditor* editor() const { return editor_; }
  MarkdownPreview* preview() const { return preview_; }
  SplitPanes* panes() const { return panes_; }
  QWidget* modeSwitch() const { return switch_; }

  // The link handler: web and mail addresses go out, files open at their line.
  QCoro::Task<void> openLink(QString href);
  QCoro::Task<std::optional<QByteArray>> loadImage(QString src);
  // The workspace path a link or image source names; none when its escapes do not decode.
  std::optional<QString> resolve(const QString& src) const;
  std::shared_ptr<Grammar> grammarFor(const QString& language) const;

  // ---- The toolbar's edits.
  // The value a tool starts from: the in-place editor's selection while the preview takes the
  // edits and a block is edited, else the code editor's (the end of the text before it had one).
  EditingValue target() const;
  // Writes the transform of `from` (default: target()) into the document as one step, then
  // reopens the changed block in place or gives the code editor the focus.
  void apply(const std::function<EditingValue(const EditingValue&)>& transform,
             std::optional<EditingValue> from = std::nullopt);
  QCoro::Task<void> addReference();
  QCoro::Task<void> addSnippet();
  // The project's files, root-relative with "/", for the file picker.
  QCoro::Task<QStringList> projectFiles();
  QWidget* toolbar() const;
  // Where the pickers are shown from; tests answer them here instead.
  std::function<QCoro::Task<std::optional<QString>>(QString hint, QString title)> pickFile;
  std::function<QCoro::Task<std::optional<std::pair<int, int>>>(std::shared_ptr<Grammar> grammar, QString path,
                                                                 QString text, double fontSize)>
      pickLineRange;

  // Where addresses go; the system's URL handler unless a test sets it.
  std::function<void(const QString&)> openExternal;

  // Biggest local image read, in bytes.
  static constexpr qint64 kImageLimit = 32 * 1024 * 1024;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A project file chosen with the picker (or pickFile); none when the choice was dismissed.
  QCoro::Task<std::optional<QString>> chooseFile(QString hint, QString title);
  void relayoutBody();
  void rebuildSwitch();
  void rebuildToolbar();
  // The step-1 value of an inserting tool on the text as it is now: the same when nothing
  // changed, else its selection moved by what changed around it.
  EditingValue onCurrentText(const EditingValue& taken) const;
  QString fullPath(const QString& relative) const;
  void editorScrolled(bool force = false);
  void previewScrolled();

  AppState& app_;
  FileTab& tab_;
  QPointer<CodeEditor> editor_;
  MarkdownPreview* preview_ = nullptr;
  SplitPanes* panes_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* switch_ = nullptr;
  QScrollArea* toolbar_ = nullptr;
  QWidget* body_ = nullptr;
  QPointer<QWidget> window_;
  double split_ = 0.5;
  bool previewLeads_ = false;
  bool syncing_ = false;
  bool lastInPreview_ = false;
  std::optional<MdMode> shown_;
  std::optional<bool> shownNarrow_;
  std::optional<bool> shownLabels_;
};

// The step-1 selection of `taken` carried over to `now`: a change wholly before it shifts it, one
// wholly after leaves it, and one that overlaps it leaves the caret `caret` with nothing selected.
TextSelection mdCarrySelection(const QString& taken, TextSelection selection, const QString& now, qsizetype caret);

// Percent-decodes like decodeURIComponent: none for a broken escape or bytes that are not UTF-8.
std::optional<QString> mdPercentDecode(const QString& text);
