#pragma once
// What VS Code extensions put into the status bar: one strip for the left side (the running
// progress, then the left items) and one for the right. Each follows the window's bridge.
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

class AppState;
struct VsCodeStatusItem;

class VsCodeStatusItems : public QWidget {
 public:
  static constexpr QRgb kWarning = 0xFFE5A33B;
  // `font` and `color` are the status bar's text style; no colour follows the scheme's status text.
  VsCodeStatusItems(AppState& app, QFont font, std::optional<QRgb> color, bool right, QWidget* parent = nullptr);
  // What the strip shows, in order: "progress: <title>" and "item: <text>" lines.
  QStringList shown() const;

 private:
  void refresh();
  QWidget* item(const VsCodeStatusItem& item);

  AppState& app_;
  QFont font_;
  std::optional<QRgb> given_;
  QRgb color_ = 0;
  bool right_;
  QString built_;
  QStringList shown_;
};
