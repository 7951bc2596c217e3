#pragma once
// The view of a terminal emulator: paints the cell grid with the terminal theme
// (only the rows the emulator reports as damaged), a block cursor and the
// selection; turns keys, mouse selection and pastes into emulator input, and
// resizes the emulator to fit.
#include <QPointer>
#include <QRawFont>
#include <QWidget>
#include <functional>

#include "terminal/terminal_emulator.h"
#include "ui/terminal/terminal_theme.h"

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  explicit TerminalView(TerminalEmulator* emulator, QWidget* parent = nullptr);

  void setTheme(const TerminalTheme& theme);
  const TerminalTheme& theme() const { return theme_; }
  void setFontSize(double size);
  // Runs before the view's own shortcuts and key mapping; true when it took the key.
  std::function<bool(QKeyEvent*)> keyHook;

  QSizeF cellSize() const { return {cellWidth_, cellHeight_}; }
  // Lines scrolled back from the bottom of the buffer.
  int scrolledBack() const { return scrolledBack_; }
  void scrollBack(int lines);
  // Rows repainted by the last paint, for the ones who measure.
  int paintedRows() const { return paintedRows_; }

  void copySelection();
  void pasteClipboard();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fit();
  bool fitPending_ = false;

 protected:
  // Every key is the shell's or goes through the hook: its shortcut check and its release
  // stop here, not on their way up through every widget around the view.
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the shell

 private:
  void onDamage();
  TerminalPoint pointAt(QPointF pos) const;
  QColor colorOf(TerminalColor c, bool foreground) const;
  int firstLine() const;  // the line index shown on the top row

  QPointer<TerminalEmulator> emulator_;
  TerminalTheme theme_;
  QFont font_, boldFont_;
  // Glyphs of the ASCII characters, so that plain text is placed cell by cell without shaping.
  QRawFont raw_[2];
  quint32 ascii_[2][128] = {};
  double cellWidth_ = 8, cellHeight_ = 16, ascent_ = 12;
  int scrolledBack_ = 0;
  int paintedRows_ = 0;
  TerminalPoint anchor_;
};
