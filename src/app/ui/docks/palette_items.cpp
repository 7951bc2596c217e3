/*
 * Turns the palette's query into rows, the first character choosing whether they come from the
 * given commands, the active file's lines or the workspace's files. The rows are complete Command
 * values: the actions built here hold their own copies of the openFile callback and the path, so
 * they do not depend on the PaletteSource staying alive. Nothing is remembered between calls.
 * Without an active file or a workspace, a single row with an empty action takes the place of the
 * results.
 */
#include "ui/docks/palette_items.h"

#include <algorithm>

#include "l10n/l10n.h"
#include "workspace/fs.h"

// Taking the earliest hit for each unit leaves the most text for the rest, so no backtracking is
// needed. In "abc" the query "ac" hits 0, searches on from 1 and hits 2; "ca" fails because no "a"
// follows index 2. An empty query matches.
bool paletteFuzzy(QStringView text, QStringView query) {
  qsizetype from = 0;
  for (QChar c : query) {
    const qsizetype hit = text.indexOf(c, from);
    if (hit < 0) return false;
    from = hit + 1;
  }
  return true;
}

// The prefix tests must stay the same as those in paletteItems, or the label would disagree with
// the rows.
QString paletteMode(const QString& query) {
  if (query.startsWith('>')) return AppLocalizations::current().commands();
  if (query.startsWith(':')) return AppLocalizations::current().goToLine2();
  return AppLocalizations::current().files();
}

namespace {

Command placeholder(const QString& title) {
  return Command{"none", title, [] {}, {}, {}};
}

std::vector<Command> commandItems(const std::vector<Command>& commands, const QString& query) {
  // A bare ">" leaves an empty needle, which keeps all commands in their given order. Both sides
  // are lower-cased because paletteFuzzy compares exactly.
  const QString needle = query.mid(1).trimmed().toLower();
  std::vector<Command> out;
  for (const auto& c : commands)
    if (paletteFuzzy(c.title.toLower(), needle)) out.push_back(c);
  return out;
}

std::vector<Command> lineItems(const QString& query, const PaletteSource& source) {
  if (!source.activeFile) return {placeholder(AppLocalizations::current().openAFileToGoTo())};
  const auto file = *source.activeFile;
  // Text without a newline, even empty text, counts as one line, so the upper bound of the clamp
  // below never drops under its lower bound.
  const int lines = int(file.text.count('\n')) + 1;
  bool ok = false;
  const int line = query.mid(1).trimmed().toInt(&ok);
  const QString icon = QStringLiteral("format_list_numbered");
  if (!ok) return {Command{"goto", AppLocalizations::current().typeALineNumber1To(lines), [] {}, {}, icon}};
  auto open = source.openFile;
  // In a file of 10 lines, 0 becomes 1 and 99 becomes 10.
  const int target = std::clamp(line, 1, lines);
  return {Command{"goto",
                  AppLocalizations::current().goToLine(line),
                  [open, path = file.path, target] {
                    if (open) open(path, target);
                  },
                  {},
                  icon}};
}

// paletteFuzzy without lower-casing the text first.
bool fuzzyIgnoringCase(QStringView text, QStringView needle) {
  qsizetype from = 0;
  for (QChar c : needle) {
    const qsizetype hit = text.indexOf(c, from, Qt::CaseInsensitive);
    if (hit < 0) return false;
    from = hit + 1;
  }
  return true;
}

// Runs on every key over every file of the workspace, a hundred thousand of them in a large
// one: nothing is allocated for a file that is not shown, and only the shown rows are sorted.
std::vector<Command> fileItems(const QStringList& files, const QString& query, const PaletteSource& source) {
  if (!source.workspace) return {placeholder(AppLocalizations::current().openAFolderToFindFiles())};
  const QString base = source.workspace->realFolder ? source.workspace->root : QStringLiteral("/");
  // The closing slash keeps a base of "/work" from matching "/workshop/a.cpp"; a base of "/"
  // already has it.
  const QString prefix = base.endsWith(u'/') ? base : base + u'/';
  const QString needle = query.trimmed().toLower();
  const PathRules rules;
  struct Scored {
    int score;
    qsizetype index;
    QStringView relative;  // empty: not a plain path below the base
  };
  std::vector<Scored> kept;
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString& f = files[i];
    // These views point into the strings of `files`, so the list must stay unchanged until the
    // rows are built.
    const QStringView relative = f.startsWith(prefix) ? QStringView(f).sliced(prefix.size()) : QStringView();
    const QStringView name = QStringView(f).sliced(f.lastIndexOf(u'/') + 1);
    // The file name counts before the path: for "main", "src/main.cpp" scores 3, "src/domain.cpp"
    // 2 and "main/x.cpp" 1.
    int score = 0;
    if (needle.isEmpty())
      score = 0;
    else if (name.startsWith(needle, Qt::CaseInsensitive))
      score = 3;
    else if (name.contains(needle, Qt::CaseInsensitive))
      score = 2;
    else if (relative.isEmpty() ? fuzzyIgnoringCase(rules.relative(f, base), needle)
                                : fuzzyIgnoringCase(relative, needle))
      score = 1;
    else
      continue;
    kept.push_back({score, i, relative});
  }
  // The order of a stable sort by score, then path length: the index breaks ties.
  const auto before = [&](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (files[a.index].size() != files[b.index].size()) return files[a.index].size() < files[b.index].size();
    return a.index < b.index;
  };
  // With fewer matches than rows, the sort's middle must not pass the end of `kept`.
  const size_t shown = std::min(kept.size(), size_t(kPaletteFileRows));
  std::partial_sort(kept.begin(), kept.begin() + qsizetype(shown), kept.end(), before);
  kept.resize(shown);
  std::vector<Command> out;
  auto open = source.openFile;
  for (const auto& k : kept) {
    const QString& path = files[k.index];
    out.push_back(Command{path,
                          k.relative.isEmpty() ? rules.relative(path, base) : k.relative.toString(),
                          [open, path] {
                            if (open) open(path, std::nullopt);
                          },
                          {},
                          QStringLiteral("description_outlined")});
  }
  return out;
}

}  // namespace

std::vector<Command> paletteItems(const std::vector<Command>& commands, const QStringList& files,
                                  const QString& query, const PaletteSource& source) {
  if (query.startsWith('>')) return commandItems(commands, query);
  if (query.startsWith(':')) return lineItems(query, source);
  return fileItems(files, query, source);
}
