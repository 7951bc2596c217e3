// The window's one problem list, and opening a problem's place.
#include "lsp/lsp_manager.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
// The problems of the newest session of kind run, if any.
const QList<Problem>* newestRunProblems(const QList<std::shared_ptr<RunSession>>& sessions) {
  for (auto it = sessions.crbegin(); it != sessions.crend(); ++it)
    if ((*it)->kind() == SessionKind::run) return &(*it)->problems();
  return nullptr;
}
}  // namespace

QList<Problem> AppState::problems() const {
  const QList<Problem>* run = newestRunProblems(sessions);
  QList<Problem> out = run ? *run : QList<Problem>{};
  if (lsp) out += lsp->problems();
  return out;
}

int AppState::problemCount() const {
  const QList<Problem>* run = newestRunProblems(sessions);
  return (run ? int(run->size()) : 0) + (lsp ? lsp->problemCount() : 0);
}

namespace {

// Whether `tail` is `path` or ends it at a segment boundary: "src/a.c" ends
// "build/src/a.c" but not "build/xsrc/a.c".
bool endsWithSegments(const QString& path, const QString& tail) {
  if (tail.isEmpty() || !path.endsWith(tail)) return false;
  const qsizetype before = path.size() - tail.size();
  return before == 0 || path[before - 1] == u'/';
}

}  // namespace

QCoro::Task<void> AppState::openProblem(Problem problem) {
  const std::shared_ptr<WorkspaceFs> disk = fs;
  if (!disk) co_return;
  QString path = problem.file;
  bool found = path.startsWith(u'/') && co_await disk->exists(path);
  if (!found) {
    QString wanted = problem.file;
    wanted.replace(u'\\', u'/');
    const QStringList files = co_await disk->allFiles();
    for (const QString& file : files) {
      QString relative = disk->relative(file);
      relative.replace(u'\\', u'/');
      if (endsWithSegments(wanted, relative)) {
        path = file;
        found = true;
        break;
      }
    }
    if (!found) path = disk->paths().join(disk->root(), problem.file);
  }
  co_await openFile(path, problem.line, problem.column);
}
