#pragma once
// The run side view: the runners of the active file, where programs run, the
// language servers and the recent runs. It holds no state: it is rebuilt from the
// window's model when what it shows changed.
#include <QString>
#include <QWidget>

#include "look/colors.h"

class QVBoxLayout;
class RunViewModel;

class RunView : public QWidget {
  Q_OBJECT
 public:
  RunView(RunViewModel& model, QWidget* parent = nullptr);
  // What the view shows, one text per row (for tests and to skip rebuilding when unchanged).
  const QString& shownKey() const { return key_; }

 private:
  void refresh();
  void rebuild();

  RunViewModel& model_;
  QVBoxLayout* column_;
  QWidget* body_ = nullptr;
  QString key_;
};
