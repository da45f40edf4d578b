// The render targets' stage: one engine that renders a short pass of whatever a reader accepted.
#include "fuzz_support.h"

namespace qv::fuzz {

Stage& Stage::get() {
    static Stage stage;
    return stage;
}

Stage::Stage() : drums_(std::make_unique<Drums>()), buffer_(2 * kMaxPairs * kBlock) {
    for (int c = 0; c < 2 * kMaxPairs; ++c) outputs_[c] = buffer_.data() + c * kBlock;
}

void Stage::load(const Kit& kit) {
    drums_->setSampleRate(kRate);
    std::lock_guard<std::mutex> guard(drums_->lock);
    copyKitShared(drums_->kit, kit);
    drums_->voiceSerial = 0;
    drums_->startCount = 0;
    drums_->sequencer = Sequencer();
    rebuildPattern(*drums_, -1);
    drums_->ownPlay = false;
}

void Stage::reset() {
    drums_->setSampleRate(kRate);
    std::lock_guard<std::mutex> guard(drums_->lock);
    drums_->voiceSerial = 0;
    drums_->startCount = 0;
    drums_->sequencer = Sequencer();
}

void Stage::setPattern(const Pattern& pattern) {
    std::lock_guard<std::mutex> guard(drums_->lock);
    drums_->pattern = pattern;
    drums_->sequencer.resync();
}

void Stage::renderBlock() {
    drums_->render(outputs_, kMaxPairs, kBlock);
    for (int c = 0; c < 2 * kMaxPairs; ++c)
        for (int i = 0; i < kBlock; ++i)
            if (!std::isfinite(outputs_[c][i])) fail("rendered sample not finite");
}

void Stage::renderPass(bool cycleFx, bool hitPads) {
    Drums& d = *drums_;
    const uint64_t mask = d.kit.padMask();
    d.ownPlay = d.pattern.count > 0;
    int hits = 0;
    for (int p = 0; p < kPadCount && hitPads; ++p)
        if ((mask >> p) & 1u) hit_[hits++] = p;
    constexpr int blocks = kPassBlocks;
    constexpr int spread = blocks / 2;
    int next = 0;
    for (int b = 0; b < blocks; ++b) {
        for (; next < hits && next * spread / hits <= b; ++next)
            d.postNoteOn(hit_[next], 0.2f + 0.8f * static_cast<float>(next % 5) / 4, next % 3 == 0);
        if (cycleFx && b % (blocks / 4) == 0) d.set(kFxParam, static_cast<float>(b / (blocks / 4) % 4) / 3);
        if (b == blocks / 2)
            for (int p = 0; p < kPadCount; ++p) d.postNoteOff(static_cast<int>(d.kit.pads[p].fx[PadField::Note]));
        renderBlock();
    }
    d.ownPlay = false;
}

}  // namespace qv::fuzz
