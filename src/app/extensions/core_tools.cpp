/*
 * Cuts the alternatives in a manifest down to one entry per job, judged by which programs are
 * installed. keepInstalledTools() runs its three lists through firstInstalled(), each with its own
 * grouping key and its own answer for a group where nothing is installed. The manifest is changed
 * in place.
 */
#include "extensions/core_tools.h"

#include <QSet>
#include <optional>

namespace {

using Installed = std::function<bool(const QString&)>;

// `command` gives an entry's program, none for one built into this program.
template <typename Entry, typename Group, typename Command>
QList<Entry> firstInstalled(const QList<Entry>& entries, Group group, Command command, bool keepFirstOfNone,
                            const Installed& installed) {
  // An entry without a program needs nothing installed, so it counts as present and ends the
  // search of its group.
  const auto isInstalled = [&](const Entry& e) {
    const std::optional<QString> program = command(e);
    return !program || installed(*program);
  };
  QSet<QString> decided;
  QList<Entry> out;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QString key = group(entries[i]);
    if (decided.contains(key)) continue;
    decided.insert(key);
    // The pick goes out at the turn of its group's first entry: of A1, B1, A2 with only A2 and B1
    // installed, the result is A2, B1.
    std::optional<qsizetype> chosen;
    for (qsizetype j = i; j < entries.size() && !chosen; ++j)
      if (group(entries[j]) == key && isInstalled(entries[j])) chosen = j;
    if (!chosen && keepFirstOfNone) chosen = i;
    if (chosen) out.append(entries[*chosen]);
  }
  return out;
}

// Order counts: the same languages listed the other way round form another group.
QString languagesKey(const QStringList& languages) { return languages.join(u'\n'); }

}  // namespace

void keepInstalledTools(ExtensionManifest& manifest, const Installed& installed) {
  manifest.runners = firstInstalled(
      manifest.runners, [](const RunnerContribution& r) { return r.kind + u'\t' + languagesKey(r.languages); },
      [](const RunnerContribution& r) { return r.command; }, true, installed);
  manifest.formatters = firstInstalled(
      manifest.formatters, [](const FormatterContribution& f) { return languagesKey(f.languages); },
      [](const FormatterContribution& f) { return f.command; }, false, installed);
  manifest.languageServers = firstInstalled(
      manifest.languageServers, [](const LanguageServerContribution& s) { return languagesKey(s.languages); },
      [](const LanguageServerContribution& s) { return std::optional(s.command); }, true, installed);
}
