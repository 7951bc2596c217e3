#include "extensions/vscode_bridge.h"

#include <QMetaMethod>

VsCodePrompt::~VsCodePrompt() = default;

VsCodeBridge::VsCodeBridge(QObject* parent) : QObject(parent) {}
VsCodeBridge::~VsCodeBridge() = default;

QCoro::Task<JsonNode> VsCodeBridge::ask(std::shared_ptr<VsCodePrompt> prompt) {
  // No window shows prompts (no shell yet, or none any more): nobody will answer.
  if (!isSignalConnected(QMetaMethod::fromSignal(&VsCodeBridge::prompts))) prompt->complete(JsonNode());
  else emit prompts(prompt);
  JsonNode answer = co_await prompt->answer();
  co_return answer;
}
