#pragma once
// One short message for the user: a sentence, an optional title, a kind and an
// optional button. The notification layer shows it; this type only decides the
// kind (guessed from the English text when the sender gives none), how long it
// stays and when two notices are the same.
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

enum class NoticeKind { info, success, warning, error };

struct NoticeAction {
  NoticeAction(QString label, std::function<void()> callback)
      : label(std::move(label)), callback(std::move(callback)) {}
  QString label;
  std::function<void()> callback;
};

class Notice {
 public:
  explicit Notice(QString text, std::optional<QString> title = std::nullopt,
                  std::optional<NoticeKind> kind = std::nullopt,
                  std::optional<NoticeAction> action = std::nullopt);

  const QString& text() const { return text_; }
  const std::optional<QString>& title() const { return title_; }
  NoticeKind kind() const { return kind_; }
  const std::optional<NoticeAction>& action() const { return action_; }
  // A notice about one thing under way (a download's progress): a later notice with the same
  // tag takes its place instead of stacking, and the sender withdraws it when the thing ends.
  const QString& tag() const { return tag_; }
  Notice& tagged(QString tag) {
    tag_ = std::move(tag);
    return *this;
  }

  // The display time: a base by kind, 45 ms per character of the text (at
  // most 6 s; the title does not count), 3 s more with a button.
  std::chrono::milliseconds shownFor() const;
  // Equal text, title and kind; the action is not compared.
  bool same(const Notice& other) const;

  // The kind an English text suggests: error, then warning, then success
  // words; info when none matches.
  static NoticeKind guessKind(const QString& text);

 private:
  QString text_;
  std::optional<QString> title_;
  NoticeKind kind_;
  std::optional<NoticeAction> action_;
  QString tag_;
};
