#pragma once

// The document model of one open file: the text (kept as lines, with their start offsets kept
// up to date edit by edit), the selection and composing range, the undo history with its save
// point, and everything that colours and marks the text: grammar and tokenizer, syntax theme,
// diagnostics, semantic spans, search matches and the ctrl-hover link.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/notify.h"
#include "core/syntax_theme.h"
#include "editor/editing_value.h"
#include "extensions/language_configuration.h"
#include "lsp/lsp_protocol.h"

class Grammar;
class ScopeList;
class DocumentTokenizer;
struct Token;

// One problem range as the editor shows it. `color` encodes the severity; the caller picks it.
struct EditorDiagnostic {
  qsizetype start = 0;
  qsizetype end = 0;  // exclusive
  QString message;
  QColor color;
  std::optional<QString> source;

  // Language-server positions over `text`; a reversed range is swapped and an empty one is
  // widened to one character where there is one that is not a line break.
  static EditorDiagnostic fromLsp(const QString& text, const LspPosition& start, const LspPosition& end,
                                  const QColor& color, const QString& message,
                                  const std::optional<QString>& source = std::nullopt);

  bool operator==(const EditorDiagnostic&) const = default;
};

// What an edit was, for the undo history: consecutive typing merges into one step; every
// other kind is a step of its own.
enum class EditKind { Typing, Paste, Command, Completion, Reload, Other };

// A stretch of text with its style. Runs from buildTextSpan() that share a style object are
// drawn alike and were merged where adjacent.
struct StyledRun {
  qsizetype start = 0;
  qsizetype end = 0;
  SyntaxStyle style;
};

// One coloured stretch of a line, in columns of that line.
struct LineColorRun {
  qsizetype start = 0;
  qsizetype end = 0;
  QColor color;
  bool operator==(const LineColorRun&) const = default;
};

// Properties that buildTextSpan() sets on a QTextCharFormat beyond Qt's own: the thickness of the
// underline (a double, in logical pixels).
inline constexpr int kDecorationThicknessProperty = QTextFormat::UserProperty + 1;

class CodeController : public Notifier {
  Q_OBJECT
 public:
  CodeController(const QString& text, const SyntaxTheme& theme, int tabSize, QObject* parent = nullptr);
  ~CodeController() override;

  // ---- The editing value.

  // Assembles the whole text: costs the document. For a part of it use the line accessors.
  EditingValue value() const;
  // Takes a whole value. Diagnostics, semantic spans and the link move by the first difference
  // from the current text and the change in length; the text change is one undo step of kind
  // Other (Reload for `kind` Reload).
  void setValue(const EditingValue& value, EditKind kind = EditKind::Other);
  // The whole text, assembled on first use after an edit and kept until the next one.
  const QString& text() const;
  qsizetype length() const { return length_; }
  // Counts every change of the text, undo and redo included.
  quint64 revision() const { return revision_; }

  const TextSelection& selection() const { return selection_; }
  // Clamped to the text. A selection change alone ends a typing run when the caret jumps.
  void setSelection(const TextSelection& selection);
  const TextRange& composing() const { return composing_; }
  void setComposing(const TextRange& composing);

  // ---- Lines. Lines are separated by "\n"; a CR LF document keeps its "\r" at each line's end.

  qsizetype lineCount() const { return lines_.size(); }
  // A language server's position as an offset into this text, from the line index: a line past
  // the end is the text's end, a character past its line the line's end.
  qsizetype offsetOf(const LspPosition& position) const;
  // EditorDiagnostic::fromLsp over this text, without building it or scanning it from the start.
  EditorDiagnostic diagnosticFromLsp(const LspPosition& start, const LspPosition& end, const QColor& color,
                                     const QString& message, const std::optional<QString>& source) const;
  // The line's text without its "\n"; valid until the next edit.
  const QString& lineText(qsizetype line) const { return lines_.at(line); }
  qsizetype lineStart(qsizetype line) const;
  // The offset of the line's "\n" (after a CR LF line's "\r"), or the text's length for the last line.
  qsizetype lineEnd(qsizetype line) const { return lineStart(line) + lines_.at(line).size(); }
  // The line that holds an offset (offsets are clamped to the text).
  qsizetype lineAt(qsizetype offset) const;
  // "\r\n" when the first line break of the text is CR LF, else "\n".
  QString lineBreak() const;
  QString textIn(qsizetype start, qsizetype end) const;
  // The character at an offset; a null character outside the text.
  QChar charAt(qsizetype offset) const;

