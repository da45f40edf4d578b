// The shared inverse FFTs and the Hann main-lobe table.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/rng.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

// Checks the inverse transforms against slower or fuller references: a double-precision direct sum
// for the full one, the full one for the one-sided one, and the one-sided one for its own output
// taken in parts. Inputs are noise from generators seeded by the size, so a failure repeats.
// Numeric tests hold an instruction set in scope while they transform, so the same checks cover
// each available code path. The remaining tests cover which shared object a request gets, from one
// thread or several, and the Hann lobe table.
TEST(Fft, InverseMatchesTheDirectSumOnEveryInstructionSet) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        for (int n : {1024, 2048, 4096}) {
            const Fft& fft = Fft::of(n);
            ASSERT_EQ(fft.size(), n);
            Rng rng(static_cast<uint32_t>(n));
            std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                re[static_cast<size_t>(i)] = rng.next();
                im[static_cast<size_t>(i)] = rng.next();
            }
            const std::vector<float> inRe = re, inIm = im;
            fft.inverse(re.data(), im.data());
            // Check a spread of outputs against x[t] = sum X[k] e^(+2 pi i k t / n).
            double worst = 0;
            // The direct sum costs n steps per output, so only some outputs are checked: 28 of
            // them at n = 1024. The stride is odd, so the checked positions fall on odd and even t
            // alike.
            for (int t = 0; t < n; t += 37) {
                std::complex<double> sum = 0;
                for (int k = 0; k < n; ++k) {
                    // Reducing k * t modulo n in integers is exact and keeps the angle within one
                    // turn. For n = 1024, k = 1000, t = 37, the product 37000 becomes 136.
                    const double angle = 2 * std::numbers::pi * (static_cast<long>(k) * t % n) / n;
                    sum += std::complex<double>(inRe[static_cast<size_t>(k)], inIm[static_cast<size_t>(k)]) *
                           std::polar(1.0, angle);
                }
                worst = std::max(worst, std::abs(sum - std::complex<double>(re[static_cast<size_t>(t)],
                                                                            im[static_cast<size_t>(t)])));
            }
            // A sum of n random terms grows like sqrt(n), so the bound does too: 0.032 at 1024 and
            // 0.064 at 4096.
            EXPECT_LT(worst, 1e-3 * std::sqrt(n)) << n << " " << instructionSetName(set);
        }
    }
}

// The reference is the full inverse of a copy whose excluded bins are zeroed, while the one-sided
// call gets the noise still in them. Reading any of those bins would therefore show up as a
// difference.
TEST(Fft, OneSidedInverseIsTheRealPartOfTheFullOneOnEveryInstructionSet) {
    for (const InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        for (int n : {1024, 2048, 4096}) {
            const Fft& fft = Fft::of(n);
            Rng rng(static_cast<uint32_t>(n + 3));
            // Bins 0 and n/2 and above hold values that the one-sided transform must not read.
            std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                re[static_cast<size_t>(i)] = rng.next();
                im[static_cast<size_t>(i)] = rng.next();
            }
            std::vector<float> fullRe(re.begin(), re.end()), fullIm(im.begin(), im.end());
            for (int i = 0; i < n; ++i)
                if (i == 0 || i >= n / 2) fullRe[static_cast<size_t>(i)] = fullIm[static_cast<size_t>(i)] = 0;
            fft.inverse(fullRe.data(), fullIm.data());
            // The output has n samples but each work array only n / 2.
            std::vector<float> out(static_cast<size_t>(n)), workRe(static_cast<size_t>(n / 2)), workIm(workRe);
            fft.inverseOneSided(re.data(), im.data(), out.data(), workRe.data(), workIm.data());
            double worst = 0, level = 0;
            for (int t = 0; t < n; ++t) {
                worst = std::max(worst, std::abs(double(out[static_cast<size_t>(t)]) - fullRe[static_cast<size_t>(t)]));
                level = std::max(level, std::abs(double(fullRe[static_cast<size_t>(t)])));
            }
            // Guards the comparison below, which two silent outputs would pass.
            EXPECT_GT(level, 1.0) << n;
            EXPECT_LT(worst, 1e-5 * std::sqrt(n)) << n << " " << instructionSetName(set);
        }
    }
}

