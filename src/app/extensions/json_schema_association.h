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
  bool operator==(const JsonSchemaAssociation&) const = default;
};
