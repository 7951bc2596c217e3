/*
 * Answers GitHub-style requests from maps in memory: a branch name leads to a commit id, that to a
 * tree id, that to a listing of paths, and each file entry to its bytes. Building the object
 * points GitHubHosts at its own loopback server and destroying it puts the former hosts back, so
 * lifetimes of several must nest. Tests fill the maps directly or through commitFiles. A client's
 * push goes through the same maps, as blobs, then a tree, then a commit, then the branch, so
 * headTree shows a test what was pushed.
 */
#pragma once
// GitHub on the loopback: the REST endpoints source control uses, the raw
// content host and the device-code sign-in, over repositories held in memory.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrl>
#include <functional>

#include "git/github.h"
#include "support/http_server.h"

namespace git_test {

// One path of a tree. The sha is a key into blobs, except under mode 160000, where it names a
// commit of another repository.
struct FakeEntry {
  QString sha;
  QString mode = QStringLiteral("100644");
};

// A Tree is flat: its keys are full paths such as "dir/a.txt", and folders exist only in the
// listing that handle() builds.
class FakeGitHub {
 public:
  using Tree = QMap<QString, FakeEntry>;

  FakeGitHub()
      : server_([this](const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
          handle(rq, rs);
        }) {
    saved_ = GitHubHosts::current();
    // The server already listens once it is constructed, so its port is known here. The /api and
    // /raw prefixes must match the paths that handle() tests for.
    GitHubHosts::set(GitHubHosts{server_.baseUrl(), server_.baseUrl() + "/api", server_.baseUrl() + "/raw"});
  }
  ~FakeGitHub() { GitHubHosts::set(saved_); }

