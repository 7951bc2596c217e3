#pragma once
// Installed packages for the tests of what stands on the extension host: the
// host loads them from a memory store that holds their records.
#include <QStringList>
#include <memory>

#include "core/json_writer.h"
#include "extensions/extension_host.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

struct TestPackage {
  QString manifest;  // the text of velmora-extension.json
  PackageFiles files = {};
  bool disabled = false;
};

// Loads `host` (which loads once) with these packages installed, in id order.
inline std::shared_ptr<MemoryStore> loadPackages(ExtensionHost& host, const QList<TestPackage>& packages) {
  auto store = std::make_shared<MemoryStore>();
  QList<JsonNode> disabled;
  for (const TestPackage& p : packages) {
    const ExtensionPackage package{ExtensionManifest::parse(p.manifest), p.files, false, std::nullopt};
    store->values.insert(package.id(), writeJson(package.toJson()));
    if (p.disabled) disabled.append(package.id());
  }
  if (!disabled.isEmpty()) store->values.insert(QStringLiteral("_disabled"), writeJson(JsonNode::array(disabled)));
  testing_support::run(host.load(store));
  return store;
}

// A package with one language of one file-name suffix.
inline TestPackage languagePackage(const QString& id, const QString& language, const QString& suffix) {
  return {QStringLiteral(R"({"id":"%1","contributes":{"languages":[{"id":"%2","extensions":["%3"]}]}})")
              .arg(id, language, suffix)};
}
