#include "capture/i420.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace marbloft {

namespace {

// Fixed-point coefficients, 15 fractional bits. Y' = Kr R + Kg G + Kb B; U = (B - Y') / (2 (1 - Kb)),
// V = (R - Y') / (2 (1 - Kr)); Y scaled to 219 steps above 16, U and V to 224 steps around 128.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr double kLuma = 219.0 / 255.0, kChroma = 224.0 / 255.0;
constexpr int fixed(double v) {
    return static_cast<int>(v * 32768.0 + (v < 0 ? -0.5 : 0.5));
}
constexpr int kYr = fixed(kKr * kLuma), kYg = fixed(kKg * kLuma), kYb = fixed(kKb * kLuma);
constexpr int kUr = fixed(-kKr / (2 * (1 - kKb)) * kChroma), kUg = fixed(-kKg / (2 * (1 - kKb)) * kChroma),
              kUb = fixed(0.5 * kChroma);
constexpr int kVr = fixed(0.5 * kChroma), kVg = fixed(-kKg / (2 * (1 - kKr)) * kChroma),
              kVb = fixed(-kKb / (2 * (1 - kKr)) * kChroma);
// Offset and rounding: luma of one pixel (>> 15); chroma of the sum of four pixels (>> 17).
constexpr int kYBias = (16 << 15) + (1 << 14);
constexpr int kCBias = (128 << 17) + (1 << 16);

std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kYBias) >> 15);
}

std::uint8_t chroma(int b, int g, int r, int kb, int kg, int kr) {
    return static_cast<std::uint8_t>(std::clamp((kb * b + kg * g + kr * r + kCBias) >> 17, 0, 255));
}

// One row pair from column `x` up to `width` (the picture's width, or an even column inside it),
// a pixel at a time. `r1` is `r0` again on an odd last row, and a lone last column counts twice,
// so every chroma sample averages four values.
void rows_scalar(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t x, std::uint32_t width,
                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    for (; x < width; x += 2) {
        const std::uint32_t x1 = std::min(x + 1, width - 1);
        const std::uint8_t* p[4] = {r0 + 4 * x, r0 + 4 * x1, r1 + 4 * x, r1 + 4 * x1};
        y0[x] = luma(p[0]);
        y1[x] = luma(p[2]);
        if (x1 != x) {
            y0[x1] = luma(p[1]);
            y1[x1] = luma(p[3]);
        }
        int b = 0, g = 0, r = 0;
        for (const std::uint8_t* q : p) {
            b += q[0];
            g += q[1];
            r += q[2];
        }
        u[x / 2] = chroma(b, g, r, kUb, kUg, kUr);
        v[x / 2] = chroma(b, g, r, kVb, kVg, kVr);
    }
}

#if defined(__SSE2__)

// Sums adjacent 32-bit lanes of a and b: (a0+a1, a2+a3, b0+b1, b2+b3).
__m128i pair_sums(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Weighted sums of four pixels' B, G, R held as 16-bit lanes (two pixels in each of lo, hi).
__m128i weigh(__m128i lo, __m128i hi, __m128i k) {
    return pair_sums(_mm_madd_epi16(lo, k), _mm_madd_epi16(hi, k));
}

// Luma of 16 pixels.
__m128i luma16(const __m128i px[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = _mm_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
    const __m128i bias = _mm_set1_epi32(kYBias);
    __m128i y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = _mm_srai_epi32(
            _mm_add_epi32(weigh(_mm_unpacklo_epi8(px[i], zero), _mm_unpackhi_epi8(px[i], zero), k), bias),
            15);
    return _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]));
}

// Eight chroma samples from the 2 x 2 sums of 16 columns (blocks: four 16-bit B, G, R, X sums of
// two blocks each).
__m128i chroma8(const __m128i blocks[4], __m128i k) {
    const __m128i bias = _mm_set1_epi32(kCBias);
    auto four = [&](__m128i a, __m128i b) { return _mm_srai_epi32(_mm_add_epi32(weigh(a, b, k), bias), 17); };
    const __m128i words = _mm_packs_epi32(four(blocks[0], blocks[1]), four(blocks[2], blocks[3]));
    return _mm_packus_epi16(words, words);
}

// Sixteen columns of a row pair at a time from column `x`; returns the first column left.
std::uint32_t rows_sse2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t x, std::uint32_t width,
                        std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ku = _mm_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
    const __m128i kv = _mm_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
    for (; x + 16 <= width; x += 16) {
        __m128i a[4], b[4], blocks[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 4 * x) + i);
            b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 4 * x) + i);
            // Both rows of pixels 0-1 and 2-3 as 16-bit lanes, then each pair folded together.
            const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a[i], zero), _mm_unpacklo_epi8(b[i], zero));
            const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a[i], zero), _mm_unpackhi_epi8(b[i], zero));
            blocks[i] = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)),
                                           _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), luma16(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), luma16(b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), chroma8(blocks, ku));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), chroma8(blocks, kv));
    }
    return x;
}

// The same with AVX2, 32 columns at a time. Its packing instructions work within each 128-bit
// half, so the results are put back in column order with cross-half permutes.
#define MARBLOFT_AVX2 __attribute__((target("avx2")))

