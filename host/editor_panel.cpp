// Opening and closing the editor panel for the host adapter.
#include "host/editor_panel.h"

namespace qv {

// The panel library is not part of the module yet: opening the editor shows nothing and the
// host sees no editor view. This is the one place where the panel will be created.
EditorPanel* openEditorPanel(intptr_t parentView, DrumHost& host) {
    (void)parentView;
    (void)host;
    return nullptr;
}

void closeEditorPanel(EditorPanel* panel) { (void)panel; }

intptr_t editorPanelView(const EditorPanel* panel) {
    (void)panel;
    return 0;
}

}  // namespace qv
