/*
 * Defines the interface's virtual destructor, which lets implementations be destroyed through it.
 */
#include "editor/editor_assist.h"

EditorAssist::~EditorAssist() = default;
