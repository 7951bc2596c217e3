#pragma once
// A terminal emulator: the program's output goes in, a screen of cells with
// scroll-back comes out, and keys typed into it come back as bytes for the
// program. libvterm's state layer parses; the cells are our own. Output is
// parsed as it arrives, and the screen never depends on how it was chunked.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "terminal/terminal_screen.h"

struct VTerm;
struct VTermState;

// The keys with names; everything else arrives as text.
enum class TerminalKey {
  enter,
  tab,
  backspace,
  escape,
  up,
  down,
  left,
  right,
  insert,
  delete_,
  home,
  end,
  pageUp,
  pageDown,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

class TerminalEmulator : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultScrollback = 10000;

  explicit TerminalEmulator(int columns = 80, int rows = 24, int scrollback = kDefaultScrollback,
                            QObject* parent = nullptr);
  ~TerminalEmulator() override;

  int columns() const { return screen_.columns(); }
  int rows() const { return screen_.rows(); }
  const TerminalScreen& screen() const { return screen_; }
  TerminalScreen& screen() { return screen_; }

  // Output of the program, in any chunks.
  void write(QByteArrayView bytes);
  // Text shown as if the program printed it (an error line, an agent's commands).
  void write(const QString& text) { write(QByteArrayView(text.toUtf8())); }

  // A new size in cells; `onResize` hears it with the pixel sizes.
  void resize(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);

  // Data for the program: typed keys, text, pastes and the emulator's own answers.
  std::function<void(const QByteArray&)> onOutput;
  std::function<void(int columns, int rows, int pixelWidth, int pixelHeight)> onResize;

  void keyInput(TerminalKey key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Text typed, one or more characters; Ctrl and Alt as a terminal sends them.
  void textInput(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Pasted text, bracketed when the program asked for it. The bracket's own
  // sequences are taken out of the text, so a paste cannot end it early.
  void paste(const QString& text);

  struct Cursor {
    int row = 0, column = 0;
    bool visible = true;
  };
  Cursor cursor() const { return cursor_; }
  QString title() const { return title_; }
  bool bracketedPaste() const;

  QString bufferText() const { return screen_.bufferText(); }
  void clearScreen();
  void clearScrollback() {
    screen_.clearScrollback();
    emitDamage();
  }
  // Moves the cursor on screen (0-based), as a program would.
  void moveCursor(int row, int column);

 signals:
  // Rows changed: the views take the damage from the screen and repaint those rows.
  void damaged();
  void titleChanged(const QString& title);
  void bell();

 private:
  class Feed;
  friend class Feed;
  void emitDamage();
  void flush();
  void pass(const char* bytes, size_t n);
  void passSequence(const std::string& seq);
  void passStyle(const std::string& seq);
  void passText(const char* bytes, size_t n, bool ascii);
  // Moves libvterm's cursor to where the text written here left ours.
  void syncCursor();
  // Each takes what it handles off the front of a run of text.
  void attachLeadingMarks(const char*& bytes, size_t& n);
  void writeDirect(const char*& bytes, size_t& n, bool ascii);
  void sendOutput(const char* bytes, size_t n);

  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  TerminalScreen screen_;
  std::unique_ptr<Feed> feed_;
  std::string batch_;  // whole sequences and characters waiting for the parser
  std::string scratch_;
  TerminalPen pen_;
  Cursor cursor_;
  QString title_;
  bool phantom_ = false;              // a character was printed in the last column; the next one wraps
  int glyphRow_ = -1, glyphAt_ = -1;  // where the last character went
  bool autowrap_ = true;
  bool insert_ = false;
  bool plainRows_ = true;  // no character sets, margins or double-size lines in play
  bool altScreen_ = false;
  bool titlePending_ = false;
  bool bellPending_ = false;
  // Where libvterm last printed marks of no width, and the marks the cell had before.
  int loneRow_ = -1, loneColumn_ = -1;
  bool droppedWide_ = false;  // the last character was wide and did not fit (autowrap off)
  size_t utf8End_ = 0;        // where text beyond ASCII ends in the batch
  int syncColumn_ = -1;       // where libvterm's cursor must go before anything that needs it
  std::u32string loneBase_;
  friend struct VtermCallbacks;
};