  // Git's own blob id: the SHA-1 of a header and the content. For "hello" the hash covers "blob
  // 5", a zero byte and the five letters, so a client that hashes a file itself arrives at the
  // same id.
  static QString blobSha(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                 QCryptographicHash::Sha1)
            .toHex());
  }
  QString addBlob(const QByteArray& bytes) {
    const QString sha = blobSha(bytes);
    blobs[sha] = bytes;
    return sha;
  }
  // A commit of the files (path to content) on the branch, made its head.
  QString commitFiles(const QString& branch, const QMap<QString, QByteArray>& files,
                      const QMap<QString, QString>& modes = {}) {
    Tree tree;
    for (auto it = files.begin(); it != files.end(); ++it)
      tree[it.key()] = FakeEntry{addBlob(it.value()), modes.value(it.key(), QStringLiteral("100644"))};
    return commitTree(branch, tree);
  }
  // Makes a commit without parents or a stored body and moves the branch to it. Ids are a letter
  // and a padded counter, 40 characters like a real SHA-1: on a new object the tree takes number 1
  // and the commit number 2.
  QString commitTree(const QString& branch, const Tree& tree) {
    const QString treeSha = addTree(tree);
    const QString sha = QStringLiteral("c%1").arg(++counter_, 39, 10, QLatin1Char('0'));
    commitTrees[sha] = treeSha;
    heads[branch] = sha;
    return sha;
  }
  QString addTree(const Tree& tree) {
    const QString sha = QStringLiteral("t%1").arg(++counter_, 39, 10, QLatin1Char('0'));
    trees[sha] = tree;
    return sha;
  }
  // Ask only for a branch that exists, since these lookups insert missing keys. The reference
  // points into trees, so copy the tree before anything adds another one.
  const Tree& headTree(const QString& branch) { return trees[commitTrees[heads[branch]]]; }

  QString base() const { return server_.baseUrl(); }
  const QList<testing_support::HttpRequest>& requests() const { return server_.requests(); }
  // The requests whose method and path (query left out) match.
  QList<testing_support::HttpRequest> requestsTo(const QByteArray& method, const QString& pathPrefix) const {
    QList<testing_support::HttpRequest> out;
    for (const auto& r : server_.requests())
      if (r.method == method && r.url().path().startsWith(pathPrefix)) out.append(r);
    return out;
  }

  QString owner = "o";
  QString name = "r";
  // When reset, the repository answer leaves out default_branch altogether.
  std::optional<QString> defaultBranch = QStringLiteral("main");
  QHash<QString, QByteArray> blobs;
  QHash<QString, Tree> trees;
  QHash<QString, QString> commitTrees;
  QHash<QString, QString> heads;
  // Bodies of commits posted by a client, by the id they were given; commits made through
  // commitTree have no entry here.
  QHash<QString, QJsonObject> commitBodies;
  // Only the flag in the tree answer changes; the listing itself stays whole.
  bool truncated = false;
  QString validToken = "good-token";
  QJsonObject profile{{"login", "octo"}, {"id", 42}, {"name", QJsonValue::Null}, {"email", QJsonValue::Null}};
  // Answers of the device-code steps, in turn; the last one repeats.
  QJsonObject deviceCode{{"device_code", "dev-1"},
                         {"user_code", "ABCD-1234"},
                         {"verification_uri", "https://example.test/device"},
                         {"interval", 5},
                         {"expires_in", 900}};
  QList<QJsonObject> tokenAnswers;
  int refMoveStatus = 200;  // 422: the branch moved meanwhile
  // Runs before the built-in routes. Returning true means the response is filled in; false lets
  // the normal answer follow. The server has recorded the request by then either way.
  std::function<bool(const testing_support::HttpRequest&, testing_support::HttpResponse&)> override;

 private:
  // Anything that is neither an array nor an object goes out as an empty object.
  static void json(testing_support::HttpResponse& rs, const QJsonValue& v, int status = 200) {
    rs.status = status;
    rs.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    rs.body = v.isArray() ? QJsonDocument(v.toArray()).toJson() : QJsonDocument(v.toObject()).toJson();
  }

  // Routes are tried from top to bottom: sign-in, user and raw content first, then those below the
  // one repository. Whatever matches none ends as 404.
  void handle(const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
    if (override && override(rq, rs)) return;
    // Decoded so that a request for "a%20b.txt" finds the key "a b.txt".
    const QString path = QUrl::fromPercentEncoding(rq.url().path().toUtf8());
    const QString repo = "/api/repos/" + owner + "/" + name;
    const QJsonObject body = QJsonDocument::fromJson(rq.body).object();
    const QByteArray auth = rq.headers.value("authorization");
    if (rq.method == "POST" && path == "/login/device/code") return json(rs, deviceCode);
    if (rq.method == "POST" && path == "/login/oauth/access_token") {
      // With two answers queued, the first poll removes the first one and every later poll gets
      // the second. With none queued, the sign-in stays pending.
      const QJsonObject answer = tokenAnswers.size() > 1  ? tokenAnswers.takeFirst()
                                 : tokenAnswers.isEmpty() ? QJsonObject{{"error", "authorization_pending"}}
                                                          : tokenAnswers.first();
      return json(rs, answer);
    }
    if (path == "/api/user") {
      // The token is compared only on this route; the repository routes answer whatever the header
      // holds.
      if (auth != "Bearer " + validToken.toUtf8())
        return json(rs, QJsonObject{{"message", "Bad credentials"}}, 401);
      return json(rs, profile);
    }
    if (path.startsWith("/raw/")) {
      // /raw/owner/name/commit/path
      const QStringList parts = path.mid(5).split('/');
      // For "/raw/o/r/c1/dir/a.txt" the parts are o, r, c1, dir and a.txt: the commit is at index
      // 2 and the rest joins back to "dir/a.txt". It has to be a commit id, as branch names are
      // not looked up here.
      const QString commit = parts.value(2);
      const QString file = parts.mid(3).join('/');
      const Tree& tree = trees[commitTrees.value(commit)];
      if (!tree.contains(file)) return void(rs.status = 404);
      rs.body = blobs.value(tree[file].sha);
      return;
    }
    if (!path.startsWith(repo)) return void(rs.status = 404);
    const QString rest = path.mid(repo.size());
    if (rest.isEmpty()) {
      QJsonObject info{{"full_name", owner + "/" + name}};
      if (defaultBranch) info["default_branch"] = *defaultBranch;
      return json(rs, info);
    }
    if (rest.startsWith("/commits/")) {
      const QString ref = rest.mid(9);
      // The ref may be a branch or a commit id, and a branch of that name wins.
      const QString sha = heads.contains(ref) ? heads[ref] : ref;
      if (!commitTrees.contains(sha)) return void(rs.status = 404);
      return json(rs, QJsonObject{{"sha", sha},
                                  {"commit", QJsonObject{{"tree", QJsonObject{{"sha", commitTrees[sha]}}}}}});
    }
    if (rest.startsWith("/git/trees/") && rq.method == "GET") {
      const QString sha = rest.mid(11);
      if (!trees.contains(sha)) return void(rs.status = 404);
      QJsonArray items;
      // Folders already listed. The file "a/b/c.txt" brings in "a" and "a/b" ahead of itself, and
      // a second file in "a/b" adds no folder again. Their sha is a constant, not an id that
      // addTree hands out.
      QSet<QString> folders;
      for (auto it = trees[sha].begin(); it != trees[sha].end(); ++it) {
        const QStringList parts = it.key().split('/');
        for (int k = 1; k < parts.size(); ++k) {
          const QString folder = parts.mid(0, k).join('/');
          if (!folders.contains(folder)) {
            folders.insert(folder);
            items.append(QJsonObject{{"path", folder}, {"mode", "040000"}, {"type", "tree"}, {"sha", "f"}});
          }
        }
        // Mode 160000 is git's submodule entry. Its content is not in this repository, so it has
        // the type commit and no size.
        const bool sub = it->mode == "160000";
        QJsonObject item{
            {"path", it.key()}, {"mode", it->mode}, {"type", sub ? "commit" : "blob"}, {"sha", it->sha}};
        if (!sub) item["size"] = qint64(blobs.value(it->sha).size());
        items.append(item);
      }
      return json(rs, QJsonObject{{"sha", sha}, {"tree", items}, {"truncated", truncated}});
    }
    if (rest.startsWith("/git/blobs/")) {
      const QString sha = rest.mid(11);
      if (!blobs.contains(sha)) return void(rs.status = 404);
      // The bare bytes, not a JSON object with base64 text.
      rs.body = blobs[sha];
      return;
    }
    if (rest.startsWith("/git/ref/heads/")) {
      const QString branch = rest.mid(15);
      if (!heads.contains(branch)) return void(rs.status = 404);
      return json(rs, QJsonObject{{"object", QJsonObject{{"sha", heads[branch]}}}});
    }
    if (rest == "/branches") {
      QJsonArray list;
      // Hash keys come in no fixed order; sorting keeps the answer the same from run to run.
      QStringList names = heads.keys();
      names.sort();
      for (const QString& n : names) list.append(QJsonObject{{"name", n}});
      return json(rs, list);
    }
    if (rq.method == "POST" && rest == "/git/blobs") {
      const QByteArray bytes = QByteArray::fromBase64(body["content"].toString().toLatin1());
      return json(rs, QJsonObject{{"sha", addBlob(bytes)}}, 201);
    }
    if (rq.method == "POST" && rest == "/git/trees") {
      // A copy, so the base tree and the commits that use it stay as they were. An unknown base
      // gives an empty tree to start from.
      Tree tree = trees.value(body["base_tree"].toString());
      for (const QJsonValue item : body["tree"].toArray()) {
        // An explicit null sha deletes the path. A base of a and b, with null for a and a sha for
        // c, becomes b and c.
        if (item["sha"].isNull())
          tree.remove(item["path"].toString());
        else
          tree[item["path"].toString()] = FakeEntry{item["sha"].toString(), item["mode"].toString()};
      }
      return json(rs, QJsonObject{{"sha", addTree(tree)}}, 201);
    }
    if (rq.method == "POST" && rest == "/git/commits") {
      const QString sha = QStringLiteral("c%1").arg(++counter_, 39, 10, QLatin1Char('0'));
      // The branch does not move yet; that takes the PATCH or POST on the refs below.
      commitTrees[sha] = body["tree"].toString();
      commitBodies[sha] = body;
      return json(rs, QJsonObject{{"sha", sha}}, 201);
    }
    if (rq.method == "PATCH" && rest.startsWith("/git/refs/heads/")) {
      // Ancestry is not examined, so a test sets refMoveStatus to get a refusal, and the head then
      // stays where it was.
      if (refMoveStatus != 200)
        return json(rs, QJsonObject{{"message", "Update is not a fast forward"}}, refMoveStatus);
      heads[rest.mid(16)] = body["sha"].toString();
      return json(rs, QJsonObject{{"object", QJsonObject{{"sha", body["sha"]}}}});
    }
    if (rq.method == "POST" && rest == "/git/refs") {
      // Drops the 11 characters of "refs/heads/", since heads is keyed by the bare branch name.
      heads[body["ref"].toString().mid(11)] = body["sha"].toString();
      return json(rs, QJsonObject{{"ref", body["ref"]}}, 201);
    }
    rs.status = 404;
  }

  testing_support::HttpServer server_;
  GitHubHosts saved_;
  // Shared by trees and commits, so no number is given out twice.
  int counter_ = 0;
};

}  // namespace git_test
