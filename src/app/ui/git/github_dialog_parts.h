#pragma once
// What the sign-in and clone dialogs share: the services they reach outside
// the window (the browser, the folder picker), and their small pieces: plain
// labels (names from GitHub are never read as markup), glyphs, text buttons in
// the accent colour, a spinner, a progress bar and the one-line field.
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/buttons.h"

struct GitHubDialogServices {
  // Opens a web address in the user's browser; by default the system's.
  std::function<void(const QString& address)> openAddress;
  // The folder to clone into, none when cancelled; by default the system's folder dialog.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title)> pickFolder;

  // These with the system's defaults where one is missing.
  GitHubDialogServices filled() const;
};

namespace github_dialog {

MaterialGlyph glyph(const char* name, char32_t codePoint);

// A one-line label that never reads its text as markup.
QLabel* plainLabel(const QString& text, double px, QRgb color, int weight = QFont::Normal, QWidget* parent = nullptr);

// A label cut with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, double px, QRgb color, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void elide();
  QString full_;
};

// A text button in the accent colour, with an optional glyph before its label;
// no action (or setEnabled(false)) leaves it dim and inert.
class LinkButton : public KitPressable {
 public:
  // How a label wider than the button shows: whole (the button keeps its width), cut in the
  // middle (an address), or wrapped onto further lines (a narrow footer slot).
  enum class Fit { whole, elide, wrap };
  LinkButton(const TarnColors& colors, QString label, std::function<void()> onPressed,
             std::optional<MaterialGlyph> icon = std::nullopt, QWidget* parent = nullptr, Fit fit = Fit::whole);
  void setLabel(QString label);
  void setAction(std::function<void()> onPressed);
  const QString& label() const { return label_; }
  bool acts() const override { return bool(onPressed_) && isEnabled(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return fit_ == Fit::wrap; }
  int heightForWidth(int w) const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  QFont labelFont() const;
  QRectF textBox() const;
  TarnColors colors_;
  QString label_;
  std::function<void()> onPressed_;
  std::optional<MaterialGlyph> icon_;
  Fit fit_;
};

// A thin bar: the share done, or a sweeping segment while the share is unknown.
class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(const TarnColors& colors, QWidget* parent = nullptr);
  // None: indeterminate.
  void setValue(std::optional<double> share);
  std::optional<double> value() const { return value_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  TarnColors colors_;
  std::optional<double> value_;
  int timer_ = 0;
  int phase_ = 0;
};

// The dialogs' one-line field; Enter runs `submit`.
class DialogField : public QLineEdit {
 public:
  DialogField(const TarnColors& colors, std::function<void()> submit, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::function<void()> submit_;
};

}  // namespace github_dialog
