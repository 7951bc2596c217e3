#include "ui/docks/palette_items.h"

#include <algorithm>

#include "l10n/l10n.h"
#include "workspace/fs.h"

bool paletteFuzzy(QStringView text, QStringView query) {
  qsizetype from = 0;
  for (QChar c : query) {
    const qsizetype hit = text.indexOf(c, from);
    if (hit < 0) return false;
    from = hit + 1;
  }
  return true;
}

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
  const QString needle = query.mid(1).trimmed().toLower();
  std::vector<Command> out;
  for (const auto& c : commands)
    if (paletteFuzzy(c.title.toLower(), needle)) out.push_back(c);
  return out;
}

std::vector<Command> lineItems(const QString& query, const PaletteSource& source) {
  if (!source.activeFile) return {placeholder(AppLocalizations::current().openAFileToGoTo())};
  const auto file = *source.activeFile;
  const int lines = int(file.text.count('\n')) + 1;
  bool ok = false;
  const int line = query.mid(1).trimmed().toInt(&ok);
  const QString icon = QStringLiteral("format_list_numbered");
  if (!ok) return {Command{"goto", AppLocalizations::current().typeALineNumber1To(lines), [] {}, {}, icon}};
  auto open = source.openFile;
  const int target = std::clamp(line, 1, lines);
  return {Command{"goto",
                  AppLocalizations::current().goToLine(line),
                  [open, path = file.path, target] {
                    if (open) open(path, target);
                  },
                  {},
                  icon}};
}

std::vector<Command> fileItems(const QStringList& files, const QString& query, const PaletteSource& source) {
  if (!source.workspace) return {placeholder(AppLocalizations::current().openAFolderToFindFiles())};
  const QString base = source.workspace->realFolder ? source.workspace->root : QStringLiteral("/");
  const QString needle = query.trimmed().toLower();
  const PathRules rules;
  struct Scored {
    int score;
    QString path;
    QString relative;
  };
  std::vector<Scored> kept;
  for (const auto& f : files) {
    const QString relative = rules.relative(f, base);
    const QString name = f.section('/', -1).toLower();
    int score = 0;
    if (needle.isEmpty())
      score = 0;
    else if (name.startsWith(needle))
      score = 3;
    else if (name.contains(needle))
      score = 2;
    else if (paletteFuzzy(relative.toLower(), needle))
      score = 1;
    else
      continue;
    kept.push_back({score, f, relative});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path.size() < b.path.size();
  });
  if (kept.size() > size_t(kPaletteFileRows)) kept.resize(kPaletteFileRows);
  std::vector<Command> out;
  auto open = source.openFile;
  for (const auto& k : kept)
    out.push_back(Command{k.path,
                          k.relative,
                          [open, path = k.path] {
                            if (open) open(path, std::nullopt);
                          },
                          {},
                          QStringLiteral("description_outlined")});
  return out;
}

}  // namespace

std::vector<Command> paletteItems(const std::vector<Command>& commands, const QStringList& files,
                                  const QString& query, const PaletteSource& source) {
  if (query.startsWith('>')) return commandItems(commands, query);
  if (query.startsWith(':')) return lineItems(query, source);
  return fileItems(files, query, source);
}
