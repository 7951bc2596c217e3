/*
 * Looks up an icon name in a fixed list and answers the Material glyph to draw for it. The list is
 * written glyph by glyph, each row naming the codicons it stands for, while callers ask by
 * codicon. So the first lookup turns the rows into a hash keyed by codicon name, and later lookups
 * read that same hash. To support another name, add it to a row; the lookup code stays as it is.
 */
#include "ui/kit/codicons.h"

#include <QHash>

namespace {

enum class Style { filled, outlined, round };

// One row of the list. The strings are literals and the rows live as long as the program, so the
// pointers held here stay valid.
struct Glyph {
  const char* name;
  char32_t codePoint;
  Style style;
  std::initializer_list<const char*> codicons;
};

// Code points from the material-icons package's list; each one is in the font of its style.
const Glyph kGlyphs[] = {
    {"check", 0xE5CA, Style::round, {"check", "check-all", "pass", "pass-filled"}},
    {"error_outline", 0xE001, Style::round, {"error", "close"}},
    {"warning_amber", 0xF083, Style::round, {"warning"}},
    {"info_outline", 0xE88F, Style::round, {"info"}},
    {"sync", 0xE627, Style::round, {"sync", "loading", "refresh"}},
    {"settings", 0xE8B8, Style::outlined, {"gear", "settings-gear", "settings"}},
    {"notifications_none", 0xE7F5, Style::round, {"bell"}},
    {"description", 0xE873, Style::outlined, {"file", "file-code"}},
    {"folder", 0xE2C7, Style::outlined, {"folder"}},
    {"call_split", 0xE0B6, Style::filled, {"git-branch", "source-control"}},
    {"play_arrow", 0xE037, Style::round, {"play", "run", "debug-start"}},
    {"stop", 0xE047, Style::round, {"debug-stop", "stop", "stop-circle"}},
    {"data_object", 0xEAD3, Style::round, {"json", "bracket", "symbol-namespace"}},
    {"bolt", 0xEA0B, Style::round, {"zap"}},
    {"person_outline", 0xE7FF, Style::round, {"account", "person"}},
    {"cloud", 0xE2BD, Style::outlined, {"cloud", "cloud-upload", "cloud-download"}},
    {"science", 0xEA4B, Style::outlined, {"beaker"}},
    {"favorite_border", 0xE87E, Style::round, {"heart"}},
    {"star_border", 0xE83A, Style::round, {"star", "star-full"}},
    {"visibility", 0xE8F4, Style::outlined, {"eye"}},
    {"lightbulb_outline", 0xE90F, Style::round, {"lightbulb"}},
    {"rocket_launch", 0xEB9B, Style::outlined, {"rocket"}},
    {"schedule", 0xE8B5, Style::round, {"clock", "watch", "history"}},
    {"add", 0xE145, Style::round, {"add", "plus", "new-file"}},
    {"create_new_folder", 0xE2CC, Style::outlined, {"new-folder"}},
    {"delete_outline", 0xE92E, Style::round, {"trash", "remove"}},
    {"edit", 0xE3C9, Style::outlined, {"edit", "pencil"}},
    {"search", 0xE8B6, Style::round, {"search"}},
    {"filter_list", 0xE152, Style::round, {"filter"}},
    {"unfold_less", 0xE5D6, Style::round, {"collapse-all"}},
    {"unfold_more", 0xE5D7, Style::round, {"expand-all"}},
    {"open_in_new", 0xE89E, Style::round, {"link-external", "go-to-file"}},
    {"content_copy", 0xE14D, Style::round, {"copy"}},
    {"terminal", 0xEB8E, Style::round, {"terminal"}},
    {"inventory_2", 0xE1A1, Style::outlined, {"package", "archive"}},
    {"functions", 0xE24A, Style::round, {"symbol-method", "symbol-function"}},
    {"category", 0xE574, Style::outlined, {"symbol-class", "symbol-interface"}},
    {"label_outline", 0xE893, Style::round, {"symbol-variable", "symbol-field", "symbol-property"}},
    {"circle", 0xEF4A, Style::outlined, {"circle-filled", "circle", "circle-outline"}},
    {"list", 0xE896, Style::round, {"list-tree", "list-flat", "list-unordered"}},
    {"sell", 0xF05B, Style::outlined, {"tag"}},
    {"public", 0xE80B, Style::round, {"globe"}},
    {"storage", 0xE1DB, Style::round, {"database"}},
    {"build", 0xE869, Style::outlined, {"tools", "wrench"}},
};

// Built once, on the first call, and shared from then on; the language makes this first build safe
// across threads.
const QHash<QString, MaterialGlyph>& table() {
  static const QHash<QString, MaterialGlyph> byName = [] {
    QHash<QString, MaterialGlyph> out;
    for (const Glyph& g : kGlyphs) {
      const QString base = QString::fromLatin1(g.name);
      // The style goes into both the name and the two flags. The "settings" row, outlined, becomes
      // "settings_outlined" with only the outlined flag set; "call_split", filled, keeps its bare
      // name and has both flags false.
      const MaterialGlyph glyph{g.style == Style::outlined ? base + QStringLiteral("_outlined")
                                : g.style == Style::round  ? base + QStringLiteral("_round")
                                                           : base,
                                g.codePoint, g.style == Style::outlined, g.style == Style::round};
      // Each codicon of a row gets its own copy of the glyph. Insert replaces an existing key, so
      // a codicon written in two rows would take the glyph of the later one.
      for (const char* codicon : g.codicons) out.insert(QString::fromLatin1(codicon), glyph);
    }
    return out;
  }();
  return byName;
}

}  // namespace

// The comparison is case-sensitive. The answer is a copy, so callers hold no pointer into the
// hash.
std::optional<MaterialGlyph> codiconIcon(const QString& name) {
  const auto found = table().constFind(name);
  if (found == table().constEnd()) return std::nullopt;
  return *found;
}
