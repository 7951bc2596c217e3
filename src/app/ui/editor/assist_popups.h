#pragma once
// The code editor's assist popups: the completion list, the hover card with problems and the
// quick-fix row, and the signature card; where each goes beside its anchor. They never take
// keyboard focus: keys stay with the editor, a click on a list row accepts it.
#include <QHash>
#include <QList>
#include <QStaticText>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/editor/assist_text.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "lsp/lsp_protocol.h"

class QScrollArea;
class QLabel;

// ---- placement ----

struct PopupPlacement {
  bool below = true;     // hangs under its anchor; false: stands on top of it
  double dx = 0;         // the popup's left edge from the anchor's left edge
  double maxHeight = 0;  // the greatest height it may take
  bool operator==(const PopupPlacement&) const = default;
};

struct PopupRequest {
  double height = 0;  // asked
  double width = 0;
  double maxHeight = 400;
  bool preferAbove = false;
  double shiftX = 0;
};

// Where a popup goes for an anchor box in overlay coordinates; none while either has no size.
std::optional<PopupPlacement> placePopup(const QRectF& anchor, const QSizeF& overlay, const PopupRequest& request);
// The popup's box for a placement: its top-left under the anchor, or its bottom-left on top.
QRectF followAnchor(const QRectF& anchor, const PopupPlacement& placement, QSizeF size);

// The light bulb of quick fixes, in its outlined form.
MaterialGlyph lightBulbGlyph();

// ---- completion ----

// The suggestions that match what was typed from `wordStart` to `caret`, best first, at most
// 300. `textIn` reads the document between two offsets. A suggestion whose edit range starts
// before the word (at most 256 characters before the caret) is matched from there.
QList<CompletionSuggestion> rankCompletions(const QList<CompletionSuggestion>& all, qsizetype wordStart,
                                            qsizetype caret,
                                            const std::function<QString(qsizetype, qsizetype)>& textIn);

// The glyph and colour in front of a suggestion of an LSP completion item kind.
std::pair<QString, QRgb> completionKindBadge(std::optional<int> kind, const TarnColors& colors);
// The first of at most 8 rows shown, so that the selected one is in view.
int firstVisibleRow(int selected, int count);

class CompletionPopup : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 26;
  static constexpr int kMaxRows = 8;
  static constexpr int kWidth = 380;

  explicit CompletionPopup(QWidget* parent = nullptr);
  void setState(const QList<CompletionSuggestion>& filtered, int selected, const TarnColors& colors);
  void setOnAccept(std::function<void(int)> accept) { accept_ = std::move(accept); }
  int selected() const { return selected_; }
  int firstRow() const { return firstVisibleRow(selected_, static_cast<int>(items_.size())); }
  int shownRows() const;
  bool documentationShown() const;
  QString documentationText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  const QStaticText& shaped(int font, const QString& text) const;

  QList<CompletionSuggestion> items_;
  mutable QHash<QString, QStaticText> shaped_;
  int selected_ = 0;
  TarnColors colors_;
  std::function<void(int)> accept_;
  QScrollArea* docArea_;
  QLabel* doc_;
};

// ---- cards ----

// Markdown blocks (or other rich rows) as read-only text that the mouse can select.
class AssistTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit AssistTextView(QWidget* parent = nullptr);
  void setBlocks(const std::vector<AssistBlock>& blocks, const TarnColors& colors);
  // Adds one paragraph of rich text below what is there.
  void addParagraph(const RichText& text, double marginTop, double marginBottom, double lineHeight = 0);
  void addRule(const TarnColors& colors);
  // A marker in a column of its own beside wrapping text (list items, problems).
  void addMarkedRow(const QString& marker, const QTextCharFormat& markerFormat, double markerWidth,
                    const RichText& text, double marginTop, double marginBottom, double lineHeight);
  int heightFor(int width) const;
  QString plainText() const { return document()->toPlainText(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return heightFor(w); }
  QSize sizeHint() const override;
  bool empty() const { return empty_; }

 private:
  bool empty_ = true;
};

struct HoverProblem {
  QString text;
  QRgb color = 0;
  bool operator==(const HoverProblem&) const = default;
};

class HoverCard : public QWidget {
  Q_OBJECT
 public:
  HoverCard(const TarnColors& colors, QList<HoverProblem> problems, std::optional<QString> text,
            const CodeHighlighter& highlight, std::function<void()> quickFix, QWidget* parent = nullptr);
  const QList<HoverProblem>& problems() const { return problems_; }
  const std::optional<QString>& text() const { return text_; }
  bool offersQuickFix() const { return quickFixButton_ != nullptr; }
  QWidget* quickFixButton() const { return quickFixButton_; }
  int heightFor(int width) const;

 private:
  QList<HoverProblem> problems_;
  std::optional<QString> text_;
  QWidget* quickFixButton_ = nullptr;
  AssistTextView* problemView_ = nullptr;
  AssistTextView* textView_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

class SignatureCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 560;
  SignatureCard(const TarnColors& colors, const SignatureHint& hint, const CodeHighlighter& highlight,
                QWidget* parent = nullptr);
  // The signature row as drawn: counter, label pieces and their formats.
  const RichText& signatureRow() const { return row_; }
  QString plainText() const { return view_->plainText(); }
  int heightFor(int width) const;

 private:
  RichText row_;
  AssistTextView* view_;
};

// The signature row of a hint: "2/3" before the label when there are several, the active
// parameter set off when its range is known and not empty, else the label coloured as code.
RichText signatureRow(const SignatureHint& hint, const TarnColors& colors, const CodeHighlighter& highlight);
