#pragma once
// What the extension registry and Open VSX list: one installable extension per
// entry, and the preview the registry page shows before installing.
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "extensions/manifest.h"

struct RegistryEntry {
  QString id;
  QString name;
  QString download;  // absolute
  QString version;
  QString description;
  QString publisher;
  std::optional<QString> color;
  std::optional<QString> icon;

  // An element of the registry file's "extensions"; "url" and "icon" resolve
  // against the registry's own address. Throws on a missing or mistyped key.
  static RegistryEntry fromJson(const QJsonObject& map, const QUrl& registry);
};

struct RegistryPreview {
  std::optional<ExtensionManifest> manifest;  // none for a package archive
  std::optional<QString> readme;
};

// Scheme and host of Open VSX, without a slash at the end. One value, so that
// the update check (which compares sources with it) and the requests agree;
// tests point it at a loopback server.
QString& openVsxBase();
