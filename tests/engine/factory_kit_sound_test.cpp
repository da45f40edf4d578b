// How the factory kits sound, measured: every pad sounds, stays finite and under the limiter's
// ceiling, ends within a length that fits its category and has the spectrum its category word
// promises; toms and other instruments named low and high are ordered in pitch; and each kit's
// first groove is about equally loud in its four FX states, centred and clear of sub-bass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "sound_measures.h"

namespace qv {
namespace {

using measure::SoundMeasures;

// What a category word promises, as measures of one hit at velocity 0.8 in the Dry state.
//   kick:  at least 60 % of the energy below 200 Hz and a spectral centroid under 400 Hz
//   tom:   at least 60 % of the energy below 500 Hz
//   snare: centroid above 1500 Hz (the wires) and at most half the energy below 200 Hz
//   clap:  centroid 1000..8000 Hz and at most 10 % of the energy below 200 Hz
//   hat, ohat: centroid above 5000 Hz and at least half the energy above 5 kHz
//   cym, ride: centroid above 3000 Hz and at least 40 % of the energy above 5 kHz
//   riser: loudest moment at least 0.4 s after the hit
//   perc, fx: no spectral promise (they are named instruments; their names are checked by pitch order)
// Lengths are the time until the sound stays 60 dB under its peak (or under the renderer's floor).
struct CategoryRule {
    const char* word;
    float minLength, maxLength;  // seconds
};

const CategoryRule kRules[] = {
    {"kick", 0.08f, 3.5f},  {"snare", 0.06f, 2.0f}, {"clap", 0.02f, 1.5f}, {"tom", 0.1f, 2.5f},
    {"hat", 0.02f, 1.2f},   {"ohat", 0.2f, 4.0f},   {"cym", 0.3f, 10.0f},  {"ride", 0.8f, 8.0f},
    {"perc", 0.005f, 12.0f}, {"fx", 0.03f, 6.0f},    {"riser", 0.8f, 6.0f},
};

const CategoryRule* ruleOf(const std::string& word) {
    for (const CategoryRule& rule : kRules)
        if (word == rule.word) return &rule;
    return nullptr;
}

void expectSpectrum(const std::string& category, const SoundMeasures& m, const std::string& where) {
    if (category == "kick") {
        EXPECT_GE(m.lowShare, 0.6f) << where;
        EXPECT_LT(m.centroid, 400) << where;
    } else if (category == "tom") {
        EXPECT_GE(m.low500Share, 0.6f) << where;
    } else if (category == "snare") {
        EXPECT_GT(m.centroid, 1500) << where;
        EXPECT_LE(m.lowShare, 0.5f) << where;
    } else if (category == "clap") {
        EXPECT_GT(m.centroid, 1000) << where;
        EXPECT_LT(m.centroid, 8000) << where;
        EXPECT_LE(m.lowShare, 0.1f) << where;
    } else if (category == "hat" || category == "ohat") {
        EXPECT_GT(m.centroid, 5000) << where;
        EXPECT_GE(m.highShare, 0.5f) << where;
    } else if (category == "cym" || category == "ride") {
        EXPECT_GT(m.centroid, 3000) << where;
        EXPECT_GE(m.highShare, 0.4f) << where;
    } else if (category == "riser") {
        EXPECT_GE(m.peakTime, 0.4f) << where;
    }
}

struct Rendered {
    std::string name, category;
    SoundMeasures m;
};

// Every pad in use of every factory kit, rendered once in its Dry state (the state a factory kit
// loads in) at velocity 0.8 and 48 kHz.
const std::vector<std::vector<Rendered>>& renders() {
    static const std::vector<std::vector<Rendered>> all = [] {
        std::vector<std::vector<Rendered>> kits(kFactoryKitCount, std::vector<Rendered>(kPadCount));
        measure::forEach(kFactoryKitCount, [&kits](int k) {
            PadCategories categories;
            const Kit kit = factoryKit(k, &categories);
            for (int p = 0; p < kPadCount; ++p) {
                if (!kit.pads[p].inUse()) continue;
                Rendered& r = kits[k][p];
                r.name = kit.pads[p].name;
                r.category = categories[p];
                r.m = measure::analyse(renderPad(kit, p, measure::kLoudnessVelocity, measure::kRate, 14));
            }
        });
        return kits;
    }();
    return all;
}

TEST(FactoryKitSound, EveryPadSoundsFinitelyUnderTheCeilingForItsCategoryLength) {
    const auto& kits = renders();
    for (int k = 0; k < kFactoryKitCount; ++k) {
        for (int p = 0; p < kPadCount; ++p) {
            const Rendered& r = kits[k][p];
            if (r.name.empty()) continue;
            const std::string where = std::string(kFactoryKits[k].name) + " / " + r.name + " (" + r.category + ")";
            const CategoryRule* rule = ruleOf(r.category);
            ASSERT_NE(rule, nullptr) << where;
            EXPECT_TRUE(r.m.finite) << where;
            EXPECT_GT(r.m.peak, 0.01f) << where;  // louder than -40 dBFS
            EXPECT_LE(r.m.peak, measure::kLimiterCeiling * 1.001f) << where;
            EXPECT_GE(r.m.length, rule->minLength) << where;
            EXPECT_LE(r.m.length, rule->maxLength) << where;
        }
    }
}

TEST(FactoryKitSound, SpectrumFitsTheCategoryWord) {
    const auto& kits = renders();
    for (int k = 0; k < kFactoryKitCount; ++k)
        for (int p = 0; p < kPadCount; ++p) {
            const Rendered& r = kits[k][p];
            if (r.name.empty()) continue;
            expectSpectrum(r.category, r.m, std::string(kFactoryKits[k].name) + " / " + r.name);
        }
}

// The six toms of a drum kit, low to high on pads 5, 7, 9, 11, 12 and 14, rise in pitch.
TEST(FactoryKitSound, DrumKitTomsRiseInPitchAcrossTheLayout) {
    const auto& kits = renders();
    const int toms[] = {5, 7, 9, 11, 12, 14};
    for (int k = 0; k < kFactoryKitCount; ++k) {
        if (kFactoryKits[k].kind != 0) continue;
        for (int i = 1; i < 6; ++i)
            EXPECT_GT(kits[k][toms[i]].m.fundamental, kits[k][toms[i - 1]].m.fundamental * 1.03f)
                << kFactoryKits[k].name << ": " << kits[k][toms[i]].name << " over " << kits[k][toms[i - 1]].name;
    }
}

// Pitch rank of a name's register word: 0 low, 1 mid, 2 high; -1 when it names none.
int registerOf(const std::string& word) {
    if (word == "Lo" || word == "Low" || word == "Deep") return 0;
    if (word == "Mid") return 1;
    if (word == "Hi" || word == "High") return 2;
    return -1;
}

// Splits "Conga Hi" into the instrument "Conga" and the register 2 (the register word may stand
// first, as in "Hi Bongo"); -1 when the name has no register word.
int splitRegister(const std::string& name, std::string& instrument) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t space = name.find(' ', start);
        words.push_back(name.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const int rank = registerOf(words[i]);
        if (rank < 0) continue;
        instrument.clear();
        for (size_t j = 0; j < words.size(); ++j) {
            if (j == i || words[j] == "2") continue;
            if (!instrument.empty()) instrument += ' ';
            instrument += words[j];
        }
        return rank;
    }
    return -1;
}

// Within a kit, instruments named low, mid and high ("Timbale Lo" and "Timbale Hi", "Big Tom Lo"
// and "Big Tom Hi", "Cuica Deep" .. "Cuica Hi") rise in pitch in that order.
TEST(FactoryKitSound, InstrumentsNamedLowMidAndHighRiseInPitch) {
    const auto& kits = renders();
    int pairs = 0;
    for (int k = 0; k < kFactoryKitCount; ++k) {
        std::map<std::string, std::vector<std::pair<int, float>>> registers;
        for (int p = 0; p < kPadCount; ++p) {
            const Rendered& r = kits[k][p];
            if (r.name.empty() || r.category == "fx" || r.category == "riser") continue;
            std::string instrument;
            const int rank = splitRegister(r.name, instrument);
            if (rank >= 0) registers[instrument].push_back({rank, r.m.fundamental});
        }
        for (const auto& [instrument, members] : registers)
            for (const auto& [rankA, pitchA] : members)
                for (const auto& [rankB, pitchB] : members)
                    if (rankA < rankB) {
                        ++pairs;
                        EXPECT_LT(pitchA, pitchB) << kFactoryKits[k].name << ": " << instrument << " " << rankA
                                                  << " at " << pitchA << " Hz, " << rankB << " at " << pitchB << " Hz";
                    }
    }
    EXPECT_GT(pairs, 20);  // the rule has real work to do
}

// The style signatures the kits are built around, each measured on its own pad.
int kitIndex(const char* name) {
    for (int k = 0; k < kFactoryKitCount; ++k)
        if (std::string(kFactoryKits[k].name) == name) return k;
    return -1;
}

int padIndex(const Kit& kit, const char* name) {
    for (int p = 0; p < kPadCount; ++p)
        if (std::string(kit.pads[p].name) == name) return p;
    return -1;
}

std::vector<float> hit(const char* kitName, const char* padName, float velocity = measure::kLoudnessVelocity) {
    const Kit kit = factoryKit(kitIndex(kitName));
    const int pad = padIndex(kit, padName);
    EXPECT_GE(pad, 0) << kitName << " / " << padName;
    return renderPad(kit, pad, velocity, measure::kRate, 6);
}

TEST(FactoryKitSound, TechnoKickRumblesLongAfterItsHit) {
    // The low band (25..150 Hz) half a second after the hit is still within 30 dB of the hit,
    // where a plain kick of the same kit family (House) has died away by more than 45 dB.
    for (const auto& [kit, rumbles] : {std::pair{"Techno", true}, std::pair{"House", false}}) {
        const std::vector<float> out = hit(kit, "Kick");
        const double drop = measure::bandLevel(out, 0.45, 0.15, 25, 150) - measure::bandLevel(out, 0, 0.1, 25, 150);
        if (rumbles)
            EXPECT_GT(drop, -30) << kit;
        else
            EXPECT_LT(drop, -45) << kit;
    }
}

TEST(FactoryKitSound, Trap808HoldsItsTunedTail) {
    // G1 (49 Hz) from a quarter second to two seconds, and still sounding at two seconds.
    const std::vector<float> out = hit("Trap", "808 Long");
    for (double start : {0.3, 0.8, 1.5}) EXPECT_NEAR(measure::partialIn(out, start, 0.5, 25, 200), 49, 1.5) << start;
    EXPECT_GT(measure::bandLevel(out, 2, 0.3, 25, 200), measure::bandLevel(out, 0, 0.3, 25, 200) - 45);
    EXPECT_GE(measure::analyse(out).length, 2.5f);
}

TEST(FactoryKitSound, SynthwaveGatedSnareHoldsThenStops) {
    // A plateau: 100 ms in, the snare is within 8 dB of its first 40 ms; 150 ms later it is more
    // than 40 dB down.
    const std::vector<float> out = hit("Synthwave", "Gated Snare");
    const double start = measure::bandLevel(out, 0, 0.04, 20, 20000);
    const double plateau = measure::bandLevel(out, 0.1, 0.04, 20, 20000);
    const double after = measure::bandLevel(out, 0.25, 0.04, 20, 20000);
    EXPECT_GT(plateau, start - 8);
    EXPECT_LT(after, plateau - 40);
}

TEST(FactoryKitSound, JazzSnareIsABrushStroke) {
    // A brush: noise of the wires between 1 and 8 kHz carries most of the sound, which swells
    // over its first milliseconds instead of starting with a stick's click.
    const std::vector<float> out = hit("Jazz", "Snare");
    const double wires = measure::bandLevel(out, 0, 0.2, 1000, 8000);
    EXPECT_GT(wires, measure::bandLevel(out, 0, 0.2, 20, 1000));
    EXPECT_GT(measure::bandLevel(out, 0.004, 0.004, 20, 20000), measure::bandLevel(out, 0, 0.002, 20, 20000));
}

TEST(FactoryKitSound, MetalKickIsTightWithAClickingBeater) {
    const SoundMeasures kick = measure::analyse(hit("Metal", "Kick"));
    EXPECT_LE(kick.length, 0.45f);
    const std::vector<float> out = hit("Metal", "Kick");
    // The beater's click (2..8 kHz) stands within 30 dB of the body over the first 20 ms.
    EXPECT_GT(measure::bandLevel(out, 0, 0.02, 2000, 8000), measure::bandLevel(out, 0, 0.02, 30, 200) - 30);
}

TEST(FactoryKitSound, VelocityLayersChangeTheStroke) {
    // The acoustic snare cracks on the rim when hit hard: its 700..1100 Hz band rises by more
    // than the velocity alone would raise it.
    const std::vector<float> soft = hit("GM Acoustic", "Snare", 0.5f), hard = hit("GM Acoustic", "Snare", 1);
    const double rim = measure::bandLevel(hard, 0, 0.1, 700, 1100) - measure::bandLevel(soft, 0, 0.1, 700, 1100);
    const double whole = measure::bandLevel(hard, 0, 0.1, 20, 20000) - measure::bandLevel(soft, 0, 0.1, 20, 20000);
    EXPECT_GT(rim, whole + 3);
}

TEST(FactoryKitSound, TablaNaRingsInHarmonics) {
    // The loaded skin of the dayan rings at D4 and its second and third harmonics.
    const std::vector<float> out = hit("Indian", "Tabla Na");
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(measure::partialIn(out, 0.05, 0.3, 294.0 * k * 0.9, 294.0 * k * 1.1), 294.0 * k, 3.0 * k) << k;
}

TEST(FactoryKitSound, OpenAndMutedStrokesShareTheDrum) {
    // Same pitch over the first 60 ms, very different length.
    const std::pair<const char*, const char*> pairs[] = {{"Conga Open", "Conga Mute"}, {"Surdo Open", "Surdo Mute"}};
    for (const auto& [open, muted] : pairs) {
        const std::vector<float> a = hit("Latin", open), b = hit("Latin", muted);
        const double pitchA = measure::partialIn(a, 0, 0.06, 40, 1000), pitchB = measure::partialIn(b, 0, 0.06, 40, 1000);
        EXPECT_NEAR(pitchB, pitchA, 0.03 * pitchA) << open;
        EXPECT_GT(measure::analyse(a).length, 3 * measure::analyse(b).length) << open;
    }
}

// Each kit's first library groove (its reference groove while the library has none for the
// style), over four bars after one bar of run-in, in each FX state:
// - the trims keep it about equally loud in Dry, Room, Mix and Big: loudness is the weighted mean
//   square (a broadcast loudness weighting), and the four stay within 1.5 dB;
// - at most -20 dB of its (unweighted) energy lies below 20 Hz, where no speaker plays and only
//   headroom is lost;
// - it stays centred: the left channel's energy over the right's is within 1 dB, both as a meter
//   reads it (unweighted) and as the ear weighs it (weighted).
// Also printed: the plain RMS of every pad played in turn, one hit per eighth note.
TEST(FactoryKitSound, FirstGroovesAreLevelAcrossFxStatesCentredAndClearOfSub) {
    constexpr double kMaxSpread = 1.5, kMaxSubShare = -20, kMaxBalance = 1;  // dB
    struct Figures {
        measure::GrooveMeasures groove[kFxStateCount];
        double pads[kFxStateCount];
    };
    std::vector<Figures> figures(kFactoryKitCount);
    measure::forEach(kFactoryKitCount, [&figures](int k) {
        const Kit kit = factoryKit(k);
        for (int s = 0; s < kFxStateCount; ++s) {
            figures[k].groove[s] = measure::measureGroove(kit, s, measure::loudnessGroove(k));
            figures[k].pads[s] = measure::padsLoudness(kit, s);
        }
    });
    std::printf("%-16s %-22s %7s %7s %7s %7s | %5s %5s | pads RMS %6s %7s %7s %7s\n", "kit", "groove (weighted dB)", "Dry",
                "Room", "Mix", "Big", "sub", "bal", "Dry", "Room", "Mix", "Big");
    for (int k = 0; k < kFactoryKitCount; ++k) {
        const measure::GrooveMeasures* g = figures[k].groove;
        const double* p = figures[k].pads;
        double lo = g[0].loudness, hi = g[0].loudness, sub = -200, lean = 0;
        for (int s = 0; s < kFxStateCount; ++s) {
            const std::string where = std::string(kFactoryKits[k].name) + " in " + kFxNames[s];
            lo = std::min(lo, g[s].loudness);
            hi = std::max(hi, g[s].loudness);
            sub = std::max(sub, g[s].subShare);
            for (double b : {g[s].balance, g[s].plainBalance})
                if (std::fabs(b) > std::fabs(lean)) lean = b;
            EXPECT_LE(g[s].subShare, kMaxSubShare) << where;
            EXPECT_LE(std::fabs(g[s].balance), kMaxBalance) << where << " (weighted)";
            EXPECT_LE(std::fabs(g[s].plainBalance), kMaxBalance) << where << " (unweighted)";
        }
        std::printf("%-16s %-22s %7.2f %7.2f %7.2f %7.2f | %5.1f %5.2f |          %7.2f %7.2f %7.2f %7.2f\n",
                    kFactoryKits[k].name, measure::loudnessGroove(k).name, g[0].loudness, g[1].loudness, g[2].loudness,
                    g[3].loudness, sub, lean, p[0], p[1], p[2], p[3]);
        EXPECT_LE(hi - lo, kMaxSpread) << kFactoryKits[k].name;
        EXPECT_GT(lo, -40) << kFactoryKits[k].name;  // the groove played
    }
}

}  // namespace
}  // namespace qv
