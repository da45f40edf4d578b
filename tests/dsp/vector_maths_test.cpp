// The vector exponentials, logarithm and tanh against the standard library, on every instruction set.
#include "dsp/vector_maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "dsp/fast_tanh.h"
#include "tests/instruction_sets.h"

namespace qv {
namespace {

enum class Function { Exp2, Exp, Log2, Tanh, TanhMostlySmall, Sin, Cos, Sqrt, Asin, DoubleExp, DoubleSin, DoubleCos };

// The float functions take x as floats; the double ones take x[i] as a double and give y[i]
// rounded to float, as the code that uses them does.
QV_INLINE void evaluate(Function f, const float* x, float* y, int count) {
    for (int i = 0; i + 8 <= count; i += 8) {
        const simd::F8 v = simd::load(x + i);
        simd::F8 sine, cosine;
        switch (f) {
            case Function::Exp2: simd::store(y + i, simd::exp2(v)); break;
            case Function::Exp: simd::store(y + i, simd::exp(v)); break;
            case Function::Log2: simd::store(y + i, simd::log2(v)); break;
            case Function::Tanh: simd::store(y + i, simd::tanh(v)); break;
            case Function::TanhMostlySmall: simd::store(y + i, simd::tanhMostlySmall(v)); break;
            case Function::Sqrt: simd::store(y + i, simd::sqrt(v)); break;
            case Function::Asin: simd::store(y + i, simd::asin(v)); break;
            case Function::Sin:
            case Function::Cos:
                simd::sincos(v, sine, cosine);
                simd::store(y + i, f == Function::Sin ? sine : cosine);
                break;
            default:
                for (int half = 0; half < 8; half += 4) {
                    const simd::D4 d = {x[i + half], x[i + half + 1], x[i + half + 2], x[i + half + 3]};
                    simd::D4 out, c;
                    if (f == Function::DoubleExp)
                        out = simd::exp(d);
                    else
                        simd::sincos(d, out, c);
                    if (f == Function::DoubleCos) out = c;
                    for (int k = 0; k < 4; ++k) y[i + half + k] = static_cast<float>(out[k]);
                }
        }
    }
}
void evaluateBaseline(Function f, const float* x, float* y, int count) { evaluate(f, x, y, count); }
QV_TARGET_AVX2 void evaluateAvx2(Function f, const float* x, float* y, int count) { evaluate(f, x, y, count); }

std::vector<float> evaluateOn(InstructionSet set, Function f, const std::vector<float>& x) {
    std::vector<float> y(x.size());
    const int count = static_cast<int>(x.size());
    if (set == InstructionSet::Avx2Fma)
        evaluateAvx2(f, x.data(), y.data(), count);
    else
        evaluateBaseline(f, x.data(), y.data(), count);
    return y;
}

// `count` points from lo to hi, evenly or geometrically spaced.
std::vector<float> points(double lo, double hi, int count, bool geometric) {
    std::vector<float> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / (count - 1);
        x[static_cast<size_t>(i)] = static_cast<float>(geometric ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t);
    }
    return x;
}

TEST(VectorMaths, StaysWithinAFewFloatStepsOfTheStandardLibraryOnEveryInstructionSet) {
    constexpr double kFloatStep = 1.0 / (1 << 23);  // 2^-23, one unit of the last place at 1
    struct Case {
        Function function;
        std::function<double(double)> reference;
        double lo, hi;
        bool geometric;
        double steps;  // the bound in float steps, relative
        const char* name;
    };
    const Case cases[] = {
        {Function::Exp2, [](double x) { return std::exp2(x); }, -126, 126, false, 3, "exp2"},
        // e^x also carries the rounding of x log2(e), which grows with |x|.
        {Function::Exp, [](double x) { return std::exp(x); }, -20, 20, false, 12, "exp"},
        {Function::Log2, [](double x) { return std::log2(x); }, 1e-30, 1e30, true, 3, "log2"},
        {Function::Log2, [](double x) { return std::log2(x); }, 0.5, 2, false, 4, "log2 near 1"},
        {Function::Tanh, [](double x) { return std::tanh(x); }, -12, 12, false, 4, "tanh"},
        // Just above 0.25 both lose two bits to 1 - 2 / (e^2x + 1), each its own way.
        {Function::Tanh, [](double x) { return fastTanh(static_cast<float>(x)); }, -12, 12, false, 8,
         "tanh against fastTanh"},
        {Function::Sin, [](double x) { return std::sin(x); }, -5, 5, false, 2, "sin"},
        {Function::Cos, [](double x) { return std::cos(x); }, -5, 5, false, 2, "cos"},
        {Function::Sqrt, [](double x) { return std::sqrt(x); }, 0, 1e6, false, 0.5, "sqrt"},
        {Function::Asin, [](double x) { return std::asin(x); }, -1, 1, false, 3, "asin"},
        // The double forms rounded to float: as close as rounding std's double results would be.
        {Function::DoubleExp, [](double x) { return std::exp(x); }, -30, 30, false, 0.5, "exp in double"},
        {Function::DoubleSin, [](double x) { return std::sin(x); }, -3.2, 3.2, false, 0.5, "sin in double"},
        {Function::DoubleCos, [](double x) { return std::cos(x); }, -3.2, 3.2, false, 0.5, "cos in double"},
    };
    for (const InstructionSet set : test::availableInstructionSets()) {
        for (const Case& c : cases) {
            const std::vector<float> x = points(c.lo, c.hi, 200000, c.geometric);
            const std::vector<float> y = evaluateOn(set, c.function, x);
            double worst = 0;
            float at = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                const double want = c.reference(x[i]);
                const double error = std::abs(y[i] - want) / std::max(std::abs(want), 1e-30);
                if (error > worst) worst = error, at = x[i];
            }
            EXPECT_LT(worst, c.steps * kFloatStep) << c.name << " at " << at << ", " << instructionSetName(set);
        }
        // Exact where the scalar forms are exact, and NaN stays NaN.
        const std::vector<float> x = {0, -0.0f, 9, -9, 20, -1e30f, NAN, 1};
        const std::vector<float> tanh = evaluateOn(set, Function::Tanh, x);
        EXPECT_EQ(tanh[0], 0);
        EXPECT_EQ(tanh[2], 1);
        EXPECT_EQ(tanh[3], -1);
        EXPECT_EQ(tanh[4], 1);
        EXPECT_EQ(tanh[5], -1);
        EXPECT_TRUE(std::isnan(tanh[6]));
        const std::vector<float> exp2 = evaluateOn(set, Function::Exp2, x);
        EXPECT_EQ(exp2[0], 1);
        EXPECT_EQ(exp2[2], 512);
    }
}

// The shortcut for quiet vectors gives tanh's bits: on vectors wholly below 0.25 in size, on
// ones with a single lane above it, and across the whole range with NaN and infinities.
TEST(VectorMaths, TanhMostlySmallIsTanhBitForBit) {
    std::vector<float> x = points(-0.2499, 0.2499, 4001, false);
    const std::vector<float> wide = points(-12, 12, 4000, false);
    x.insert(x.end(), wide.begin(), wide.end());
    for (size_t i = 3; i < 800; i += 37) x[i] = 0.3f;  // one loud lane among quiet ones
    x.insert(x.end(), {NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 0.25f, -0.25f, 1e-30f});
    x.resize((x.size() + 7) / 8 * 8, 0.1f);
    for (const InstructionSet set : test::availableInstructionSets()) {
        const std::vector<float> quick = evaluateOn(set, Function::TanhMostlySmall, x);
        const std::vector<float> full = evaluateOn(set, Function::Tanh, x);
        EXPECT_EQ(std::memcmp(quick.data(), full.data(), x.size() * sizeof(float)), 0) << instructionSetName(set);
    }
}

}  // namespace
}  // namespace qv
