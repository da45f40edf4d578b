// The progress bar the tool draws on standard error while a long render runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::cli {

// Draws nothing unless enabled (not quiet and standard error is a terminal) and the work has
// already taken a second; then redraws at most ten times a second and clears its line at the end.
class Progress {
public:
    // Main thread of the tool.
    explicit Progress(bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Main thread of the tool: the work done so far out of `total`, with a short label.
    void update(const std::string& label, int64_t done, int64_t total);
    // Main thread of the tool: removes the bar, if one is shown.
    void clear();

    // Whether a bar may be drawn: not quiet and standard error is a terminal.
    static bool wanted(bool quiet);

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace qv::cli
