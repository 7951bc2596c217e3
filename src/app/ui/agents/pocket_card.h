#pragma once
// An item that waits on the user on another device (a permission, a card in review),
// answered from this window through the pocket inbox.
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "agents/pocket_inbox.h"
#include "look/colors.h"

class AppState;
class Pill;

class PocketCard : public QWidget {
  Q_OBJECT
 public:
  PocketCard(AppState& app, PocketItem item, QWidget* parent = nullptr);
  const PocketItem& item() const { return item_; }
  // "agent · project · on device", the parts that are there.
  QString meta() const;
  QString title() const;
  const QList<Pill*>& pills() const { return pills_; }
  // The option whose answer is on its way; none while the card waits.
  const std::optional<QString>& sending() const { return sending_; }

 private:
  void answer(const QString& option);
  QCoro::Task<void> send(QString option);
  void relabel();

  AppState& app_;
  TarnColors colors_;
  PocketItem item_;
  QList<Pill*> pills_;
  std::optional<QString> sending_;
};
