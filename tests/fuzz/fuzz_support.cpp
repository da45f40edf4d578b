// The render targets' stage: one engine that renders a short pass of whatever a reader accepted.
#include "fuzz_support.h"

#include "tests/engine/drums_probe.h"

namespace qv::fuzz {

Stage& Stage::get() {
    static Stage stage;
    return stage;
}

Stage::Stage() : drums_(std::make_unique<Drums>()), buffer_(2 * kMaxPairs * kBlock) {
    // The pointers stay valid because buffer_ is sized once and never grows.
    for (int c = 0; c < 2 * kMaxPairs; ++c) outputs_[c] = buffer_.data() + c * kBlock;
}

void Stage::load(const Kit& kit) {
    drums_->setSampleRate(kRate);
    drums_->replaceKit(kit);
    DrumsProbe::restart(*drums_);
    // Only the groove id is changed, to -1 for none; the other groove settings go back as they
    // were.
    GrooveChoice none = drums_->groove();
    none.grooveId = -1;
    drums_->setGroove(none);
    drums_->setOwnPlay(false);
}

void Stage::reset() {
    drums_->setSampleRate(kRate);
    DrumsProbe::restart(*drums_);
}

void Stage::setPattern(const Pattern& pattern) { drums_->setPattern(pattern); }

void Stage::renderBlock() {
    drums_->render(outputs_, kMaxPairs, kBlock);
    for (int c = 0; c < 2 * kMaxPairs; ++c)
        for (int i = 0; i < kBlock; ++i)
            if (!std::isfinite(outputs_[c][i])) fail("rendered sample not finite");
}

void Stage::renderPass(bool cycleFx, bool hitPads) {
    Drums& d = *drums_;
    const uint64_t mask = d.liveKit()->padMask();
    const auto pattern = std::make_unique<Pattern>();
    d.copyPattern(*pattern);
    d.setOwnPlay(pattern->count > 0);
    int hits = 0;
    // With hitPads false, hits stays 0, and the loop below then posts no note-on and never divides
    // by it.
    for (int p = 0; p < kPadCount && hitPads; ++p)
        if ((mask >> p) & 1u) hit_[hits++] = p;
    constexpr int blocks = kPassBlocks;
    constexpr int spread = blocks / 2;
    int next = 0;
    for (int b = 0; b < blocks; ++b) {
        // With 3 hits and a spread of 12 they start at blocks 0, 4 and 8; 64 hits end at block 11,
        // ahead of the note-offs at 12. Velocity steps through 0.2, 0.4, 0.6, 0.8 and 1, and each
        // third hit is held.
        for (; next < hits && next * spread / hits <= b; ++next)
            d.postNoteOn(hit_[next], 0.2f + 0.8f * static_cast<float>(next % 5) / 4, next % 3 == 0);
        if (cycleFx && b % (blocks / 4) == 0) d.set(kFxParam, static_cast<float>(b / (blocks / 4) % 4) / 3);
        if (b == blocks / 2)
            for (int p = 0; p < kPadCount; ++p) d.postNoteOff(static_cast<int>(d.padValue(p, PadField::Note)));
        renderBlock();
    }
    // reset leaves own play as it is, so it is turned off here.
    d.setOwnPlay(false);
}

}  // namespace qv::fuzz
