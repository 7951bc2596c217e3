#pragma once
// Completion and hover in a JSON document from its schema: property names and
// values that the schemas applied at the cursor allow, and the schema's own
// description of what is under the pointer.
#include <QList>
#include <QString>
#include <optional>

#include "json/json_document.h"
#include "json/json_schema.h"
#include "lsp/lsp_protocol.h"

namespace json {

// `check` is the schema's check of `document`; `offset` is the cursor.
QList<CompletionSuggestion> completions(const Document& document, const Schema& schema,
                                        const SchemaCheck& check, qsizetype offset);

// Markdown about the key or value at `offset`, or none.
std::optional<QString> hover(const Document& document, const Schema& schema, const SchemaCheck& check,
                             qsizetype offset);

}  // namespace json
