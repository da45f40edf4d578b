// The editor inside the LV2 UI: the panel when the panel library offers one, else a plain window.
#pragma once

#include <memory>

namespace qv {
class DrumHost;
}

namespace qv::lv2 {

// UI thread for everything.
class EditorView {
public:
    virtual ~EditorView() = default;
    // The X window id the host embeds.
    virtual void* window() const = 0;
    // Events, the 30 Hz timer and painting; never blocks (menus run nested loops inside).
    virtual void idle() = 0;
    virtual bool closeRequested() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;

    // Opens the editor inside `parent` (an X window id; null for a top-level window); null when
    // no window can be shown there.
    static std::unique_ptr<EditorView> open(void* parent, DrumHost& host);
};

}  // namespace qv::lv2
