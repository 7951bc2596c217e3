#pragma once
// The layer of toasts over a window: each notice becomes a toast at the bottom right, repeats
// fold into a counter, each closes after its notice's time, every countdown pauses while the
// pointer rests on the stack, and a notice's button runs its action. The owner hands notices in
// with add(); the layer takes no model of its own.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "state/notice.h"
#include "ui/kit/motion.h"

class GlassPanel;
class NoticeToast;

class NotificationLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kEnterMs = 220;
  static constexpr int kExitMs = 180;
  static constexpr int kMaxShown = 4;

  // Lies over `window` (its parent); `bottomOffset` is the stack's distance from the bottom edge.
  NotificationLayer(QWidget* window, const TarnColors& colors, int bottomOffset = 40);
  ~NotificationLayer() override;

  void setColors(const TarnColors& colors);
  void setBottomOffset(int px);
  // Shown after the notices; the layer does not own a card it is given back from.
  void setUpdateCard(QWidget* card);

  // Shows a notice (or counts a repeat of one that is shown).
  void add(const Notice& notice);
  // Closes the shown notice of that tag, if any.
  void withdraw(const QString& tag);

  // What a test or the shell may read of one entry, oldest first.
  struct EntryState {
    QString text;
    int count = 1;
    bool leaving = false;
    qint64 remainingMs = 0;
    bool counting = false;  // a countdown runs
  };
  std::vector<EntryState> entries() const;
  bool paused() const { return paused_; }
  // The toast views, in order on screen (leaving ones included).
  std::vector<NoticeToast*> toasts() const;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;

 private:
  struct Entry;
  void schedule(Entry& e);
  void dismiss(quint64 key);
  void act(quint64 key);
  void gone(quint64 key);
  void close(Entry& e);
  void pause(bool paused);
  void checkDeadlines();
  void relayout();
  Entry* find(quint64 key);

  QPointer<QWidget> window_;
  TarnColors colors_;
  int bottomOffset_;
  QPointer<QWidget> updateCard_;
  std::vector<std::unique_ptr<Entry>> entries_;
  quint64 nextKey_ = 1;
  bool paused_ = false;
  bool alive_ = true;
};

// One toast: the glass card with the kind icon, the title and text, the action button and the
// counter badge, and the close button on its corner while the pointer is over it.
class NoticeToast : public QWidget {
  Q_OBJECT
 public:
  NoticeToast(const TarnColors& colors, std::function<void()> onClose, std::function<void()> onAction,
              QWidget* parent);
  void setNotice(const Notice& notice, int count);
  void setColors(const TarnColors& colors);
  const Notice& notice() const { return *notice_; }
  int count() const { return count_; }
  // The card inside the toast's area (8 px in from its top and right).
  QRectF card() const;
  QWidget* closeButton() const { return close_; }
  // The glass the card stands on.
  GlassPanel* glass() const { return glass_; }
  QWidget* actionButton() const { return action_; }
  bool closeVisible() const;
  QRgb kindColor() const;
  int heightFor(int width) const;
  // Takes the hover from where the pointer is now: a toast that moved under a still pointer
  // gets no enter or leave until the pointer moves.
  void followPointer();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void layoutChildren();
  void setHovered(bool hovered);
  // The icon, texts and badge, in the toast's coordinates.
  void paintContent(QPainter& p);
  QStringList textLines(double width) const;
  TarnColors colors_;
  std::optional<Notice> notice_;
  int count_ = 1;
  std::function<void()> onClose_;
  std::function<void()> onAction_;
  GlassPanel* glass_ = nullptr;
  QWidget* close_ = nullptr;
  QWidget* action_ = nullptr;
  Motion closeFade_;
  bool hovered_ = false;
};
