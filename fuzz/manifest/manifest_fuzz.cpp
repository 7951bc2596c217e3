// Feeds random text to the manifest parser and checks what the host and the
// installer rely on: a failure is a ManifestError and nothing else, an
// accepted id matches the id pattern, an icon stays inside the package, and
// the stored record reads back to the same manifest.
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "extensions/manifest.h"

namespace {

void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "manifest invariant broken: %s\n%s\n", what, qPrintable(text));
  std::abort();
}

// JSON has no infinity: a number past the double range reads as one and is
// written as null, so such a manifest is stored otherwise on purpose.
bool holdsInfinity(const JsonNode& node) {
  if (node.isNumber()) return !std::isfinite(node.toDouble());
  if (node.isArray())
    for (const JsonNode& item : node.items())
      if (holdsInfinity(item)) return true;
  if (node.isObject())
    for (const auto& member : node.members())
      if (holdsInfinity(member.second)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<JsonNode> node = parseJsonOrdered(text);
  if (!node) return 0;
  ExtensionManifest manifest;
  try {
    manifest = ExtensionManifest::fromJson(*node);
  } catch (const ManifestError&) {
    return 0;
  }
  static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
  if (!idPattern.match(manifest.id).hasMatch()) fail("an accepted id does not match the pattern", text);
  if (manifest.icon) {
    if (manifest.icon->startsWith(u'/') || manifest.icon->contains(u':') ||
        manifest.icon->split(u'/').contains(QLatin1String("..")))
      fail("the icon can point outside the package", text);
  }
  const QStringList files = manifest.referencedFiles();
  if (manifest.icon && (files.isEmpty() || files.first() != *manifest.icon)) fail("the icon is not listed first", text);

  if (holdsInfinity(*node)) return 0;

  PackageFiles packageFiles;
  for (const QString& path : files) packageFiles.insert(path, path);
  const ExtensionPackage package{manifest, packageFiles, false, std::nullopt};
  const QString stored = writeJson(package.toJson());
  const std::optional<JsonNode> again = parseJsonOrdered(stored);
  if (!again) fail("the stored record is not JSON", text);
  try {
    const ExtensionPackage back = ExtensionPackage::fromJson(*again);
    if (!(back.manifest.raw == manifest.raw) || back.manifest.id != manifest.id ||
        back.manifest.referencedFiles() != files || back.files != packageFiles)
      fail("the stored record reads back otherwise", text);
  } catch (const ManifestError&) {
    fail("the stored record of an accepted manifest is refused", text);
  }
  return 0;
}
