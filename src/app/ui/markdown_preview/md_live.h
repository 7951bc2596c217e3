#pragma once
// Raw Markdown while it is edited: the controller holds the text, selection and composing range
// and styles each line (headings large, markers dimmed, emphasis applied), and the field draws
// that text itself. Qt's text documents turn "\r\n" into "\n"; drawing it here keeps the live
// text equal to the source slice, so CR LF files keep their line ends.
#include <QList>
#include <QObject>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "editor/editing_value.h"
#include "markdown/md_document.h"
#include "ui/markdown_preview/md_styles.h"

class MdLiveController : public QObject {
  Q_OBJECT
 public:
  MdLiveController(MdStyles styles, MdBlockKind kind, int level, QString text,
                   std::optional<MdTextStyle> baseStyle = std::nullopt, QObject* parent = nullptr);

  const EditingValue& value() const { return value_; }
  const QString& text() const { return value_.text; }
  const TextSelection& selection() const { return value_.selection; }
  // Emits changed() when the value differs.
  void setValue(EditingValue value);
  void setSelection(TextSelection selection);

  MdStyles styles;
  MdBlockKind kind;
  int level;
  std::optional<MdTextStyle> baseStyle;
  // What Enter types: the line break of the document being edited.
  QString lineBreak = QStringLiteral("\n");

  // One styled line of the text: its offset, its characters without the "\n" (a trailing "\r"
  // stays in `text`, outside every format), its style and the formats of its runs.
  struct Line {
    int start = 0;
    QString text;
    MdTextStyle style;
    QList<QTextLayout::FormatRange> formats;
  };
  QList<Line> lines() const;
  // The style of the whole text when not split into lines.
  MdTextStyle rootStyle() const;

 signals:
  void changed();

 private:
  QList<QTextLayout::FormatRange> inlineLive(const QString& line, const MdTextStyle& style, const QColor& dim) const;
  EditingValue value_;
};

// The field over a live controller: one line (table cells) or many, painted from the
// controller's lines, with the caret and selection, keys, the pointer and input methods.
class MdLiveField : public QWidget {
  Q_OBJECT
 public:
  MdLiveField(MdLiveController* controller, bool singleLine, QWidget* parent = nullptr);

  MdLiveController* controller() const { return controller_; }
  void setAlignment(Qt::Alignment alignment);
  void setHint(QString hint) { hint_ = std::move(hint); update(); }
  void setCaretColor(QColor color) { caret_ = std::move(color); update(); }
  // The caret's rectangle in the field.
  QRectF caretRect() const;
  int heightFor(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(width); }
  QSize sizeHint() const override;
  // The offset nearest a point of the field.
  int offsetAt(QPointF point) const;

 signals:
  // Keys the field leaves to its owner: Enter in a one-line field, Tab and Shift+Tab, Escape,
  // Ctrl+B and Ctrl+I. The owner accepts what it takes.
  void keyLeft(QKeyEvent* event);
  void caretMoved();

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  bool focusNextPrevChild(bool) override { return false; }
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Laid {
    int start = 0;
    int length = 0;  // without a trailing "\r"
    double top = 0;
    double height = 0;
    QColor color;  // of the text no run colours
    std::shared_ptr<QTextLayout> layout;
  };
  void relayout(int width) const;
  const QList<Laid>& laid() const;
  int lineOf(int offset) const;
  void insert(const QString& text);
  void moveTo(int offset, bool extend);
  int step(int offset, int by, bool word) const;

  MdLiveController* controller_;
  bool singleLine_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  QString hint_;
  QColor caret_;
  std::optional<double> goalX_;
  mutable QList<Laid> laid_;
  mutable int laidWidth_ = -1;
  mutable quint64 laidRevision_ = ~0ull;
  quint64 revision_ = 0;
};
