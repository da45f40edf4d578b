// The X11 CLIPBOARD selection as UTF-8 text, served by a connection of its own.
#pragma once

#include <memory>
#include <string>

namespace platform {

// One display connection with a hidden window that owns and reads the CLIPBOARD selection.
// A thread of its own answers other programs' requests for the text it owns, so copied text
// stays available while the panel is busy; on destruction the text is handed to a clipboard
// manager when one runs. platform::copyText and clipboardText use one process-wide instance.
class Clipboard {
public:
    // Main thread: connects to $DISPLAY (or the named display); without one it stays unconnected.
    explicit Clipboard(const char* display = nullptr);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    bool connected() const;
    // Main thread: takes ownership of CLIPBOARD with this text; true when the server agreed.
    bool copy(const std::string& utf8);
    // Main thread: the text of CLIPBOARD as UTF-8 (UTF8_STRING, else Latin-1 STRING); empty
    // when the owner offers no text or does not answer within timeoutMs.
    std::string text(int timeoutMs = 1000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
