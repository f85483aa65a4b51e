#pragma once

// Pixels as four float lanes for the row threads' hot loops. Every lane does
// the same float operations as the scalar code in the same order, so the
// bytes are identical: b / 255 by division (as the byte table holds it),
// clamps that send NaN to 0, truncation after + 0.5.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc::render::detail {

// A texel (bytes t, alpha a) alpha-blended over the target's bytes d, in
// integers: colour round((t * a + d * (255 - a)) / 255), alpha
// round((255 * a + d * (255 - a)) / 255). These are exactly the bytes the
// float blend of b / 255 values writes: its exact value N / 255 + 0.5 lies
// at least 1 / 510 from a whole number (2N + 255 is odd), while its eight
// roundings of values up to 255 err by less than 2e-4 in all; the render
// tests compare both for every (t, d, a).

/// round(n / 255) for n in [0, 65025].
inline unsigned divide255(unsigned n) {
    n += 128;
    return (n + (n >> 8)) >> 8;
}

/// One texel blended over one target pixel.
inline void blendTexelAlpha(uint8_t* d, const uint8_t* t) {
    const unsigned a = t[3], rest = 255 - a;
    for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>(divide255(t[k] * a + d[k] * rest));
    d[3] = static_cast<uint8_t>(divide255(255 * a + d[3] * rest));
}

#if defined(__SSE2__)

/// Four texels blended over four target pixels, as blendTexelAlpha each.
inline void blendTexelsAlpha4(uint8_t* d, const uint8_t* t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i tex = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    auto half = [&](__m128i t16, __m128i d16) {
        __m128i a = _mm_shufflelo_epi16(t16, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        // The alpha lane weighs 255 by a; the colour lanes weigh t by a.
        const __m128i src =
            _mm_or_si128(_mm_andnot_si128(alphaLanes, t16), _mm_and_si128(alphaLanes, full));
        __m128i n =
            _mm_add_epi16(_mm_mullo_epi16(src, a), _mm_mullo_epi16(d16, _mm_sub_epi16(full, a)));
        n = _mm_add_epi16(n, _mm_set1_epi16(128));
        return _mm_srli_epi16(_mm_add_epi16(n, _mm_srli_epi16(n, 8)), 8);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(tex, zero), _mm_unpacklo_epi8(dst, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(tex, zero), _mm_unpackhi_epi8(dst, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
}

/// The four bytes at `p` as b / 255 each.
inline __m128 loadPixel(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f));
}

/// Writes four lanes as bytes, round(clamp(c, 0, 1) * 255).
inline void storePixel(uint8_t* p, __m128 c) {
    c = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128i i =
        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
    const int32_t word = _mm_cvtsi128_si32(packed);
    std::memcpy(p, &word, 4);
}

#endif

}  // namespace pc::render::detail
