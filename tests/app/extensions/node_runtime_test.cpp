#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "extensions/node_runtime.h"
#include "extensions/vscode_folders.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "support/http_server.h"

using testing_support::failure;
using testing_support::run;

namespace {

// The packed folder, the archive's file name and its line in the sum list are built from this
// name, so they agree.
const QString kName = QStringLiteral("node-v24.9.9-linux-x64");

QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QByteArray sh(const QString& script, const QString& folder) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
  p.waitForFinished(300000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// node-v24.9.9-linux-x64.tar.xz made by tar and xz around this machine's
// node, with npm as the link the real archive has, and its sha256sum line.
struct Distribution {
  QTemporaryDir dir;
  QByteArray archive;
  QByteArray sumLine;
  Distribution() {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    EXPECT_FALSE(node.isEmpty());
    sh(QStringLiteral("mkdir -p %1/bin %1/lib && cp '%2' %1/bin/node && ln -s ../lib/npm-cli.js %1/bin/npm && "
                      "echo 'npm' > %1/lib/npm-cli.js && tar -cf - %1 | xz -0 -T2 > %1.tar.xz")
           .arg(kName, QFileInfo(node).canonicalFilePath()),
       dir.path());
    archive = readAll(dir.filePath(kName + QStringLiteral(".tar.xz")));
    // sha256sum runs inside the folder with the bare name, so its line reads digest, two blanks,
    // name, with no path before the name. trimmed() takes off the newline; the tests add their
    // own.
    sumLine = sh(QStringLiteral("sha256sum %1.tar.xz").arg(kName), dir.path()).trimmed();
  }
  static const Distribution& get() {
    static const Distribution d;
    return d;
  }
};

// The distribution folder on 127.0.0.1: SHASUMS256.txt as given, archives by name.
struct Site {
  QByteArray sums;
  QHash<QByteArray, QByteArray> files;
  int sumsStatus = 200;
  // The handler reads sums, files and sumsStatus when a request comes, so a test may fill them
  // after the Site is made. The server is declared last and so is destroyed first, before the
  // fields it reads through this.
  testing_support::HttpServer server{[this](const testing_support::HttpRequest& request, testing_support::HttpResponse& response) {
    const QByteArray name = request.target.mid(request.target.lastIndexOf('/') + 1);
    if (name == "SHASUMS256.txt") {
      response.status = sumsStatus;
      response.body = sums;
    } else if (files.contains(name)) {
      response.body = files.value(name);
    } else {
      response.status = 404;
    }
  }};
  NodeDownload source(QString processor = QStringLiteral("x64")) {
    return NodeDownload{QUrl(server.baseUrl() + QStringLiteral("/dist/latest-v24.x/")), processor, {QStringLiteral("http")}};
  }
  QStringList requested() const {
    QStringList out;
    for (const auto& r : server.requests()) out.append(QString::fromLatin1(r.target));
    return out;
  }
};

// A home of its own for each test: the runtime and the host's root live in it.
struct Home {
  QTemporaryDir dir;
  // dir has to be declared before env, whose initialiser reads its path. Members are destroyed in
  // reverse, so env ends before the folder is deleted.
  testing_support::ScopedEnv env{"HOME", dir.path().toUtf8()};
  QString node() const { return dir.path() + QStringLiteral("/.velmora/runtime/node/bin/node"); }
  void oldRuntime() const {
    QDir().mkpath(QFileInfo(node()).path());
    QFile file(node());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
};

}  // namespace

TEST(NodeRuntime, DownloadsChecksAndUnpacksBesideTheHome) {
  const Distribution& d = Distribution::get();
  Home home;
  home.oldRuntime();
  Site site;
  // The arm64 line stands first with a digest that can't match, so the download passes only if it
  // picks the line by name, not by position.
  site.sums = "0000  node-v24.9.9-linux-arm64.tar.xz\n" + d.sumLine + "\n";
  site.files.insert(kName.toUtf8() + ".tar.xz", d.archive);
  QStringList progress;
  const QString node = run(downloadNode([&](const QString& text) { progress.append(text); }, site.source()));
  EXPECT_EQ(node, home.node());
  const QString homePath = home.dir.path() + QStringLiteral("/.velmora/runtime/node");
  EXPECT_EQ(progress, (QStringList{QStringLiteral("Downloading node-v24.9.9-linux-x64 for VS Code extensions\u2026"),
                                   QStringLiteral("Installed Node.js in ") + homePath}));
  // The links of the archive are not made; node runs.
  EXPECT_FALSE(QFileInfo::exists(homePath + QStringLiteral("/bin/npm")));
  // exists() follows a link, so a link to a missing file would look absent as well. isSymLink()
  // looks at the entry itself.
  EXPECT_FALSE(QFileInfo(homePath + QStringLiteral("/bin/npm")).isSymLink());
  QProcess version;
  version.start(node, {QStringLiteral("--version")});
  ASSERT_TRUE(version.waitForFinished(60000));
  EXPECT_TRUE(version.readAllStandardOutput().startsWith("v"));
  // Nothing else may stay in the folder: a leftover from unpacking or from the replaced runtime
  // would show up as a second entry.
  EXPECT_EQ(QDir(home.dir.path() + QStringLiteral("/.velmora/runtime")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"node"});
  // The private node comes before the one on PATH.
  EXPECT_EQ(run(findNode()), node);
}

TEST(NodeRuntime, FailuresLeaveTheOldRuntime) {
  // None of these gets as far as unpacking: a small archive does, and its
  // sum line, one character off, is what the digest case needs.
  const QByteArray archive = "a stand-in for the archive";
  const QByteArray sum = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
  QByteArray changed = sum + "  " + kName.toUtf8() + ".tar.xz";
  // The sixth hex digit becomes 'a', or 'b' if it was 'a' already, so the digest differs whatever
  // it was.
  changed[5] = changed[5] == 'a' ? 'b' : 'a';
  const QByteArray sumLine = sum + "  " + kName.toUtf8() + ".tar.xz";
  struct Case {
    const char* what;
    QByteArray sums;
    int sumsStatus;
    QString processor;
    QString failure;
    QStringList requested;
  };
  const QStringList both{"/dist/latest-v24.x/SHASUMS256.txt", "/dist/latest-v24.x/" + kName + ".tar.xz"};
  const QStringList sumsOnly{"/dist/latest-v24.x/SHASUMS256.txt"};
  // The expected requests tell where a download stops. A wrong digest is found only after both
  // files are fetched. The arm64 case finds its line, asks for an archive the site doesn't have
  // and ends with 404 before its digest "ffff" matters. Without a matching line or a list, no
  // archive is asked for.
  const Case cases[] = {
      {"a digest one character off fails before anything is written", changed + "\n", 200, "x64",
       "The Node.js download doesn't match its checksum, so it wasn't used.", both},
      {"the arm64 line on arm64, even after the x64 line", sumLine + "\nffff  node-v24.9.9-linux-arm64.tar.xz\n", 200,
       "arm64", "The Node.js download failed (HTTP 404).",
       {"/dist/latest-v24.x/SHASUMS256.txt", "/dist/latest-v24.x/node-v24.9.9-linux-arm64.tar.xz"}},
      {"a name with more after it, or one blank before it, is no match",
       "aa  node-v24.9.9-linux-x64.tar.xz.sig\naa node-v24.9.9-linux-x64.tar.xz\n", 200, "x64",
       "127.0.0.1 has no Node.js for linux-x64.", sumsOnly},
      {"no list", "", 500, "x64", "Couldn't reach 127.0.0.1 (HTTP 500).", sumsOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    home.oldRuntime();
    Site site;
    site.sums = c.sums;
    site.sumsStatus = c.sumsStatus;
    site.files.insert(kName.toUtf8() + ".tar.xz", archive);
    EXPECT_EQ(failure(downloadNode({}, site.source(c.processor))), c.failure);
    EXPECT_EQ(site.requested(), c.requested);
    EXPECT_EQ(readAll(home.node()), "old");
    EXPECT_EQ(QDir(home.dir.path() + QStringLiteral("/.velmora/runtime")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"node"});
  }
}

TEST(NodeRuntime, OnlyHttpsUnlessAllowed) {
  Home home;
  Site site;
  NodeDownload source = site.source();
  // The server is up and would answer, so the empty request list shows that the scheme is refused
  // before anything is sent.
  source.schemes = {QStringLiteral("https")};
  EXPECT_EQ(failure(downloadNode({}, source)), QStringLiteral("Couldn't reach 127.0.0.1 (it isn't an https address)."));
  EXPECT_TRUE(site.requested().isEmpty());
}

TEST(NodeRuntime, NoHomeNoNode) {
  testing_support::ScopedEnv env("HOME", std::nullopt);
  // Without HOME, nodeHome() and writeHostScript() give nullopt, while downloadNode() fails with a
  // message, so callers meet both forms.
  EXPECT_EQ(nodeHome(), std::nullopt);
  EXPECT_EQ(run(writeHostScript(QStringLiteral("x"))), std::nullopt);
  EXPECT_EQ(failure(downloadNode({})), QStringLiteral("There is no home folder to put Node.js in."));
}

TEST(NodeRuntime, HostScriptIsWrittenOnlyWhenItChanged) {
  Home home;
  const std::optional<QString> path = run(writeHostScript(QStringLiteral("// one")));
  ASSERT_EQ(path, home.dir.path() + QStringLiteral("/.velmora/tools/velmora.vscode/host.js"));
  EXPECT_TRUE(QFileInfo(home.dir.path() + QStringLiteral("/.velmora/tools/velmora.vscode/node_modules")).isDir());
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &before), 0);
  run(writeHostScript(QStringLiteral("// one")));
  struct stat same {};
  ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &same), 0);
  // The inode number belongs to the file itself: had the same text been written to a new file put
  // in place of the old one, it would differ.
  EXPECT_EQ(same.st_ino, before.st_ino);
  run(writeHostScript(QStringLiteral("// two")));
  EXPECT_EQ(readAll(*path), "// two");
  // Without a private node, the one on PATH.
  EXPECT_EQ(run(findNode()), QStandardPaths::findExecutable(QStringLiteral("node")));
}
