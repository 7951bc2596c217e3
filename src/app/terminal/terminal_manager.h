#pragma once
// What a window uses of its terminal tabs: the list kept with the layout.
#include <QList>

#include "core/json_writer.h"
#include "core/notify.h"

class TerminalManager : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~TerminalManager() override;
  // One {key, name, colour, icon} record per terminal tab to keep.
  virtual QList<JsonNode> saved() const = 0;
};
