/*
 * Checks the variables made from a file's path and how references to them are replaced in a text.
 * fileVariables takes the separator as an argument, so Windows and Unix paths are tested on one
 * system. The substitution tests feed its result, with a small environment, to
 * substituteVariables.
 */
#include "run/variables.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

// The marker tells a variable that isn't there from one that is there and empty, such as the
// extension of `.bashrc`.
QString valueOf(const RunVariables& vars, const QString& name) {
  for (const auto& [key, value] : vars)
    if (key == name) return value;
  return QStringLiteral("<missing>");
}

struct FileCase {
  const char* file;
  const char* separator;
  const char* workspace;
  const char* dirname;
  const char* basename;
  const char* stem;
  const char* extension;
  const char* relative;
  const char* folderBase;
};

TEST(FileVariables, SplitThePathAsTaskFilesDo) {
  // The name is cut at its first dot, not its last: `a.tar.gz` gives the stem `a` and the
  // extension `.tar.gz`. A separator at the end of the workspace, as in `/w/`, stays in
  // workspaceFolder but not in its base name, `w`.
  const FileCase cases[] = {
      {"C:\\p\\src\\a.tar.gz", "\\", "C:\\p", "C:\\p\\src", "a.tar.gz", "a", ".tar.gz", "src\\a.tar.gz", "p"},
      {"/home/u/proj/src/main.c", "/", "/home/u/proj", "/home/u/proj/src", "main.c", "main", ".c",
       "src/main.c", "proj"},
      // No separator: the folder is the workspace.
      {"notes.txt", "/", "/w", "/w", "notes.txt", "notes", ".txt", "notes.txt", "w"},
      // A leading dot is no extension.
      {"/w/.bashrc", "/", "/w", "/w", ".bashrc", ".bashrc", "", ".bashrc", "w"},
      // Outside the workspace the relative path is the path itself.
      {"/elsewhere/x", "/", "/w/", "/elsewhere", "x", "x", "", "/elsewhere/x", "w"},
      // A root of separators only has no last part.
      {"/x.y", "/", "/", "", "x.y", "x", ".y", "x.y", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunVariables vars = fileVariables(c.file, c.separator, c.workspace);
    EXPECT_EQ(valueOf(vars, "file"), c.file);
    EXPECT_EQ(valueOf(vars, "fileDirname"), c.dirname);
    EXPECT_EQ(valueOf(vars, "fileBasename"), c.basename);
    EXPECT_EQ(valueOf(vars, "fileBasenameNoExtension"), c.stem);
    EXPECT_EQ(valueOf(vars, "fileExtname"), c.extension);
    EXPECT_EQ(valueOf(vars, "relativeFile"), c.relative);
    EXPECT_EQ(valueOf(vars, "workspaceFolder"), c.workspace);
    EXPECT_EQ(valueOf(vars, "workspaceFolderBasename"), c.folderBase);
    EXPECT_EQ(valueOf(vars, "pathSeparator"), c.separator);
  }
}

TEST(FileVariables, LineAndSelectionDefaults) {
  const RunVariables plain = fileVariables("/w/a", "/", "/w");
  EXPECT_EQ(valueOf(plain, "lineNumber"), "1");
  EXPECT_EQ(valueOf(plain, "selectedText"), "");
  const RunVariables given = fileVariables("/w/a", "/", "/w", {.lineNumber = 42, .selectedText = "sel"});
  EXPECT_EQ(valueOf(given, "lineNumber"), "42");
  EXPECT_EQ(valueOf(given, "selectedText"), "sel");
}

TEST(SubstituteVariables, ReplacesKnownNamesOnce) {
  const RunVariables vars = fileVariables("/w/src/a.c", "/", "/w");
  QProcessEnvironment env;
  env.insert("HOME", "/home/me");
  // Its value looks like a reference itself, so a second pass over the result would show up as the
  // file's path.
  env.insert("LOOP", "${file}");
  // An unknown name stays as written, while an environment name that isn't set, or is left out,
  // becomes empty. In `$${file}}` only the inner `${file}` is a reference; the `$` before it and
  // the `}` after it are copied.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"cc ${file} -o ${fileBasenameNoExtension}", "cc /w/src/a.c -o a"},
      {"${unknown} stays", "${unknown} stays"},
      {"${env:HOME}/x", "/home/me/x"},
      {"[${env:NOT_SET}]", "[]"},
      {"[${env}]", "[]"},
      // A name with a digit or underscore is no reference.
      {"${file_1} ${file2}", "${file_1} ${file2}"},
      // An argument after a known name is ignored.
      {"${file:word}", "/w/src/a.c"},
      // Values are not searched again.
      {"${env:LOOP}", "${file}"},
      {"${file", "${file"},
      {"$${file}}", "$/w/src/a.c}"},
  };
  for (const auto& c : cases) EXPECT_EQ(substituteVariables(c.text, vars, env), c.expected) << c.text;
}

}  // namespace
