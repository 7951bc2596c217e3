#pragma once
// The window as its language servers see it: the language-server manager of
// a window, made over its AppState.
#include <memory>

class AppState;
class LspManager;

// The manager of the window's language servers; its changes redraw the window.
std::unique_ptr<LspManager> makeLanguageServers(AppState& app);