// Samples of the one-sided inverse asked for in parts (a first part, then more from the same
// transform) must be the very samples of the whole transform: a caller reads them as one frame.
TEST(Fft, OneSidedInverseInPartsGivesTheWholeTransformsSamples) {
    struct Part {
        int from, to;  // in 1/16 of the transform
    };
    const std::vector<std::vector<Part>> splits = {
        {{0, 1}, {1, 8}},  // a head, then the rest of the first half
        {{8, 16}},         // the second half alone
        {{0, 16}},
        {{3, 5}, {0, 3}, {5, 16}},  // parts inside quarters, out of order
        {{0, 4}, {12, 16}, {4, 12}},
    };
    for (const InstructionSet set : test::availableInstructionSets()) {
        test::InstructionSetScope scope(set);
        for (int n : {1024, 2048, 4096}) {
            const Fft& fft = Fft::of(n);
            Rng rng(static_cast<uint32_t>(n + 11));
            // One entry more than the n / 2 bins below the half, again filled with noise.
            std::vector<float> re(static_cast<size_t>(n / 2 + 1)), im(re.size());
            for (size_t i = 0; i < re.size(); ++i) {
                re[i] = rng.next();
                im[i] = rng.next();
            }
            std::vector<float> whole(static_cast<size_t>(n)), workRe(static_cast<size_t>(n / 2)), workIm(workRe);
            fft.inverseOneSided(re.data(), im.data(), whole.data(), workRe.data(), workIm.data());
            for (size_t s = 0; s < splits.size(); ++s) {
                // A requested sample that is never written shows up as 1e9. Samples a split does
                // not request keep the value from `whole`, so the final loop can compare the full
                // length.
                std::vector<float> out(static_cast<size_t>(n), 1e9f), got(whole);
                int asked = 0;
                for (size_t k = 0; k < splits[s].size(); ++k) {
                    // Each size divides by 16 exactly: {3, 5} at n = 1024 is samples 192 up to
                    // 320.
                    const int from = splits[s][k].from * n / 16, to = splits[s][k].to * n / 16;
                    // Only the first part is given the spectrum. Later parts continue from what it
                    // left in `out` and the work arrays, so nothing may overwrite these between
                    // the calls.
                    if (k == 0)
                        fft.inverseOneSided(re.data(), im.data(), out.data(), workRe.data(), workIm.data(), from, to);
                    else
                        fft.moreOfInverseOneSided(out.data(), workRe.data(), workIm.data(), from, to);
                    // Copied out at once: the rest of `out` is the transform's working memory.
                    std::copy(out.begin() + from, out.begin() + to, got.begin() + from);
                    asked += to - from;
                }
                // Since `got` starts out correct, a split that requested little would prove
                // little; this demands at least half the transform.
                EXPECT_GE(asked, n / 2);
                for (int t = 0; t < n; ++t)
                    ASSERT_EQ(got[static_cast<size_t>(t)], whole[static_cast<size_t>(t)])
                        << n << " split " << s << " sample " << t << " " << instructionSetName(set);
            }
        }
    }
}

TEST(Fft, OfPicksTheSmallestSharedTransformThatFits) {
    struct Case {
        int request, size;
    };
    // Requests are rounded up, so 1025 gets 2048, but one beyond the largest size still gets 4096.
    // A caller with a long frame has to look at size().
    for (const Case c : {Case{1, 1024}, Case{1024, 1024}, Case{1025, 2048}, Case{2048, 2048}, Case{2049, 4096},
                         Case{100000, 4096}}) {
        EXPECT_EQ(Fft::of(c.request).size(), c.size) << c.request;
        // Comparing addresses shows that both requests reach one object, not two of equal size.
        EXPECT_EQ(&Fft::of(c.request), &Fft::of(c.size));
    }
}

TEST(Fft, EnginesStartingTogetherShareOneSetOfTransforms) {
    constexpr int kThreads = 8;
    // Each thread writes only its own row and slot, so no lock is needed; the rows are read after
    // the joins.
    const Fft* seen[kThreads][3] = {};
    const float* lobes[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            seen[t][0] = &Fft::of(1024);
            seen[t][1] = &Fft::of(2048);
            seen[t][2] = &Fft::of(4096);
            lobes[t] = hannLobe().data();
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) {
        for (int s = 0; s < 3; ++s) EXPECT_EQ(seen[t][s], seen[0][s]);
        EXPECT_EQ(lobes[t], lobes[0]);
    }
}

TEST(HannLobe, IsTheSpectrumOfAHannWindow) {
    const auto& lobe = hannLobe();
    // Stops the test here if the size differs, before the fixed indices below are read.
    ASSERT_EQ(lobe.size(), 257u);
    EXPECT_FLOAT_EQ(lobe[128], 0.5f);
    EXPECT_FLOAT_EQ(lobe[96], 0.25f);
    EXPECT_FLOAT_EQ(lobe[160], 0.25f);
    // Entries lie 32 to a bin with the centre at 128, so these are whole bins -4, -3, -2, 2, 3 and
    // 4, where a Hann window's spectrum is zero.
    for (int i : {0, 32, 64, 192, 224, 256}) EXPECT_EQ(lobe[static_cast<size_t>(i)], 0.0f) << i;
    for (int i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(lobe[static_cast<size_t>(i)], lobe[static_cast<size_t>(256 - i)]);
    // Against the transform of a centred 1024-point Hann window, divided by its length.
    const int n = 1024;
    // A step of 5 shares no factor with 32, so the checks land mostly between whole bins.
    for (int i = 0; i < 257; i += 5) {
        const double x = i / 32.0 - 4;
        std::complex<double> sum = 0;
        for (int t = 0; t < n; ++t) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n);
            // Measuring time from the window's middle makes the spectrum real apart from rounding,
            // which is why only the real part is compared. At x = 0 the sum over n is the window's
            // mean, 0.5, as in lobe[128].
            sum += w * std::polar(1.0, -2 * std::numbers::pi * x * (t - n / 2) / n);
        }
        EXPECT_NEAR(lobe[static_cast<size_t>(i)], sum.real() / n, 2e-3) << x;
    }
}

}  // namespace
}  // namespace qv
