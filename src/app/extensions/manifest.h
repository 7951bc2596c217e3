#pragma once
// The manifest velmora-extension.json of a package, its one parser, and the
// package record as it is kept in the store "extensions".
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/json_writer.h"
#include "extensions/contributions.h"
#include "extensions/vscode_contribution.h"

class ExtensionManifest {
 public:
  // Throws ManifestError; there is no partial result.
  static ExtensionManifest fromJson(const JsonNode& object);
  // fromJson over the text of a manifest file.
  static ExtensionManifest parse(const QString& text);

  // An icon path inside the package (".svg" or ".png"), or none when the
  // value could point outside it or is no image.
  static std::optional<QString> iconPath(const JsonNode& value);

  QString id;
  QString name;
  QString version;
  QString publisher;
  QString description;
  std::optional<QString> icon;
  std::optional<QString> color;
  std::optional<QString> homepage;
  QList<LanguageContribution> languages;
  QList<GrammarContribution> grammars;
  QList<RunnerContribution> runners;
  QList<FormatterContribution> formatters;
  QList<ToolContribution> tools;
  QList<JsonNode> themes;
  QList<JsonNode> snippets;
  QList<JsonNode> iconThemes;
  QList<LanguageServerContribution> languageServers;
  QList<JsonValidationContribution> jsonValidation;
  std::optional<SetupContribution> setup;
  std::optional<JsonNode> vscode;
  // The same section parsed: set exactly when `vscode` is.
  std::optional<VsCodeContribution> vscodeContribution;
  // The object as read, key order kept: keys the parser does not read survive storing.
  JsonNode raw;

  // The package paths the manifest names, in manifest order, repeats kept.
  QStringList referencedFiles() const;
};

// Package path -> content: the text of a text file, a data URI for bytes.
using PackageFiles = QMap<QString, QString>;

struct ExtensionPackage {
  ExtensionManifest manifest;
  PackageFiles files;
  bool builtIn = false;
  std::optional<QString> source;  // where an installed package came from

  const QString& id() const { return manifest.id; }
  // {"manifest": raw, "files": ..., "source": ... or null}.
  JsonNode toJson() const;
  // Throws ManifestError. Never a built-in.
  static ExtensionPackage fromJson(const JsonNode& object);
};
