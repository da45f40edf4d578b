// Cymbal layouts: prepared with every kit change and rate change, taken by hits, and the same sound as built ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/drums.h"
#include "tests/engine/drums_probe.h"
#include "tests/voices/voice_probe.h"

namespace qv {
namespace {

// Pads 0..2 ring a cymbal each (one with a pad tuning, one louder with Aggro up); pad 3 is Analog.
Kit cymbalKit() {
    Kit kit;
    for (int p = 0; p < 4; ++p) {
        Sound& layer = kit.pads[p].layers[0];
        layer = Sound();
        layer[LayerField::Model] = p < 3 ? static_cast<float>(Model::Cymbal) : static_cast<float>(Model::Analog);
        layer[LayerField::Tune] = 300.0f + 150.0f * static_cast<float>(p);
        layer[LayerField::Decay] = 3;
        layer[LayerField::Char] = 0.2f * static_cast<float>(p + 1);
        layer[LayerField::Spread] = 0.3f;
    }
    kit.pads[1].fx[PadField::Tune] = 5;
    kit.aggro = 0.8f;
    return kit;
}

struct CymbalEngine {
    Drums drums;
    std::vector<float> left = std::vector<float>(256), right = left;
    explicit CymbalEngine(float rate) { drums.setSampleRate(rate); }
    void render(int blocks) {
        float* outputs[] = {left.data(), right.data()};
        for (int b = 0; b < blocks; ++b) drums.render(outputs, 1, 256);
    }
    // The layouts the voices sounding pad `pad` built for themselves.
    int builtBy(int pad) {
        int built = 0;
        for (const Voice& voice : DrumsProbe::voices(drums))
            if (voice.pad() == pad) built += VoiceProbe::body(voice).cymbal.layoutsBuilt();
        return built;
    }
};

TEST(CymbalLayouts, KitAndRateChangesPrepareThemSoHitsBuildNone) {
    for (const char* change : {"replace", "switch", "rate"}) {
        CymbalEngine engine(48000);
        const Kit kit = cymbalKit();
        if (std::string(change) == "switch")
            engine.drums.switchKit(kit);
        else
            engine.drums.replaceKit(kit);
        if (std::string(change) == "rate") engine.drums.setSampleRate(96000);
        engine.render(1);  // takes the handover
        for (int p = 0; p < 3; ++p) engine.drums.postNoteOn(p, 0.8f, false);
        engine.render(2);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(engine.builtBy(p), 0) << change << " pad " << p;

        // A layer edited without a kit change has no prepared layout: its voice builds one, once.
        engine.drums.setLayerValue(0, 0, LayerField::Tune, 350);
        engine.drums.postNoteOn(0, 0.8f, false);
        engine.render(1);
        EXPECT_EQ(engine.builtBy(0), 1) << change;
        EXPECT_GT(*std::max_element(engine.left.begin(), engine.left.end()), 0.001f) << change;
    }
}

TEST(CymbalLayouts, APreparedLayoutSoundsExactlyAsOneTheVoiceBuilds) {
    const Kit kit = cymbalKit();
    Kit other = kit;
    for (int p = 0; p < 3; ++p) other.pads[p].layers[0][LayerField::Tune] += 7;
    CymbalEngine prepared(48000), built(48000);
    prepared.drums.replaceKit(kit);
    built.drums.replaceKit(other);
    for (int p = 0; p < 3; ++p) built.drums.setLayerValue(p, 0, LayerField::Tune, kit.pads[p].layers[0][LayerField::Tune]);
    prepared.render(1);
    built.render(1);
    for (int p = 0; p < 3; ++p) {
        prepared.drums.postNoteOn(p, 0.9f, false);
        built.drums.postNoteOn(p, 0.9f, false);
    }
    float peak = 0;
    for (int b = 0; b < 200; ++b) {
        prepared.render(1);
        built.render(1);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(prepared.left[i], built.left[i]) << "block " << b << " frame " << i;
            ASSERT_EQ(prepared.right[i], built.right[i]) << "block " << b << " frame " << i;
            peak = std::max(peak, std::abs(prepared.left[i]));
        }
    }
    EXPECT_GT(peak, 0.01f);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(prepared.builtBy(p), 0) << p;
        EXPECT_EQ(built.builtBy(p), 1) << p;
    }
}

}  // namespace
}  // namespace qv
