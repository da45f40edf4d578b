// Kit audition: renders factory kit pads to WAV files and measures them (level, length, spectrum,
// pitch, loudness per FX state, limiter headroom, velocity steps, sub-bass and balance of the first
// groove), and fits pad levels, velocity amounts and trims, so sound design can be checked by numbers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "library/names.h"
#include "library/wav.h"
#include "tests/engine/sound_measures.h"

namespace {

using namespace qv;

// The 1e-12 floor keeps the logarithm finite for a gain of 0, which reads as -240 dB; a gain of
// 0.5 reads as about -6.02 dB.
double decibels(double gain) { return 20 * std::log10(gain + 1e-12); }

// The column widths here repeat those of the row format in printPad, so a column added or widened
// in one has to change in the other as well.
void printHeader() {
    std::printf("%-3s %-18s %-6s %6s %7s %7s %6s %6s %7s %5s %5s %5s %7s %7s %6s\n", "pad", "name", "cat", "loud", "peak", "nolim",
                "len", "pkT", "cent", "lo2", "lo5", "hi5", "fund", "early", "sub20");
}

// Renders the pad twice, once as the kit stands and once with the master limiter off, so the peak
// and nolim columns differ by what the limiter takes off the peak. A result holding NaN or
// infinity gets a NOT FINITE mark at the end of its row.
void printPad(const Kit& kit, int pad, const std::string& category, float velocity) {
    const std::vector<float> out = renderPad(kit, pad, velocity, measure::kRate, 12);
    const measure::SoundMeasures m = measure::analyse(out);
    // The limiter is switched off on a copy; the caller goes on using its kit for the following
    // pads.
    Kit open = kit;
    open.master[MasterField::Limiter] = 0;
    const measure::SoundMeasures unlimited = measure::analyse(renderPad(open, pad, velocity, measure::kRate, 12));
    std::printf("%-3d %-18s %-6s %6.1f %7.1f %7.1f %6.2f %6.3f %7.0f %5.2f %5.2f %5.2f %7.1f %7.1f %6.1f%s\n", pad,
                kit.pads[pad].name, category.c_str(), m.loudness, decibels(m.peak), decibels(unlimited.peak), m.length, m.peakTime,
                m.centroid, m.lowShare, m.low500Share, m.highShare, m.fundamental, m.earlyPitch, measure::subShare(out),
                m.finite ? "" : " NOT FINITE");
}

// The sound over time: level, centroid and strongest partial in 40 ms windows.
void printEnvelope(const std::vector<float>& stereo) {
    const std::vector<float> x = measure::mono(stereo);
    // A twenty-fifth of a second in samples: at a rate of 48000 Hz this would be 1920.
    const size_t span = measure::kRate / 25;
    // Bin k of the spectrum stands for k * kRate / padded Hz, which at 48000 Hz puts the bins
    // about 2.93 Hz apart, finer than the 25 Hz that a 40 ms window gives by itself.
    const size_t padded = 1 << 14;
    for (size_t start = 0; start < x.size(); start += span) {
        double energy = 0;
        // The end is clamped to the sound's length, while the mean below still divides by the
        // whole span, so a shorter last window counts as if silence followed it.
        for (size_t i = start; i < std::min(x.size(), start + span); ++i) energy += static_cast<double>(x[i]) * x[i];
        const double rms = std::sqrt(energy / static_cast<double>(span));
        // An rms of 1e-5 is -100 dB. The listing ends at the first window below it, so sound that
        // returns after a silent gap is not shown.
        if (rms < 1e-5) break;
        const std::vector<double> power = measure::powerSpectrum(x, start, span, padded);
        double total = 0, weighted = 0;
        // Bin 0 is left out, so a constant offset in the signal cannot pull the centroid down.
        for (size_t k = 1; k < power.size(); ++k) {
            total += power[k];
            weighted += power[k] * static_cast<double>(k) * measure::kRate / padded;
        }
        // A window whose bins sum to zero prints a centroid of 0 instead of dividing by zero.
        std::printf("  %5.2f s %6.1f dB  centroid %6.0f  strongest %7.1f\n", static_cast<double>(start) / measure::kRate,
                    decibels(rms), total > 0 ? weighted / total : 0.0,
                    measure::strongestFrequency(power, padded, 25, 12000));
        // Tested after the row is printed, so the window starting at 3.00 s does not end the loop,
        // but the next one, at 3.04 s, is the last.
        if (start > static_cast<size_t>(measure::kRate) * 3) break;
    }
}

// Takes a kit as a number or as its exact, case-sensitive name. The text counts as a number when
// strtol consumes it to the end: "3" gives 3, while "3x" is looked up as a name. An unknown name
// gives -1, but a number is returned without a range check, so callers must test both bounds
// before indexing with it.
int kitArgument(const char* text) {
    char* end = nullptr;
    const long index = std::strtol(text, &end, 10);
    if (end != text && *end == 0) return static_cast<int>(index);
    for (int i = 0; i < kFactoryKitCount; ++i)
        if (std::strcmp(kFactoryKits[i].name, text) == 0) return i;
    return -1;
}

void measureKit(int index, float velocity, bool raw) {
    PadCategories categories;
    Kit kit = factoryKit(index, &categories);
    // Zeroing the trims on this local kit shows the pads' levels before the per-state level
    // correction.
    if (raw)
        for (FxSnapshot& state : kit.fxStates) state[FxSnapshot::kTrim] = 0;
    std::printf("== %d %s\n", index, kit.name);
    printHeader();
    for (int p = 0; p < kPadCount; ++p)
        if (kit.pads[p].inUse()) printPad(kit, p, categories[p], velocity);
}

// Prints one line per kit: loudness of the pads and of the reference groove in the four FX states,
// with the spread between the loudest and quietest state. The weighted flag reaches the pads'
// figure and not the groove's.
void loudness(int index, bool weighted) {
    const Kit kit = factoryKit(index);
    // The output below spells out entries 0 to 3 by hand, so a change of kFxStateCount needs the
    // formats changed too.
    double pads[kFxStateCount], groove[kFxStateCount];
    const GrooveRecord& reference = measure::loudnessGroove(index);
    for (int s = 0; s < kFxStateCount; ++s) {
        pads[s] = measure::padsLoudness(kit, s, weighted);
        groove[s] = measure::grooveLoudness(kit, s, reference);
    }
    // The distance between the highest and lowest value: -14.2, -13.9, -14.0 and -14.5 give 0.6.
    auto spread = [](const double* v) {
        double lo = v[0], hi = v[0];
        for (int s = 1; s < kFxStateCount; ++s) lo = std::min(lo, v[s]), hi = std::max(hi, v[s]);
        return hi - lo;
    };
    std::printf("%-2d %-15s pads %6.2f %6.2f %6.2f %6.2f spread %4.2f", index, kit.name, pads[0], pads[1], pads[2],
                pads[3], spread(pads));
    std::printf(" | %s %6.2f %6.2f %6.2f %6.2f spread %4.2f", reference.name, groove[0], groove[1], groove[2],
                groove[3], spread(groove));
    // These trims come from the factory table, not from the kit that was measured.
    std::printf(" | trims %.2f %.2f %.2f %.2f\n", kFactoryFx[index].trims[0], kFactoryFx[index].trims[1],
                kFactoryFx[index].trims[2], kFactoryFx[index].trims[3]);
}

// Trims that make the kit's loudness groove equally loud in its four states, found in place by
// iterating on the measured loudness (where the limiter acts, a trim change acts only partly,
// hence the larger step), rounded to 0.01 dB; `loud` receives the loudness after the trims.
void levelStates(Kit& kit, const GrooveRecord& groove, double* loud) {
    // State 2, Mix, is the reference and its trim is not stepped. A state at -15 dB against a
    // reference of -14 gets 1.7 dB more. Where a trim acts in full, that overshoots by 0.7 dB, and
    // the error then changes sign and shrinks to 0.7 of itself each round, about 0.12 dB after
    // six.
    for (int round = 0; round < 6; ++round) {
        // The four states are measured before a trim moves, so the corrections of one round share
        // the same reference loudness.
        for (int s = 0; s < kFxStateCount; ++s) loud[s] = measure::grooveLoudness(kit, s, groove);
        for (int s = 0; s < kFxStateCount; ++s)
            if (s != 2) kit.fxStates[s][FxSnapshot::kTrim] += static_cast<float>(1.7 * (loud[2] - loud[s]));
    }
    // Measuring again after rounding makes the reported loudness belong to the trims that are
    // printed, not to the unrounded ones. State 2 is rounded here too.
    for (int s = 0; s < kFxStateCount; ++s) {
        float& trim = kit.fxStates[s][FxSnapshot::kTrim];
        // Two decimals, as in the printed output: -1.234 becomes -1.23.
        trim = std::round(trim * 100) / 100;
        loud[s] = measure::grooveLoudness(kit, s, groove);
    }
}

// Fits the trims on a local kit and prints them; the factory table itself is not touched.
void fitTrims(int index) {
    Kit kit = factoryKit(index);
    const GrooveRecord& groove = measure::loudnessGroove(index);
    double loud[kFxStateCount] = {};
    levelStates(kit, groove, loud);
    std::printf("%-16s {%.2ff, %.2ff, 0, %.2ff}  loudness %.2f %.2f %.2f %.2f (%s)\n", kit.name,
                kit.fxStates[0][FxSnapshot::kTrim], kit.fxStates[1][FxSnapshot::kTrim], kit.fxStates[3][FxSnapshot::kTrim],
                loud[0], loud[1], loud[2], loud[3], groove.name);
}

// Headroom and dynamics of every pad in use: the limiter's gain reduction on one full-velocity
// hit in each FX state, and how much louder (short-term loudness and peak) a hit at velocity 1
// is than one at 0.8, in the Dry state. Returns the pads over 1 dB of gain reduction in a state.
int headroom(int index, bool quiet) {
    // The state indices follow the column names: 0 is Dry, 1 Room, 2 Mix and 3 Big. With quiet
    // set, the table is dropped but the kit's summary line and the returned count stay.
    PadCategories categories;
    const Kit kit = factoryKit(index, &categories);
    if (!quiet) {
        std::printf("== %d %s (trims %.2f %.2f %.2f %.2f)\n", index, kit.name, kFactoryFx[index].trims[0],
                    kFactoryFx[index].trims[1], kFactoryFx[index].trims[2], kFactoryFx[index].trims[3]);
        std::printf("%-3s %-6s %5s %5s %5s %5s | %6s %6s %5s %6s %6s %5s %-3s %-4s %5s %6s %s\n", "pad", "cat", "grD", "grR", "grM",
                    "grB", "loud1", "loud.8", "dL", "peak1", "pk.8", "dP", "vel", "over", "dLMix", "loudM", "name");
    }
    int over = 0;
    for (int p = 0; p < kPadCount; ++p) {
        if (!kit.pads[p].inUse()) continue;
        double gr[kFxStateCount];
        measure::HitMeasures full[kFxStateCount];
        // The four full-velocity hits serve twice: their gain reduction gives the headroom
        // figures, and entries 0 and 2 are the loud side of the velocity steps in Dry and Mix.
        for (int s = 0; s < kFxStateCount; ++s) {
            full[s] = measure::measureHit(kit, s, p, 1);
            gr[s] = full[s].gainReduction;
        }
        const measure::HitMeasures soft = measure::measureHit(kit, 0, p, 0.8f);
        const measure::HitMeasures softMix = measure::measureHit(kit, 2, p, 0.8f);
        double worst = 0;
        for (double g : gr) worst = std::max(worst, g);
        // A pad counts once however many states exceed the limit, and exactly 1 dB does not count.
        // Reductions of 0.4, 1.2, 0.9 and 2.0 give a worst of 2.0 and add one to the count.
        if (worst > 1) ++over;
        if (!quiet)
            std::printf("%-3d %-6s %5.2f %5.2f %5.2f %5.2f | %6.1f %6.1f %5.2f %6.1f %6.1f %5.2f %-3s %-4s %5.2f %6.1f %s\n", p,
                        categories[p].c_str(), gr[0], gr[1], gr[2], gr[3], full[0].loudness, soft.loudness,
                        full[0].loudness - soft.loudness, full[0].peak, soft.peak, full[0].peak - soft.peak,
                        measure::followsVelocity(kit, p) ? "yes" : "no", worst > 1 ? "OVER" : "-",
                        full[2].loudness - softMix.loudness, full[2].loudness, kit.pads[p].name);
    }
    std::printf("%-16s pads over 1 dB of gain reduction: %d\n", kit.name, over);
    return over;
}

// The kit's first groove in each FX state: weighted loudness, energy below 20 Hz, balance.
void grooveFigures(int index, bool rows) {
    // Builds a single output line per kit, one section for each FX state, so kits can be compared
    // column by column.
    const Kit kit = factoryKit(index);
    const GrooveRecord& groove = measure::loudnessGroove(index);
    std::printf("%-2d %-15s %-24s", index, kit.name, groove.name);
    for (int s = 0; s < kFxStateCount; ++s) {
        const measure::GrooveMeasures m = measure::measureGroove(kit, s, groove);
        std::printf(" | %s %6.2f sub %6.1f bal %5.2f %5.2f", kFxNames[s], m.loudness, m.subShare, m.balance,
                    m.plainBalance);
    }
    std::printf("\n");
    if (rows) std::printf("   %.0f BPM %d steps: %s\n", groove.tempo, groove.steps, groove.rows);
}

// The deepest gain reduction of one full-velocity hit of `pad` over the four FX states and
// `draws` hits with different per-hit variation.
double worstReduction(const Kit& kit, int pad, int draws) {
    // The draws use 0, 7919, 15838 and so on as their variation value, so repeated calls ask for
    // the same set and the fitting rounds compare like with like. The work grows as states times
    // draws: 3 draws mean 12 measured hits per pad. With draws at 0 or below nothing is measured
    // and the result is 0.
    double worst = 0;
    for (int s = 0; s < kFxStateCount; ++s)
        for (int d = 0; d < draws; ++d)
            worst = std::max(worst, measure::measureHit(kit, s, pad, 1, 4, static_cast<uint32_t>(d * 7919)).gainReduction);
    return worst;
}

// Pad levels that keep every full-velocity hit within `target` dB of limiter gain reduction in
// every FX state, with the trims re-fitted between rounds (a trim moves the hits too). Prints
// the new levels and trims as "LEVEL|kit|pad|dB" and "TRIMS|kit|dry|room|mix|big" lines.
void fitHeadroom(int index, double target, int draws) {
    Kit kit = factoryKit(index);
    // Kept unchanged so that the end can print just the pads whose level moved, with their old
    // value.
    const Kit original = kit;
    const GrooveRecord& groove = measure::loudnessGroove(index);
    double loud[kFxStateCount] = {};
    std::vector<int> pads;
    for (int p = 0; p < kPadCount; ++p)
        if (kit.pads[p].inUse()) pads.push_back(p);
    // Levels and trims depend on each other, so up to four passes alternate between them: lower
    // the pads that exceed the target, then level the states again, which shifts the hits.
    for (int outer = 0; outer < 4; ++outer) {
        bool moved = false;
        for (int round = 0; round < 6; ++round) {
            std::vector<double> worst(pads.size());
            // Each call writes just its own slot of worst and reads a kit that no call changes, so
            // the calls may run side by side. The levels are changed in the loop after it, which
            // needs every result in place.
            measure::forEach(static_cast<int>(pads.size()),
                             [&](int i) { worst[static_cast<size_t>(i)] = worstReduction(kit, pads[static_cast<size_t>(i)], draws); });
            bool changed = false;
            for (size_t i = 0; i < pads.size(); ++i) {
                if (worst[i] <= target) continue;
                float& level = kit.pads[pads[i]].fx[PadField::Level];
                // Lowers the level by the excess plus 0.05 dB and rounds to 0.1 dB. At level -3.0,
                // a worst of 1.12 against a target of 0.3 gives -3.87, stored as -3.9. The extra
                // 0.05 matters for small excesses: 0.01 dB over gives -3.06 and so -3.1, where
                // plain rounding would return -3.0 and the pad would not move.
                level = std::round((level - static_cast<float>(worst[i] - target) - 0.05f) * 10) / 10;
                changed = true;
            }
            if (!changed) break;
            moved = true;
        }
        // The first pass goes on to levelStates even if no pad moved, because that call also fills
        // the loudness values printed at the end. In a later pass without a move, the trims from
        // the previous pass still fit and the work is done.
        if (!moved && outer > 0) break;
        levelStates(kit, groove, loud);
    }
    // Exact comparison is enough here: an untouched level is still the same copied float.
    for (int p : pads)
        if (kit.pads[p].fx[PadField::Level] != original.pads[p].fx[PadField::Level])
            std::printf("LEVEL|%s|%d|%.1f|was %.1f\n", kit.name, p, kit.pads[p].fx[PadField::Level],
                        original.pads[p].fx[PadField::Level]);
    std::printf("TRIMS|%s|%.2f|%.2f|%.2f|%.2f|loudness %.2f %.2f %.2f %.2f\n", kit.name, kit.fxStates[0][FxSnapshot::kTrim],
                kit.fxStates[1][FxSnapshot::kTrim], kit.fxStates[2][FxSnapshot::kTrim], kit.fxStates[3][FxSnapshot::kTrim],
                loud[0], loud[1], loud[2], loud[3]);
    // Output to a file or pipe is usually buffered in blocks; flushing brings out a kit's lines as
    // soon as its long fit is finished.
    std::fflush(stdout);
}

// Each pad's share of the kit's first groove in the Mix state, played alone: its weighted and
// plain energy on the left and right (dB), so pans can be balanced by numbers.
void panShares(int index) {
    const Kit kit = factoryKit(index);
    const GrooveRecord& groove = measure::loudnessGroove(index);
    // The whole groove comes first, as the figure the single pads below are read against.
    const measure::GrooveMeasures whole = measure::measureGroove(kit, 2, groove, 4, false);
    std::printf("%-2d %-15s %s: balance %.2f plain %.2f, loudness %.2f\n", index, kit.name, groove.name, whole.balance,
                whole.plainBalance, whole.loudness);
    for (int p = 0; p < kPadCount; ++p) {
        if (!kit.pads[p].inUse()) continue;
        Kit alone = kit;
        // Sets the mute of every pad, not just of the others, so a pad that the kit itself mutes
        // is heard when its turn comes.
        for (int q = 0; q < kPadCount; ++q) alone.pads[q].fx[PadField::Mute] = q == p ? 0.0f : 1.0f;
        const measure::GrooveMeasures m = measure::measureGroove(alone, 2, groove, 4, false);
        // Leaves out pads that are as good as silent in this groove, such as those it does not
        // play.
        if (m.loudness < -60) continue;
        std::printf("  %-2d %-18s pan %5.2f  loudness %6.2f  balance %5.2f plain %6.2f %5.2f\n", p, kit.pads[p].name,
                    kit.pads[p].fx[PadField::Pan], m.loudness, m.balance, m.plainLevel, m.plainBalance);
    }
}

// Raises the velocity-to-level amount of the layers of every pad whose step from velocity 0.8 to
// 1 is under `target` dB of short-term loudness in the Dry state (or `target` - 0.4 in Mix). Prints
// "VEL|kit|pad|layer|amount" lines; "STUCK|kit|pad|dB" where every layer is already at 1.
void fitVelocity(int index, double target) {
    // Works in rounds, since loudness does not follow the amounts in a simple way: measure the
    // step of each pad, scale up the amounts of the pads that fall short, and measure again, up to
    // four times. Amounts are raised here and not lowered.
    Kit kit = factoryKit(index);
    const Kit original = kit;
    std::vector<int> pads;
    // Pads that do not follow velocity are left out; their step is not meant to reach a target.
    for (int p = 0; p < kPadCount; ++p)
        if (kit.pads[p].inUse() && measure::followsVelocity(kit, p)) pads.push_back(p);
    // Declared outside the rounds because the closing report reads it after the loop.
    std::vector<double> step(pads.size());
    for (int round = 0; round < 4; ++round) {
        measure::forEach(static_cast<int>(pads.size()), [&](int i) {
            const int p = pads[static_cast<size_t>(i)];
            // The Mix state's bus compressor narrows the step by design: it is asked for 0.4 dB less.
            const double dry = measure::measureHit(kit, 0, p, 1).loudness - measure::measureHit(kit, 0, p, 0.8f).loudness;
            const double mix = measure::measureHit(kit, 2, p, 1).loudness - measure::measureHit(kit, 2, p, 0.8f).loudness;
            // The smaller value decides, so both states have to pass. With a target of 1.9, a Dry
            // step of 2.0 and a Mix step of 1.4 give 1.8, and the pad is still raised.
            step[static_cast<size_t>(i)] = std::min(dry, mix + 0.4);
        });
        bool changed = false;
        for (size_t i = 0; i < pads.size(); ++i) {
            if (step[i] >= target) continue;
            for (Sound& layer : kit.pads[pads[i]].layers) {
                // Layers that are off or already at the full amount have nothing to gain, and
                // skipping them lets the rounds end once no other layer is left to raise.
                if (layer[LayerField::On] < 0.5f || layer[LayerField::VelLevel] >= 1) continue;
                // Scales the amount in proportion to the missing step, aiming 0.3 dB past the
                // target. An amount of 0.4 with a step of 1.1 and a target of 1.9 becomes 0.4 *
                // 2.2 / 1.1 = 0.8. The divisor is held at 0.5 or more, so a tiny, zero or negative
                // step cannot blow up the factor or turn its sign; for this target it stays at 4.4
                // or less.
                const float wanted = layer[LayerField::VelLevel] * static_cast<float>((target + 0.3) / std::max(step[i], 0.5));
                // Amounts move on a grid of 0.05 and stop at 1: a wanted 0.73 is stored as 0.75.
                layer[LayerField::VelLevel] = std::min(1.0f, std::round(wanted * 20) / 20);
                changed = true;
            }
        }
        // No change means that the steps just measured belong to the kit as it now stands.
        if (!changed) break;
    }
    for (size_t i = 0; i < pads.size(); ++i) {
        const int p = pads[i];
        for (int l = 0; l < kLayerCount; ++l)
            if (kit.pads[p].layers[l][LayerField::VelLevel] != original.pads[p].layers[l][LayerField::VelLevel])
                std::printf("VEL|%s|%d|%d|%.2f|was %.2f\n", kit.name, p, l, kit.pads[p].layers[l][LayerField::VelLevel],
                            original.pads[p].layers[l][LayerField::VelLevel]);
        if (step[i] < target) std::printf("STUCK|%s|%d|%.2f|%s\n", kit.name, p, step[i], kit.pads[p].name);
    }
    std::fflush(stdout);
}

// Returns the exit status 2 so that main can end with it directly; the text goes to stderr and
// stays out of redirected results.
int usage() {
    std::fprintf(stderr,
                 "kit_audition measure [kit...] [-v velocity] [-raw]  measures of every pad in use (-raw: trims 0)\n"
                 "kit_audition loudness [kit...] [-k]           loudness per FX state (pads; groove when one exists); -k weighted\n"
                 "kit_audition trims [kit...]                   trims that level the four FX states\n"
                 "kit_audition headroom [kit...] [-q]           limiter gain reduction per pad and state, velocity steps\n"
                 "kit_audition groove [kit...] [-rows]          first groove per state: loudness, sub share, balance (and its rows)\n"
                 "kit_audition velocity [kit...] [-t dB]        velocity-to-level amounts for a step of -t dB from 0.8 to 1 (1.9)\n"
                 "kit_audition pans [kit...]                    each pad's loudness and balance in the first groove\n"
                 "kit_audition fit [kit...] [-t dB] [-d draws]  pad levels and trims for -t dB of headroom use (0.3, 3 draws)\n"
                 "kit_audition wav <kit> <folder> [velocity]    one WAV per pad in use\n"
                 "kit_audition try \"<pad row>\" [velocity] [file.wav]   measures of a row on an empty kit\n");
    return 2;
}

}  // namespace

