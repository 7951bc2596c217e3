#pragma once
// The phone approvals inbox of a window; it notifies on each change.
#include "core/notify.h"

class PocketInbox : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~PocketInbox() override;
  virtual void start() = 0;
  virtual void stop() = 0;
};
