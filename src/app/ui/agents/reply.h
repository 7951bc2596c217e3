#pragma once
// An agent's reply (or a task's goal) rendered read-only as Markdown, with the links of the
// reply: web and mail addresses open outside, file references open in the editor, and inline
// code that names a file becomes such a reference.
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "look/colors.h"

class AppState;
class CodeController;
class Grammar;
class MarkdownPreview;

// The trimmed text when it reads as a reference to a file ("src/app.ts:12:4", "README.md#L7",
// "./lib/x.py"), else none; version numbers and decimals stay plain.
std::optional<QString> agentCodePath(const QString& text);

// Opens a link of a reply. Only http, https and mailto leave the program; any other scheme, and
// a link that does not parse, does nothing. Anything else is a file of the workspace, opened at
// its line and column, or the notice that it "isn't in this project.". Never throws.
QCoro::Task<void> openAgentLink(AppState& state, QString link);

// The grammar of a fenced block's language name: by a language's id, alias or extension, as
// the active extensions contribute them; none without a match.
std::shared_ptr<Grammar> grammarForLanguage(AppState& state, const QString& language);

class Reply : public QWidget {
  Q_OBJECT
 public:
  // `hostScrolls`: the host scrolls the reply and tells it what shows (showSpan), so only the
  // blocks near that are laid out.
  Reply(AppState& app, QString text, double fontSize, QWidget* parent = nullptr, bool hostScrolls = false);
  ~Reply() override;
  // A reply that grew while the agent streams: the text is replaced only when it differs, so
  // an unchanged one keeps its rendered blocks.
  void setText(const QString& text);
  QString text() const;
  // The stretch of the reply that its host shows (the reply's coordinates): only blocks near it
  // are laid out. Returns how much the reply grew above the stretch's top in doing so.
  double showSpan(double top, double bottom);
  MarkdownPreview* preview() const { return preview_; }
  CodeController* controller() const { return text_.get(); }

 protected:
  // The default selection menu: Copy (what is selected, else the reply as the agent wrote it)
  // and Select all.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  TarnColors colors_;
  std::unique_ptr<CodeController> text_;
  MarkdownPreview* preview_ = nullptr;
};
