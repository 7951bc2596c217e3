#pragma once
// A workbench window for the benchmarks: the window over a bench::Model.
#include <QSize>
#include <memory>

#include "bench_model.h"
#include "ui/shell/workbench.h"

namespace bench {

struct Window : Model {
  std::unique_ptr<Workbench> screen;

  // The workbench of the model at that size, shown and active: on a display
  // keys count only once the window is mapped.
  Workbench& show(QSize size);
};

}  // namespace bench
