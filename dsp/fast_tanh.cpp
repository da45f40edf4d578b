// The block tanh of the saturation stages, built for any x86-64 and for AVX2 with FMA.
#include "dsp/fast_tanh.h"

#include <algorithm>

#include "dsp/simd.h"
#include "dsp/vector_maths.h"

namespace qv {

namespace {

QV_INLINE void scaledTanhKernel(float* x, int n, float gain, float post) {
    int i = 0;
    for (; i + 8 <= n; i += 8) simd::store(x + i, simd::tanh(simd::load(x + i) * gain) * post);
    if (i < n) {
        float last[8] = {};
        std::copy(x + i, x + n, last);
        simd::store(last, simd::tanh(simd::load(last) * gain) * post);
        std::copy(last, last + (n - i), x + i);
    }
}

void scaledTanhBaseline(float* x, int n, float gain, float post) { scaledTanhKernel(x, n, gain, post); }
QV_TARGET_AVX2 void scaledTanhAvx2(float* x, int n, float gain, float post) { scaledTanhKernel(x, n, gain, post); }

}  // namespace

void scaledTanh(float* x, int n, float gain, float post) {
    if (useAvx2())
        scaledTanhAvx2(x, n, gain, post);
    else
        scaledTanhBaseline(x, n, gain, post);
}

}  // namespace qv
