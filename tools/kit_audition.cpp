// Kit audition: renders factory kit pads to WAV files and measures them (level, length, spectrum,
// pitch, loudness per FX state), so sound design can be checked by numbers.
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

double decibels(double gain) { return 20 * std::log10(gain + 1e-12); }

void printHeader() {
    std::printf("%-3s %-18s %-6s %6s %7s %7s %6s %6s %7s %5s %5s %5s %7s %7s\n", "pad", "name", "cat", "loud", "peak", "nolim",
                "len", "pkT", "cent", "lo2", "lo5", "hi5", "fund", "early");
}

void printPad(const Kit& kit, int pad, const std::string& category, float velocity) {
    const std::vector<float> out = renderPad(kit, pad, velocity, measure::kRate, 12);
    const measure::SoundMeasures m = measure::analyse(out);
    Kit open = kit;
    open.master[MasterField::Limiter] = 0;
    const measure::SoundMeasures unlimited = measure::analyse(renderPad(open, pad, velocity, measure::kRate, 12));
    std::printf("%-3d %-18s %-6s %6.1f %7.1f %7.1f %6.2f %6.3f %7.0f %5.2f %5.2f %5.2f %7.1f %7.1f%s\n", pad,
                kit.pads[pad].name, category.c_str(), m.loudness, decibels(m.peak), decibels(unlimited.peak), m.length, m.peakTime,
                m.centroid, m.lowShare, m.low500Share, m.highShare, m.fundamental, m.earlyPitch,
                m.finite ? "" : " NOT FINITE");
}

// The sound over time: level, centroid and strongest partial in 40 ms windows.
void printEnvelope(const std::vector<float>& stereo) {
    const std::vector<float> x = measure::mono(stereo);
    const size_t span = measure::kRate / 25;
    const size_t padded = 1 << 14;
    for (size_t start = 0; start < x.size(); start += span) {
        double energy = 0;
        for (size_t i = start; i < std::min(x.size(), start + span); ++i) energy += static_cast<double>(x[i]) * x[i];
        const double rms = std::sqrt(energy / static_cast<double>(span));
        if (rms < 1e-5) break;
        const std::vector<double> power = measure::powerSpectrum(x, start, span, padded);
        double total = 0, weighted = 0;
        for (size_t k = 1; k < power.size(); ++k) {
            total += power[k];
            weighted += power[k] * static_cast<double>(k) * measure::kRate / padded;
        }
        std::printf("  %5.2f s %6.1f dB  centroid %6.0f  strongest %7.1f\n", static_cast<double>(start) / measure::kRate,
                    decibels(rms), total > 0 ? weighted / total : 0.0,
                    measure::strongestFrequency(power, padded, 25, 12000));
        if (start > static_cast<size_t>(measure::kRate) * 3) break;
    }
}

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
    if (raw)
        for (FxSnapshot& state : kit.fxStates) state[FxSnapshot::kTrim] = 0;
    std::printf("== %d %s\n", index, kit.name);
    printHeader();
    for (int p = 0; p < kPadCount; ++p)
        if (kit.pads[p].inUse()) printPad(kit, p, categories[p], velocity);
}

void loudness(int index, bool weighted) {
    const Kit kit = factoryKit(index);
    double pads[kFxStateCount], groove[kFxStateCount];
    const GrooveRecord& reference = measure::loudnessGroove(index);
    for (int s = 0; s < kFxStateCount; ++s) {
        pads[s] = measure::padsLoudness(kit, s, weighted);
        groove[s] = measure::grooveLoudness(kit, s, reference);
    }
    auto spread = [](const double* v) {
        double lo = v[0], hi = v[0];
        for (int s = 1; s < kFxStateCount; ++s) lo = std::min(lo, v[s]), hi = std::max(hi, v[s]);
        return hi - lo;
    };
    std::printf("%-2d %-15s pads %6.2f %6.2f %6.2f %6.2f spread %4.2f", index, kit.name, pads[0], pads[1], pads[2],
                pads[3], spread(pads));
    std::printf(" | %s %6.2f %6.2f %6.2f %6.2f spread %4.2f", reference.name, groove[0], groove[1], groove[2],
                groove[3], spread(groove));
    std::printf(" | trims %.2f %.2f %.2f %.2f\n", kFactoryFx[index].trims[0], kFactoryFx[index].trims[1],
                kFactoryFx[index].trims[2], kFactoryFx[index].trims[3]);
}