// The kit commands share one option loop and one list of kits, while wav and try read their
// arguments by position. An option that a command does not use is accepted and has no effect, for
// example -q with trims.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<int> kits;
    float velocity = 0.8f;
    bool weighted = false;
    bool raw = false;
    bool quiet = false;
    bool rows = false;
    double target = -1;  // -t: 0.3 dB of gain reduction for fit, a 1.9 dB step for velocity
    int draws = 3;
    if (command == "measure" || command == "loudness" || command == "trims" || command == "headroom" ||
        command == "groove" || command == "fit" || command == "pans" || command == "velocity") {
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "-raw") == 0) {
                raw = true;
                continue;
            }
            if (std::strcmp(argv[i], "-rows") == 0) {
                rows = true;
                continue;
            }
            if (std::strcmp(argv[i], "-q") == 0) {
                quiet = true;
                continue;
            }
            if (std::strcmp(argv[i], "-k") == 0) {
                weighted = true;
                continue;
            }
            // As the last argument, -t has no value and fails this test; it is then taken for a
            // kit name, is not found, and leads to the usage text. The same holds for -d and -v.
            if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
                target = std::strtod(argv[++i], nullptr);
                continue;
            }
            if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
                draws = std::atoi(argv[++i]);
                continue;
            }
            if (std::strcmp(argv[i], "-v") == 0 && i + 1 < argc) {
                velocity = std::strtof(argv[++i], nullptr);
                continue;
            }
            const int k = kitArgument(argv[i]);
            // kitArgument passes numbers through unchecked, so this test guards the table lookups
            // in the commands. It runs before any kit is processed, so one bad argument stops the
            // whole call without partial output.
            if (k < 0 || k >= kFactoryKitCount) return usage();
            // Duplicates are kept: a kit given twice is processed twice, and headroom adds its
            // pads to the total twice.
            kits.push_back(k);
        }
        // Naming no kit means the whole factory set.
        if (kits.empty())
            for (int k = 0; k < kFactoryKitCount; ++k) kits.push_back(k);
        int over = 0;
        for (int k : kits) {
            // The closing else is loudness, so a new command has to be added both to the condition
            // above and to this chain, or it would run as loudness.
            if (command == "measure") measureKit(k, velocity, raw);
            else if (command == "headroom") over += headroom(k, quiet);
            else if (command == "groove") grooveFigures(k, rows);
            else if (command == "fit") fitHeadroom(k, target >= 0 ? target : 0.3, draws);
            else if (command == "pans") panShares(k);
            else if (command == "velocity") fitVelocity(k, target >= 0 ? target : 1.9);
            else if (command == "trims") fitTrims(k);
            else loudness(k, weighted);
        }
        if (command == "headroom") std::printf("pads over 1 dB of gain reduction in all: %d\n", over);
        return 0;
    }
    // With too few arguments the test fails and control falls through to the usage text at the
    // end.
    if (command == "wav" && argc >= 4) {
        const int k = kitArgument(argv[2]);
        if (k < 0 || k >= kFactoryKitCount) return usage();
        if (argc >= 5) velocity = std::strtof(argv[4], nullptr);
        const Kit kit = factoryKit(k);
        for (int p = 0; p < kPadCount; ++p) {
            if (!kit.pads[p].inUse()) continue;
            const std::string path = std::string(argv[3]) + "/" + padExportFileName(kit, p);
            // A file that cannot be written is reported, and the loop goes on with the remaining
            // pads.
            if (!writeWav(path, renderPad(kit, p, velocity, measure::kRate, 12), measure::kRate))
                std::fprintf(stderr, "could not write %s\n", path.c_str());
        }
        return 0;
    }
    // Measures a single pad row without a factory kit: the row is read into pad 0 of a default
    // kit, which then takes the same path through printPad as a factory pad.
    if (command == "try" && argc >= 3) {
        if (argc >= 4) velocity = std::strtof(argv[3], nullptr);
        // The variable's presence is what counts, not its value.
        const bool envelope = std::getenv("QV_ENVELOPE") != nullptr;
        Kit kit;
        std::string category;
        const int skipped = readPadRow(argv[2], kit.pads[0], &category);
        if (skipped != 0) std::printf("%d items skipped\n", skipped);
        printHeader();
        printPad(kit, 0, category, velocity);
        if (envelope) printEnvelope(renderPad(kit, 0, velocity, measure::kRate, 12));
        // The file name is the argument after the velocity, so the velocity has to be given to get
        // a file.
        if (argc >= 5 && !writeWav(argv[4], renderPad(kit, 0, velocity, measure::kRate, 12), measure::kRate))
            std::fprintf(stderr, "could not write %s\n", argv[4]);
        return 0;
    }
    // Reached by unknown commands and by wav or try with arguments missing.
    return usage();
}