MARBLOFT_AVX2 __m256i pair_sums(__m256i a, __m256i b) {
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Weighted sums of eight pixels (or blocks), in order: lo holds 0-1 and 4-5, hi 2-3 and 6-7.
MARBLOFT_AVX2 __m256i weigh(__m256i lo, __m256i hi, __m256i k) {
    return pair_sums(_mm256_madd_epi16(lo, k), _mm256_madd_epi16(hi, k));
}

// Luma of 32 pixels.
MARBLOFT_AVX2 __m256i luma32(const __m256i px[4]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i k =
        _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
    const __m256i bias = _mm256_set1_epi32(kYBias);
    __m256i y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = _mm256_srai_epi32(
            _mm256_add_epi32(weigh(_mm256_unpacklo_epi8(px[i], zero), _mm256_unpackhi_epi8(px[i], zero), k),
                             bias),
            15);
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(y[0], y[1]), _mm256_packs_epi32(y[2], y[3]));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Sixteen chroma samples from the 2 x 2 sums of 32 columns (blocks: four 16-bit B, G, R, X sums
// of four blocks each, two in each half).
MARBLOFT_AVX2 __m128i chroma16(const __m256i blocks[4], __m256i k) {
    const __m256i bias = _mm256_set1_epi32(kCBias);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    auto eight = [&](__m256i a, __m256i b) MARBLOFT_AVX2 {
        return _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(weigh(a, b, k), bias), 17),
                                           order);
    };
    const __m256i words = _mm256_packs_epi32(eight(blocks[0], blocks[1]), eight(blocks[2], blocks[3]));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

MARBLOFT_AVX2 std::uint32_t rows_avx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t x,
                                      std::uint32_t width, std::uint8_t* y0, std::uint8_t* y1,
                                      std::uint8_t* u, std::uint8_t* v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ku =
        _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
    const __m256i kv =
        _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
    for (; x + 32 <= width; x += 32) {
        __m256i a[4], b[4], blocks[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * x) + i);
            b[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * x) + i);
            const __m256i lo =
                _mm256_add_epi16(_mm256_unpacklo_epi8(a[i], zero), _mm256_unpacklo_epi8(b[i], zero));
            const __m256i hi =
                _mm256_add_epi16(_mm256_unpackhi_epi8(a[i], zero), _mm256_unpackhi_epi8(b[i], zero));
            blocks[i] = _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_srli_si256(lo, 8)),
                                              _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), chroma16(blocks, ku));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), chroma16(blocks, kv));
    }
    return x;
}

// AVX2 where the processor has it, then SSE2 for a remaining 16 columns, from the even column
// `x` up to `end`.
std::uint32_t rows_simd(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t x, std::uint32_t end,
                        std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) x = rows_avx2(r0, r1, x, end, y0, y1, u, v);
    return rows_sse2(r0, r1, x, end, y0, y1, u, v);
}

#else

std::uint32_t rows_simd(const std::uint8_t*, const std::uint8_t*, std::uint32_t x, std::uint32_t,
                        std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*) {
    return x;
}

#endif

}  // namespace

std::size_t i420_bytes(std::uint32_t width, std::uint32_t height) {
    const std::size_t cw = (std::size_t{width} + 1) / 2, ch = (std::size_t{height} + 1) / 2;
    return std::size_t{width} * height + 2 * cw * ch;
}

void bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out) {
    bgra_to_i420(bgra, stride, width, height, CaptureRect{0, 0, width, height}, out);
}

void bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  CaptureRect rect, std::uint8_t* out) {
    // Clipped to the picture and widened to even edges (an odd picture's last row or column is
    // a block of its own).
    const CaptureRect inside = clipped_to(rect, {width, height});
    if (inside.width == 0) return;
    const auto x0 = static_cast<std::uint32_t>(inside.x) & ~1u,
               y0 = static_cast<std::uint32_t>(inside.y) & ~1u;
    const std::uint32_t x1 = std::min((static_cast<std::uint32_t>(inside.x) + inside.width + 1) & ~1u, width);
    const std::uint32_t y1 =
        std::min((static_cast<std::uint32_t>(inside.y) + inside.height + 1) & ~1u, height);

    const std::size_t cw = (std::size_t{width} + 1) / 2, ch = (std::size_t{height} + 1) / 2;
    std::uint8_t* const y_plane = out;
    std::uint8_t* const u_plane = out + std::size_t{width} * height;
    std::uint8_t* const v_plane = u_plane + cw * ch;
    for (std::uint32_t row = y0; row < y1; row += 2) {
        const bool pair = row + 1 < height;
        const std::uint8_t* r0 = bgra + row * stride;
        const std::uint8_t* r1 = pair ? r0 + stride : r0;
        std::uint8_t* y_0 = y_plane + std::size_t{row} * width;
        std::uint8_t* y_1 = pair ? y_0 + width : y_0;
        std::uint8_t* u = u_plane + row / 2 * cw;
        std::uint8_t* v = v_plane + row / 2 * cw;
        rows_scalar(r0, r1, rows_simd(r0, r1, x0, x1, y_0, y_1, u, v), x1, y_0, y_1, u, v);
    }
}

}  // namespace marbloft