// Trims that make the kit's loudness groove equally loud in its four states, found by iterating on
// the measured loudness (the limiter makes a trim change act only partly, hence the larger step).
void fitTrims(int index) {
    Kit kit = factoryKit(index);
    const GrooveRecord& groove = measure::loudnessGroove(index);
    double loud[kFxStateCount] = {};
    for (int round = 0; round < 6; ++round) {
        for (int s = 0; s < kFxStateCount; ++s) loud[s] = measure::grooveLoudness(kit, s, groove);
        for (int s = 0; s < kFxStateCount; ++s)
            if (s != 2) kit.fxStates[s][FxSnapshot::kTrim] += static_cast<float>(1.7 * (loud[2] - loud[s]));
    }
    for (int s = 0; s < kFxStateCount; ++s) loud[s] = measure::grooveLoudness(kit, s, groove);
    std::printf("%-16s {%.2ff, %.2ff, 0, %.2ff}  loudness %.2f %.2f %.2f %.2f (%s)\n", kit.name,
                kit.fxStates[0][FxSnapshot::kTrim], kit.fxStates[1][FxSnapshot::kTrim], kit.fxStates[3][FxSnapshot::kTrim],
                loud[0], loud[1], loud[2], loud[3], groove.name);
}

int usage() {
    std::fprintf(stderr,
                 "kit_audition measure [kit...] [-v velocity] [-raw]  measures of every pad in use (-raw: trims 0)\n"
                 "kit_audition loudness [kit...] [-k]           loudness per FX state (pads; groove when one exists); -k weighted\n"
                 "kit_audition trims [kit...]                   trims that level the four FX states\n"
                 "kit_audition wav <kit> <folder> [velocity]    one WAV per pad in use\n"
                 "kit_audition try \"<pad row>\" [velocity] [file.wav]   measures of a row on an empty kit\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<int> kits;
    float velocity = 0.8f;
    bool weighted = false;
    bool raw = false;
    if (command == "measure" || command == "loudness" || command == "trims") {
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "-raw") == 0) {
                raw = true;
                continue;
            }
            if (std::strcmp(argv[i], "-k") == 0) {
                weighted = true;
                continue;
            }
            if (std::strcmp(argv[i], "-v") == 0 && i + 1 < argc) {
                velocity = std::strtof(argv[++i], nullptr);
                continue;
            }
            const int k = kitArgument(argv[i]);
            if (k < 0 || k >= kFactoryKitCount) return usage();
            kits.push_back(k);
        }
        if (kits.empty())
            for (int k = 0; k < kFactoryKitCount; ++k) kits.push_back(k);
        for (int k : kits) {
            if (command == "measure") measureKit(k, velocity, raw);
            else if (command == "trims") fitTrims(k);
            else loudness(k, weighted);
        }
        return 0;
    }
    if (command == "wav" && argc >= 4) {
        const int k = kitArgument(argv[2]);
        if (k < 0 || k >= kFactoryKitCount) return usage();
        if (argc >= 5) velocity = std::strtof(argv[4], nullptr);
        const Kit kit = factoryKit(k);
        for (int p = 0; p < kPadCount; ++p) {
            if (!kit.pads[p].inUse()) continue;
            const std::string path = std::string(argv[3]) + "/" + padExportFileName(kit, p);
            if (!writeWav(path, renderPad(kit, p, velocity, measure::kRate, 12), measure::kRate))
                std::fprintf(stderr, "could not write %s\n", path.c_str());
        }
        return 0;
    }
    if (command == "try" && argc >= 3) {
        if (argc >= 4) velocity = std::strtof(argv[3], nullptr);
        const bool envelope = std::getenv("QV_ENVELOPE") != nullptr;
        Kit kit;
        std::string category;
        const int skipped = readPadRow(argv[2], kit.pads[0], &category);
        if (skipped != 0) std::printf("%d items skipped\n", skipped);
        printHeader();
        printPad(kit, 0, category, velocity);
        if (envelope) printEnvelope(renderPad(kit, 0, velocity, measure::kRate, 12));
        if (argc >= 5 && !writeWav(argv[4], renderPad(kit, 0, velocity, measure::kRate, 12), measure::kRate))
            std::fprintf(stderr, "could not write %s\n", argv[4]);
        return 0;
    }
    return usage();
}
