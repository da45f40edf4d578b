// Opening, driving and closing the editor panel for the host adapter.
#include "host/editor_panel.h"

#include "panel/drum_panel.h"

namespace qv {

// Keeps the DrumPanel behind an opaque handle: opening creates both, the view and idle calls
// forward to the panel, and closing ends both, so the handle must not be used afterwards.
struct EditorPanel {
    DrumPanel* panel = nullptr;
};

EditorPanel* openEditorPanel(intptr_t parentView, DrumHost& host) {
    if (parentView == 0) return nullptr;
    auto* editor = new EditorPanel;
    try {
        editor->panel = DrumPanel::create(reinterpret_cast<void*>(parentView), host);
    } catch (...) {
        // The caller gets no handle when create throws, so the wrapper would leak if not freed
        // here.
        delete editor;
        throw;
    }
    return editor;
}

void closeEditorPanel(EditorPanel* editor) {
    if (editor == nullptr) return;
    // Must precede the delete, which takes the panel pointer with it.
    if (editor->panel != nullptr) editor->panel->destroy();
    delete editor;
}

intptr_t editorPanelView(const EditorPanel* editor) {
    if (editor == nullptr || editor->panel == nullptr) return 0;
    return reinterpret_cast<intptr_t>(editor->panel->window());
}

void idleEditorPanel(EditorPanel* editor) {
    if (editor != nullptr && editor->panel != nullptr) editor->panel->idle();
}

}  // namespace qv
