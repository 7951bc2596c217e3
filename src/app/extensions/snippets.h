#pragma once
// Snippets contributed in VS Code snippet files, and their plain expansion:
// tab stops and placeholders become their default text, with no stop
// navigation afterwards.
#include <QList>
#include <QString>
#include <QStringList>

struct ExtensionPackage;

struct Snippet {
  QString name;    // the key in its file
  QString prefix;  // several triggers joined with ", "
  QString body;    // several lines joined with line feeds

  struct Expansion {
    QString text;
    qsizetype caret = 0;  // UTF-16 units into text
    bool operator==(const Expansion&) const = default;
  };
  // Variables, escapes and nested placeholders stay uninterpreted.
  Expansion expand() const;
  bool operator==(const Snippet&) const = default;
};

// The snippets of one file in file order. A file that is no JSON object gives
// none; a snippet whose description is not a string ends the file there.
QList<Snippet> readSnippetFile(const QString& text);

// What a package may bring in snippets; the rest is left out at install.
inline constexpr int kMaxSnippetsPerPackage = 5000;
inline constexpr qsizetype kMaxSnippetCharsPerPackage = 4 * 1024 * 1024;

// Cuts the package's snippet files to the bounds above, keeping the first
// snippets in file order; each cut file gets a line in `notes`. A file within
// the bounds stays as it came.
void boundSnippets(ExtensionPackage& package, QStringList& notes);
