#pragma once
// The "vscode" section of a ported extension's manifest: what the Node.js
// extension host and the workbench need of its JavaScript side. A package
// whose manifest has one is a code extension.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/json_writer.h"

struct VsCodeCommand {
  QString command;
  QString title;
  std::optional<QString> category;
  std::optional<QString> when;
  std::optional<QString> enablement;
  std::optional<QString> icon;  // a codicon name
  bool hidden = false;

  static VsCodeCommand fromJson(const JsonNode& object);
  JsonNode toJson() const;
};

struct VsCodeMenuItem {
  QString command;
  std::optional<QString> when;
  std::optional<QString> group;  // the sort key within its menu

  static VsCodeMenuItem fromJson(const JsonNode& object);
};

struct VsCodeKeybinding {
  QString command;
  QString key;  // empty when absent
  std::optional<QString> mac;
  std::optional<QString> linux;
  std::optional<QString> win;
  std::optional<QString> when;
  JsonNode args;  // null when absent

  static VsCodeKeybinding fromJson(const JsonNode& object);
};

struct VsCodeView {
  QString id;
  QString name;
  std::optional<QString> container;
  std::optional<QString> when;
  bool webview = false;

  static VsCodeView fromJson(const JsonNode& object);
};

struct VsCodeContribution {
  QStringList activationEvents;
  QList<VsCodeCommand> commands;
  QStringList languages;
  QList<VsCodeKeybinding> keybindings;
  QList<QPair<QString, QList<VsCodeMenuItem>>> menus;  // in manifest order
  QList<VsCodeView> views;
  QList<QPair<QString, QString>> viewsContainers;  // (id, title)

  // Throws ManifestError for a value of the wrong type where a key is read.
  static VsCodeContribution fromJson(const JsonNode& object);

  // The language ids the host is wanted for, without repeats; "*" is every language.
  QStringList activationLanguages() const;
  bool startsWithWorkspace() const;
  const QList<VsCodeMenuItem>* menu(const QString& id) const;
};
