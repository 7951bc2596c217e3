#pragma once
// A JSON schema that an active package applies to the files its patterns match;
// the JSON service loads the inline text or fetches the address.
#include <QString>
#include <QStringList>
#include <optional>

struct JsonSchemaAssociation {
  QStringList fileMatch;
  QString url;                          // a web address or a package path
  std::optional<QString> inlineSchema;  // the package file's text; none for web addresses
  QString extensionId;

  // Whether the file patterns take the document path: "!" patterns exclude,
  // a pattern with "/" is matched against the whole path (a backslash read as "/"),
  // any other against the file name; "*", "**" and "?" are the only wildcards,
  // letters in any case.
  bool matches(const QString& path) const;

  bool operator==(const JsonSchemaAssociation&) const = default;
};
