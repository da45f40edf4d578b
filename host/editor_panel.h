// The editor panel as the host adapter sees it: opened inside the host's view, closed with the adapter.
#pragma once

#include <cstdint>

namespace qv {

class DrumHost;
struct EditorPanel;

// Main thread: opens the panel inside the host's parent view; null when no panel can be shown.
EditorPanel* openEditorPanel(intptr_t parentView, DrumHost& host);
// Main thread: closes the panel and frees it; null does nothing.
void closeEditorPanel(EditorPanel* panel);
// The panel's native view, which the host embeds; 0 for null.
intptr_t editorPanelView(const EditorPanel* panel);
// Main thread: handles the panel window's pending events, its timer and painting; never blocks.
void idleEditorPanel(EditorPanel* panel);

}  // namespace qv
