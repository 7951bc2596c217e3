#pragma once
// Turns a VS Code extension (the entries of a .vsix, or an unpacked folder)
// into a package of ours: a manifest in the velmora-extension.json form, the
// files it references, notes for the user on what was converted or left out,
// and the VS Code features we do not offer. Works on a file map in memory;
// touches neither the disk nor the network. An extension with Node.js code
// also gets a "vscode" section for the extension host; its code stays out.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"
#include "extensions/manifest.h"

struct VsCodeImport {
  // The folder of the chosen package.json: empty or ending in "/" ("extension/" in a .vsix).
  QString root;
  JsonNode manifest;
  // The files the manifest references, by their path below `root`, in the order the port took them.
  InsertionOrderedMap<QString> files;
  QStringList notes;
  QStringList notAvailable;

  PackageFiles packageFiles() const;
};

// The package.json of a VS Code extension in the map (the shortest qualifying
// path, outside node_modules, with "engines": {"vscode": ...}), or none.
std::optional<QString> findVsCodePackage(const PackageFiles& files);

// Throws UserError when the map holds no VS Code extension, when the
// extension brings nothing we can use, or when package.json holds a value of
// the wrong type where its format fixes one. Broken localisation, missing
// files, YAML and unreadable plist grammars and unreadable icon themes only
// become notes.
VsCodeImport importVsCodeExtension(const PackageFiles& files);
