// The tool over the whole groove library: every kit's own groove renders, names find their grooves.
#include <gtest/gtest.h>

#include <cmath>

#include "groove/library.h"
#include "kit/factory_kits.h"
#include "tool_runner.h"

namespace qv::test {
namespace {

// Runs the tool against the complete set of grooves, and each test skips itself while
// factoryGrooves holds fewer than this number. One test renders a bar with every factory kit and
// listens for sound; the other counts the listed grooves and checks that names and ids lead to the
// same groove.
constexpr size_t kFullLibrary = 3935;
constexpr const char* kNotYet = "the groove library is not complete yet";

TEST(FullLibrary, EveryKitRendersItsOwnFirstGroove) {
    if (factoryGrooves().size() < kFullLibrary) GTEST_SKIP() << kNotYet;
    ScratchFolder folder;
    for (int kit = 0; kit < kFactoryKitCount; ++kit) {
        const ToolRun run = runTool({"render", "-q", "-o", folder / "k.wav", "--kit", std::to_string(kit), "--bars", "1"});
        ASSERT_EQ(run.status, 0) << kFactoryKits[kit].name << ": " << run.err;
        const Wav wav = readWav(folder / "k.wav");
        // The largest absolute sample of the file; above 0.01, about -40 dB of full scale, the
        // render counts as audible. A file without samples leaves it at 0 and fails.
        float peak = 0;
        for (float x : wav.samples) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << kFactoryKits[kit].name;
    }
}

TEST(FullLibrary, ListsEveryGrooveAndFindsThemByNameIgnoringCase) {
    if (factoryGrooves().size() < kFullLibrary) GTEST_SKIP() << kNotYet;
    const ToolRun run = runTool({"list", "grooves"});
    ASSERT_EQ(run.status, 0);
    size_t lines = 0;
    for (char c : run.out) lines += c == '\n' ? 1 : 0;
    // One line for the header and one for each groove, 3936 in all.
    EXPECT_EQ(lines, 1 + kFullLibrary);

    ScratchFolder folder;
    const int techno = grooveBaseId(1, 0);
    const struct {
        const char* name;
        int id;
    } cases[] = {{"Techno Main", techno}, {"techno main busy", variationId(techno, 2)}, {"JAZZ SWING", grooveBaseId(21, 0)}};
    for (const auto& c : cases) {
        const ToolRun midi = runTool({"midi", "-o", folder / "a.mid", "--groove", c.name});
        ASSERT_EQ(midi.status, 0) << c.name << ": " << midi.err;
        ASSERT_EQ(runTool({"midi", "-o", folder / "b.mid", "--groove", std::to_string(c.id)}).status, 0) << c.name;
        // Equal bytes show that the name, in whatever case, chose the groove with that id.
        EXPECT_TRUE(fileBytes(folder / "a.mid") == fileBytes(folder / "b.mid")) << c.name;
    }
}

}  // namespace
}  // namespace qv::test