  // ---- Edits.

  // Replaces [start, end) with `text`. Marks move by the edit itself (no scan of the text). The
  // selection becomes `selectionAfter` when given; otherwise each end of it keeps its place
  // before the edit, moves with the text after it and lands after the new text inside it (so a
  // caret at `end` ends up after the inserted text).
  void replace(qsizetype start, qsizetype end, const QString& text, EditKind kind = EditKind::Other,
               std::optional<TextSelection> selectionAfter = std::nullopt);
  // Every edit until the matching endEdit() forms one undo step of the given kind. Nests.
  void beginEdit(EditKind kind);
  void endEdit();

  // ---- Undo history.

  bool canUndo() const;
  bool canRedo() const;
  // Each restores the text and the selection it had; false when there was nothing to do.
  bool undo();
  bool redo();
  // The current text is the saved one; isModified() is false until the text leaves it.
  void markSaved();
  bool isModified() const;
  // Typing runs end after this pause (the time comes from core/clock).
  static constexpr qint64 kTypingPauseMs = 1000;

  // ---- Colouring and marks.

  const std::shared_ptr<Grammar>& grammar() const { return grammar_; }
  // Also when it is the same grammar: a new tokenizer starts with an empty cache.
  void setGrammar(std::shared_ptr<Grammar> grammar);
  // Null exactly when there is no grammar.
  DocumentTokenizer* tokenizer() const { return tokenizer_.get(); }

  const SyntaxTheme& theme() const { return theme_; }
  // An equal theme changes nothing and does not notify.
  void setTheme(const SyntaxTheme& theme);
  const SyntaxStyleCache& styleCache() const { return styleCache_; }

  // Read by the line commands and typing assistance; assigning it notifies nobody.
  const LanguageConfiguration& languageConfig() const { return languageConfig_; }
  void setLanguageConfig(const LanguageConfiguration& config) { languageConfig_ = config; }

  int tabSize() const { return tabSize_; }
  // Notifies when it changes (the indent unit follows it).
  void setTabSize(int tabSize);
  // `tabSize` spaces.
  QString indentUnit() const { return QString(tabSize_, u' '); }

  const QList<TextRange>& matches() const { return matches_; }
  int currentMatch() const { return currentMatch_; }
  void setMatches(const QList<TextRange>& matches, int current);

  const QList<EditorDiagnostic>& diagnostics() const { return diagnostics_; }
  void setDiagnostics(const QList<EditorDiagnostic>& diagnostics);
  // Diagnostics with start <= offset <= end, in list order.
  QList<EditorDiagnostic> diagnosticsAt(qsizetype offset) const;

  // Sorted by start.
  const QList<SemanticSpan>& semantics() const { return semantics_; }
  void setSemantics(QList<SemanticSpan> spans);

  const std::optional<TextRange>& link() const { return link_; }
  void setLink(const std::optional<TextRange>& link);

  static constexpr QRgb kLinkColor = 0xFF8FA9CF;
  static constexpr QRgb kMatchColor = 0x55FFD479;
  static constexpr QRgb kCurrentMatchColor = 0xAA06B6F0;
  QColor linkColor() const { return QColor::fromRgba(kLinkColor); }
  QColor matchColor() const { return QColor::fromRgba(kMatchColor); }
  QColor currentMatchColor() const { return QColor::fromRgba(kCurrentMatchColor); }

  // ---- Styled text.

  // Styled runs of lines [firstLine, firstLine + count) in document offsets, each with its line
  // break (the text's last line has none), with search, diagnostic, link and (when
  // `withComposing`) composing overlays. `style` is the editor's text style; the theme's foreground replaces
  // its colour. Costs the asked lines (plus tokenizing the lines above them not tokenized yet).
  // Without `withSyntax` the text takes the theme's foreground, as a text with no grammar does.
  QList<StyledRun> buildTextSpan(const QTextCharFormat& style, qsizetype firstLine, qsizetype count,
                                 bool withComposing = true, bool withSyntax = true);
  // Token colours per line for the minimap, cached per text.
  const QList<QList<LineColorRun>>& lineColors();
  // The tokens of one line (empty without a grammar), also in a text too long to be coloured.
  const QList<Token>& lineTokens(qsizetype line);
  // Whether the line's colours are at hand without running the grammar (true for a text that
  // is not coloured).
  bool lineTokensReady(qsizetype line) const;
  // Lets the grammar run on, on a thread of its own, over the lines below those tokenized so
  // far up to line `until` (exclusive), so that a view scrolling there finds them ready. Once
  // it has done line `notifyAt` (when given), aheadTokenized() follows in a later loop turn.
  void tokenizeAhead(qsizetype until, qsizetype notifyAt = -1);
  // Whether the line's colours wait for that thread: it lies `within` lines or more past the
  // lines tokenized so far (or below a line edited that far above it), so colouring it here
  // would run the grammar over every line from there. False for a text that is not coloured.
  // With `handOver` (the caller colours the line when this says no), lines below a line edited
  // far above go to the thread from then on.
  bool lineTokensPending(qsizetype line, qsizetype within = 0, bool handOver = true);

