#pragma once
// What VS Code extensions put into the status bar: one strip for the left side (the running
// progress, then the left items) and one for the right. Each follows the window's bridge.
#include <QFont>
#include <QString>
#include <QWidget>

class AppState;
struct VsCodeStatusItem;

class VsCodeStatusItems : public QWidget {
 public:
  static constexpr QRgb kWarning = 0xFFE5A33B;
  // `font` and `color` are the status bar's text style.
  VsCodeStatusItems(AppState& app, QFont font, QRgb color, bool right, QWidget* parent = nullptr);
  // What the strip shows, in order: "progress: <title>" and "item: <text>" lines.
  QStringList shown() const;

 private:
  void refresh();
  QWidget* item(const VsCodeStatusItem& item);

  AppState& app_;
  QFont font_;
  QRgb color_;
  bool right_;
  QString built_;
  QStringList shown_;
};
