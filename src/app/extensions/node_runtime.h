#pragma once
// Node.js for the VS Code extension host: the host script written beside the
// extensions' code, a node found in the private runtime folder or on PATH,
// and, when there is none, the newest Node.js 24 downloaded from the
// distribution site, checked against its SHA-256 list and unpacked into
// ~/.velmora/runtime/node.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// The distribution folder of the Node.js 24 line.
inline const QUrl kNodeDistribution = QUrl(QStringLiteral("https://nodejs.org/dist/latest-v24.x/"));

// $HOME/.velmora/runtime/node, or none without HOME.
std::optional<QString> nodeHome();
// "arm64" or "x64", from the processor this process runs on.
QString nodeProcessor();

// The path of host.js in the extension host's root, written only when its
// text differs; none without a root.
QCoro::Task<std::optional<QString>> writeHostScript(QString script);
// The private node, else the first node on PATH; none when neither is there.
QCoro::Task<std::optional<QString>> findNode();

struct NodeDownload {
  QUrl folder = kNodeDistribution;  // ends in "/"
  QString processor = nodeProcessor();
  // Addresses of other schemes are refused; tests add "http" for their loopback site.
  QStringList schemes{QStringLiteral("https")};
};

// Downloads, checks and unpacks Node.js; gives the private node. `progress`
// hears what happens. Throws UserError with a sentence for the user; a
// failure leaves an earlier private Node.js as it was.
QCoro::Task<QString> downloadNode(std::function<void(const QString&)> progress, NodeDownload from = {});
