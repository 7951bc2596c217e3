#pragma once
// The typed records of what a package contributes, read from the entries of
// its manifest's "contributes" object. Each fromJson throws ManifestError on a
// value of the wrong JSON type, which rejects the whole manifest.
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "core/json_writer.h"
#include "run/formatter.h"
#include "run/run_session.h"
#include "run/toolchain.h"

// A manifest that cannot be used: a format error (a fixed sentence) or a type
// error naming the type a key needed.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  QString text() const { return QString::fromUtf8(what()); }
};

// Text of environment-like objects; order plays no part in them.
using TextMap = QMap<QString, QString>;

struct LanguageContribution {
  QString id;
  QStringList aliases;
  QStringList extensions;  // file-name suffixes such as ".py"
  QStringList filenames;   // whole file names
  std::optional<QString> configuration;
  std::optional<QString> firstLine;  // an ECMAScript pattern

  // The first alias, else the id.
  QString label() const { return aliases.isEmpty() ? id : aliases.first(); }
  static LanguageContribution fromJson(const JsonNode& entry);
  bool operator==(const LanguageContribution&) const = default;
};

struct GrammarContribution {
  std::optional<QString> language;
  QString scopeName;  // empty: the grammar file names it
  QString path;

  static GrammarContribution fromJson(const JsonNode& entry);
  bool operator==(const GrammarContribution&) const = default;
};

struct RunnerContribution {
  QString id;  // "<extension id>.<entry id>"
  QString label = QStringLiteral("Run");
  QStringList languages;  // "*" for every language
  std::optional<QString> command;
  QStringList args;
  std::optional<QString> cwd;
  TextMap env;
  std::optional<QString> problemPattern;
  std::optional<JsonNode> http;
  QString kind = QStringLiteral("run");  // "test" marks a test runner
  std::optional<QString> install;
  bool saveFirst = true;

  static RunnerContribution fromJson(const JsonNode& entry, const QString& extensionId);
  RunnerTraits traits() const { return {problemPattern, install}; }
  bool operator==(const RunnerContribution&) const = default;
};

struct FormatterContribution {
  QString id;
  QString label = QStringLiteral("Format");
  QStringList languages{QStringLiteral("*")};
  std::optional<QString> command;
  QStringList args;
  QString mode = QStringLiteral("stdin");
  std::optional<QString> builtin;

  static FormatterContribution fromJson(const JsonNode& entry, const QString& extensionId);
  FormatterSpec asFormatter() const { return {label, command, args, mode, builtin}; }
  bool operator==(const FormatterContribution&) const = default;
};

struct ToolContribution {
  QString command;
  QString extensionId;
  std::optional<QString> label;
  QString github;
  TextMap assets;
  std::optional<QString> binary;
  std::optional<QString> checksums;
  std::optional<QString> versionFile;
  std::optional<QString> versionKey;
  std::optional<JsonNode> languagePack;

  // None unless "command" and "github" are strings.
  static std::optional<ToolContribution> fromJson(const JsonNode& entry, const QString& extensionId);
  ToolSpec asTool() const { return {command, label, github, assets, binary, checksums}; }
  bool operator==(const ToolContribution&) const = default;
};

struct LanguageServerContribution {
  QString id;
  QString extensionId;
  QString label;
  QStringList languages;
  QList<QPair<QString, QString>> languageIds;  // lower-case path suffix -> language id sent
  QString command;
  QStringList args;
  TextMap env;
  // Windows only; this computer runs `command`.
  std::optional<QString> windowsCommand;
  std::optional<QStringList> windowsArgs;
  std::optional<JsonNode> initializationOptions;
  std::optional<JsonNode> settings;
  std::optional<QString> install;

  // None unless "command" is a string.
  static std::optional<LanguageServerContribution> fromJson(const JsonNode& entry, const QString& extensionId);
  bool operator==(const LanguageServerContribution&) const = default;
};

struct JsonValidationContribution {
  QStringList fileMatch;
  QString url;  // a web address, or a "/"-separated package path

  // None without a file pattern or a url.
  static std::optional<JsonValidationContribution> fromJson(const JsonNode& entry);
  bool operator==(const JsonValidationContribution&) const = default;
};

struct SetupContribution {
  QString summary;
  std::optional<QString> installSh;
  std::optional<QString> installPs1;
  std::optional<QString> uninstallSh;
  std::optional<QString> uninstallPs1;

  static SetupContribution fromJson(const JsonNode& entry);
  // The scripts that are set: install sh, install ps1, uninstall sh, uninstall ps1.
  QStringList files() const;
  bool operator==(const SetupContribution&) const = default;
};

// Reading helpers shared with the manifest parser.
namespace manifest_json {
// A string, none when absent or null; a ManifestError for any other type.
std::optional<QString> text(const JsonNode& object, const QString& key);
// Any JSON value in its text form (a number 3 is "3").
QString anyText(const JsonNode& value);
// An array or absent (an empty list); a ManifestError for any other type.
const QList<JsonNode>& array(const JsonNode& object, const QString& key);
// An object or absent/null (none); a ManifestError for any other type.
std::optional<JsonNode> object(const JsonNode& object, const QString& key);
}  // namespace manifest_json
