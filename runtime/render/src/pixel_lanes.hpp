#pragma once

// Pixels as four float lanes for the row threads' hot loops. Every lane does
// the same float operations as the scalar code in the same order, so the
// bytes are identical: b / 255 by division (as the byte table holds it),
// clamps that send NaN to 0, truncation after + 0.5.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace pc::render::detail {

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

}  // namespace pc::render::detail

#endif
