/*
 * Builds the values that describe a file and puts them into text in place of ${...} references.
 * fileVariables() works on the strings alone and doesn't look at the disk; substituteVariables()
 * then searches its list by name.
 */
#include "run/variables.h"

#include <QRegularExpression>

namespace {

qsizetype lastSeparator(const QString& path, const QString& separator) {
  // An empty separator would be found at the end of any path, so it counts as none.
  return separator.isEmpty() ? -1 : path.lastIndexOf(separator);
}

}  // namespace

RunVariables fileVariables(const QString& file, const QString& separator, const QString& workspaceFolder,
                           const FileVariableOptions& options) {
  const qsizetype cut = lastSeparator(file, separator);
  // A bare file name is taken to lie in the workspace folder.
  const QString dirname = cut < 0 ? workspaceFolder : file.left(cut);
  const QString basename = cut < 0 ? file : file.mid(cut + separator.size());
  // The first dot splits the name: "app.test.ts" gives "app" and ".test.ts". A leading dot starts
  // no extension, so ".bashrc" stays whole.
  const qsizetype dot = basename.indexOf(u'.');
  const bool hasExtension = dot > 0;
  QString relative = file;
  if (file.startsWith(workspaceFolder)) {
    relative = file.mid(workspaceFolder.size());
    if (relative.startsWith(u'\\') || relative.startsWith(u'/')) relative.remove(0, 1);
  }
  QString folderBase = workspaceFolder;
  const QStringList parts =
      workspaceFolder.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
  // A root such as "/" has no parts and stands for itself.
  if (!parts.isEmpty()) folderBase = parts.last();
  return {
      {QStringLiteral("file"), file},
      {QStringLiteral("fileDirname"), dirname},
      {QStringLiteral("fileBasename"), basename},
      {QStringLiteral("fileBasenameNoExtension"), hasExtension ? basename.left(dot) : basename},
      {QStringLiteral("fileExtname"), hasExtension ? basename.mid(dot) : QString()},
      {QStringLiteral("relativeFile"), relative},
      {QStringLiteral("workspaceFolder"), workspaceFolder},
      {QStringLiteral("workspaceFolderBasename"), folderBase},
      {QStringLiteral("pathSeparator"), separator},
      {QStringLiteral("lineNumber"), QString::number(options.lineNumber.value_or(1))},
      {QStringLiteral("selectedText"), options.selectedText.value_or(QString())},
  };
}

QString substituteVariables(const QString& text, const RunVariables& variables,
                            const QProcessEnvironment& env) {
  // Capture 1 is the name, capture 2 what follows the colon.
  static const QRegularExpression reference(QStringLiteral("\\$\\{([A-Za-z]+)(?::([^}]*))?\\}"));
  QString out;
  qsizetype last = 0;
  auto it = reference.globalMatch(text);
  while (it.hasNext()) {
    const auto match = it.next();
    out += QStringView(text).mid(last, match.capturedStart() - last);
    last = match.capturedEnd();
    const QString name = match.captured(1);
    if (name == QLatin1String("env")) {
      // A variable that isn't set becomes empty text, unlike an unknown name, which stays as
      // written.
      out += env.value(match.captured(2));
      continue;
    }
    bool found = false;
    for (const auto& [key, value] : variables) {
      if (key != name) continue;
      // Inserted values aren't searched again: selected text that holds "${file}" comes out
      // unchanged.
      out += value;
      found = true;
      break;
    }
    if (!found) out += match.captured(0);
  }
  out += QStringView(text).mid(last);
  return out;
}
