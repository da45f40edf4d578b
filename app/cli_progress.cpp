// The progress bar on standard error: shown only for work that lasts, only on a terminal.
#include "app/cli_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qv::cli {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);
}  // namespace

// The delay before the first drawing counts from here, not from the first update.
Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

bool Progress::wanted(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

void Progress::update(const std::string& label, int64_t done, int64_t total) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kDelay) return;
    // The last update, with done at total, skips the redraw limit so that the bar can reach 100%.
    if (shown_ && now - lastDraw_ < kRedraw && done < total) return;
    lastDraw_ = now;
    const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0;
    // Rounded down: 50 of 200 is 0.25, so 7 of the 30 places are filled and 25% is shown.
    const int filled = static_cast<int>(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = 0;
    // The label is padded or cut to 12 characters, giving the line the fixed width that clear()
    // relies on.
    std::fprintf(stderr, "\r%-12.12s [%s] %3d%%", label.c_str(), bar, static_cast<int>(fraction * 100));
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    // The 8 covers the two spaces, two brackets, three digits and percent sign.
    std::fprintf(stderr, "\r%*s\r", 12 + kBarWidth + 8, "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qv::cli
