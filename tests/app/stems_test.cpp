// Stems run as a program: they add up to the mix before the master chain; --stems-master gives each pad through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/cli_render.h"
#include "effects/reverb_bus.h"
#include "kit/factory_kits.h"
#include "library/library_files.h"
#include "library/pad_render.h"
#include "library/wav.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

constexpr int kHouseMainPads[] = {0, 3, 6, 10, 16, 18, 19};  // the pads House Main plays in the House kit

// The plan the tool makes of "--groove 0 --bpm 124 --bars 2" for a kit: House Main as written.
RenderPlan houseMainPlan(const Kit& kit) {
    RenderPlan plan;
    plan.kit = kit;
    plan.grooveId = 0;
    plan.tempo = 124;
    plan.playFrames = framesOfSteps(32, 124, 48000);
    return plan;
}

const std::vector<std::string> kGrooveArgs = {"--groove", "0", "--bpm", "124", "--bars", "2"};

std::vector<std::string> renderArgs(const std::string& out, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"render", "-q", "-o", out};
    args.insert(args.end(), kGrooveArgs.begin(), kGrooveArgs.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Stems, AddUpToTheMixBeforeTheMasterChain) {
    ScratchFolder folder;
    // The House kit in its Big state (reverb and echo both return), with reverb and delay sends on
    // four of the pads the groove plays. The delay sends stay moderate: the echo's lines saturate.
    Kit kit = factoryKit(0);
    kit.applyFx(kit.fxStates[3]);
    kit.fx = 3;
    const int pads[] = {0, 3, 6, 10};
    const float reverb[] = {0.2f, 0.5f, 0.3f, 0.4f}, delay[] = {0.1f, 0.15f, 0.1f, 0.12f};
    for (int i = 0; i < 4; ++i) {
        kit.pads[pads[i]].fx[PadField::Reverb] = reverb[i];
        kit.pads[pads[i]].fx[PadField::Delay] = delay[i];
    }
    ASSERT_GT(kit.master[MasterField::ReverbLevel], 0.0f);
    ASSERT_GT(kit.master[MasterField::DelayLevel], 0.0f);
    const std::string kitPath = folder / "sends.quorvanta";
    ASSERT_TRUE(saveKitFile(kitPath, kit));
    Kit loaded;
    ASSERT_TRUE(loadKitFile(kitPath, loaded));

    const ToolRun run = runTool(renderArgs(folder / "mix.wav", {"--kit", kitPath, "--stems", folder / "stems"}));
    ASSERT_EQ(run.status, 0) << run.err;

    // The same render in this process: the tool's mix, recording when the reverb ran, then the mix
    // as it enters the master chain, with the reverb running when it ran in the mix.
    const RenderPlan plan = houseMainPlan(loaded);
    std::vector<uint8_t> bits(scheduleBytesFor(plan));
    RackSchedule schedule;
    schedule.bits = bits.data();
    schedule.capacity = bits.size() * 8;
    const RenderResult mix = renderPlan(plan, -1, -1, {}, &schedule);
    const std::vector<unsigned char> mixBytes = wavBytes(mix.samples, 48000);
    ASSERT_TRUE(fileBytes(folder / "mix.wav") == mixBytes) << "the tool rendered another plan than this test";
    schedule.follow();
    RenderPlan before = plan;
    before.beforeMasterChain = true;
    const auto frames = static_cast<int64_t>(mix.samples.size() / 2);
    const RenderResult premaster = renderPlan(before, -1, frames, {}, &schedule);

    std::vector<double> sum(premaster.samples.size(), 0.0);
    for (int pad : kHouseMainPads) {
        const Wav stem = readWav(folder / ("stems/" + padExportFileName(loaded, pad)));
        ASSERT_TRUE(stem.valid) << pad;
        EXPECT_EQ(stem.format, 3) << "stems are 32-bit float: the mix before the master chain may pass full scale";
        EXPECT_EQ(stem.bits, 32);
        EXPECT_EQ(stem.factFrames, stem.frames());
        ASSERT_EQ(stem.samples.size(), sum.size()) << pad;
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += stem.samples[i];
    }
    double peak = 0, error = 0, difference = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(premaster.samples[i])));
        error = std::max(error, std::fabs(sum[i] - premaster.samples[i]));
        difference = std::max(difference, std::fabs(sum[i] - mix.samples[i]));
    }
    ASSERT_GT(peak, 0.1);
    EXPECT_LT(20 * std::log10(error / peak), -60) << "the stems do not add up to the mix before the master chain";
    // ... which is not the mix after it: the master chain acted on this one.
    EXPECT_GT(20 * std::log10(difference / peak), -40);
}

TEST(Stems, ThroughTheMasterChainAreEachPadAloneAsBefore) {
    ScratchFolder folder;
    const ToolRun run = runTool(renderArgs(folder / "mix.wav", {"--stems", folder / "stems", "--stems-master"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const Kit kit = factoryKit(0);
    const RenderPlan plan = houseMainPlan(kit);
    const RenderResult mix = renderPlan(plan);
    const auto frames = static_cast<int64_t>(mix.samples.size() / 2);
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "stems")) ++count;
    EXPECT_EQ(count, std::size(kHouseMainPads));
    for (int pad : kHouseMainPads) {
        const std::string path = folder / ("stems/" + padExportFileName(kit, pad));
        // The whole chain with only this pad heard, 24-bit, as stems were made before they added up.
        EXPECT_TRUE(fileBytes(path) == wavBytes(renderPlan(plan, pad, frames).samples, 48000)) << path;
    }
}

}  // namespace
}  // namespace qv::test