  // Texts longer than this are not tokenized.
  static constexpr qsizetype kMaxTokenizedLength = 2000000;
  // Whether the lines are coloured by the grammar: there is one and the text is within the bound.
  bool tokenized() const;

 signals:
  // Each change of the text as it happens (undo and redo included): [start, end) of the text
  // before it became `text`. A view that follows the text keeps its own copy up to date with
  // it instead of assembling the whole text after every keystroke. Receivers must not edit.
  void edited(qsizetype start, qsizetype end, const QString& text);
  // The tokenizer's thread reached the line a tokenizeAhead() asked to hear about.
  void aheadTokenized();

 private:
  struct Edit;
  struct Step;
  struct ScopeRun;

  void applyEdit(qsizetype start, qsizetype end, const QString& text);
  void moveMarks(qsizetype p, qsizetype delta);
  void record(qsizetype start, const QString& removed, const QString& inserted, EditKind kind,
              const TextSelection& before);
  void closeStep();
  void restore(const Step& step, bool forward);
  TextSelection clampSelection(TextSelection selection) const;
  void flushLineStarts(qsizetype upTo) const;
  QList<ScopeRun> scopeRuns(qsizetype firstLine, qsizetype endLine, bool withSyntax);
  QList<ScopeRun> withSemantics(const QList<ScopeRun>& runs) const;
  struct Overlay;
  static QList<StyledRun> applyOverlays(const QList<StyledRun>& runs, const std::vector<Overlay>& overlays);
  SyntaxStyle baseStyleFor(const QTextCharFormat& style);
  SyntaxStyle styleOf(const ScopeList& scopes, const QTextCharFormat& base);

  QStringList lines_;
  // Start offset of each line; those after pendingLine_ are short by pendingDelta_, so typing
  // on one line shifts nothing.
  mutable std::vector<qsizetype> starts_;
  mutable qsizetype pendingLine_ = 0;
  mutable qsizetype pendingDelta_ = 0;
  qsizetype length_ = 0;
  quint64 revision_ = 0;
  mutable QString text_;
  mutable bool textValid_ = false;
  TextSelection selection_;
  TextRange composing_;

  std::shared_ptr<Grammar> grammar_;
  std::unique_ptr<DocumentTokenizer> tokenizer_;
  SyntaxTheme theme_;
  SyntaxStyleCache styleCache_;
  // styleCache_'s styles by scope list, found without joining the scopes into a key.
  struct ScopeStyles;
  std::unique_ptr<ScopeStyles> scopeStyles_;
  // lineColors() resolves over a bare base style, so its styles are kept apart from the
  // editor's (the colours agree).
  SyntaxStyleCache colorCache_;
  QTextCharFormat styleCacheBase_;
  SyntaxStyle baseStyle_;
  LanguageConfiguration languageConfig_;
  int tabSize_ = 2;
  QList<TextRange> matches_;
  QList<EditorDiagnostic> diagnostics_;
  QList<SemanticSpan> semantics_;
  std::optional<TextRange> link_;
  int currentMatch_ = -1;
  std::optional<quint64> lineColorsSource_;
  QList<QList<LineColorRun>> lineColorsCache_;

  std::vector<Step> undo_;
  std::vector<Step> redo_;
  // Number of undo steps at the save point; -1 when it can no longer be reached.
  qsizetype savedDepth_ = 0;
  int editDepth_ = 0;
  EditKind groupKind_ = EditKind::Other;
  TextSelection groupBefore_;
  bool groupStarted_ = false;
  bool typingOpen_ = false;
  qint64 lastTypingMs_ = 0;
};
