#pragma once
// The ready-made questions on the dialog frame: one line of text, yes or no before a destructive
// step, and a pick among a few described options (the option rows and their list are also used
// on their own).
#include <qcorotask.h>

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"

class QLineEdit;

// Asks for one line of text. The name before the last "." of `initial` starts selected
// ("notes.txt" selects "notes", ".gitignore" nothing). The answer is trimmed and may be empty;
// none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> promptText(QWidget* context, QString title, QString actionLabel,
                                               std::optional<QString> hint = std::nullopt,
                                               QString initial = {});
// The selection promptText starts with: [start, end) in `initial`.
std::pair<int, int> promptInitialSelection(const QString& initial);

// Asks yes or no; true only for the action button, drawn as a danger unless the step is harmless.
QCoro::Task<bool> confirm(QWidget* context, QString title, QString body, QString actionLabel, bool danger = true);

// One option row: icon tile, title and description; activated by a click, Enter or Space.
class TarnDialogOption : public KitPressable {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    QString title = {};
    QString description = {};
    MaterialGlyph icon = {};
    std::function<void()> onTap = nullptr;
    bool autofocus = false;
  };
  explicit TarnDialogOption(Params params, QWidget* parent = nullptr);
  bool acts() const override { return bool(params_.onTap); }
  const Params& params() const { return params_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  bool large() const;
  Params params_;
  bool shownOnce_ = false;
};

// A column of option rows in which Arrow Down and Arrow Up move the focus.
class TarnOptionList : public QWidget {
  Q_OBJECT
 public:
  TarnOptionList(std::vector<QWidget*> options, int spacing = 2, QWidget* parent = nullptr);
  const std::vector<QWidget*>& options() const { return options_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::vector<QWidget*> options_;
  int spacing_;
};

template <typename T>
struct TarnChoice {
  T value;
  QString label;
  QString description;
  MaterialGlyph icon;
};

// The index of the picked option, none when dismissed.
QCoro::Task<std::optional<int>> showTarnChoiceIndex(QWidget* context, QString title,
                                                    std::vector<TarnDialogOption::Params> rows,
                                                    TarnColors colors);

template <typename T>
QCoro::Task<std::optional<T>> showTarnChoice(QWidget* context, QString title,
                                             std::vector<TarnChoice<T>> options, TarnColors colors) {
  std::vector<TarnDialogOption::Params> rows;
  for (const TarnChoice<T>& o : options) {
    TarnDialogOption::Params p;
    p.colors = colors;
    p.title = o.label;
    p.description = o.description;
    p.icon = o.icon;
    rows.push_back(std::move(p));
  }
  QCoro::Task<std::optional<int>> picking =
      showTarnChoiceIndex(context, std::move(title), std::move(rows), colors);
  const std::optional<int> index = co_await std::move(picking);
  if (!index || *index < 0 || *index >= static_cast<int>(options.size())) co_return std::nullopt;
  co_return options[static_cast<size_t>(*index)].value;
}
