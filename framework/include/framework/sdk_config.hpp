#pragma once

#include <cstdint>

namespace pc::framework {

/// The edition values. For the n-th edition (1..17) the live value is 2n-1
/// and its test value 2n.
enum class SDKConfig : int32_t {
    SDK_Default = 0,
    SDK_PELLAM = 1,
    SDK_PELLAM_TEST = 2,
    SDK_DRUSK = 3,
    SDK_DRUSK_TEST = 4,
    SDK_MIRREN = 5,
    SDK_MIRREN_TEST = 6,
    SDK_KRESTEL = 7,
    SDK_KRESTEL_TEST = 8,
    SDK_FOLVE = 9,
    SDK_FOLVE_TEST = 10,
    SDK_GRELT = 11,
    SDK_GRELT_TEST = 12,
    SDK_HOBRAN = 13,
    SDK_HOBRAN_TEST = 14,
    SDK_IVOLT_JP = 15,
    SDK_IVOLT_JP_TEST = 16,
    SDK_JESSEL = 17,
    SDK_JESSEL_TEST = 18,
    SDK_KORNUVA = 19,
    SDK_KORNUVA_TEST = 20,
    SDK_KORPRAXEN = 21,
    SDK_KORPRAXEN_TEST = 22,
    SDK_ROVAN = 23,
    SDK_ROVAN_TEST = 24,
    SDK_SOLVIK = 25,
    SDK_SOLVIK_TEST = 26,
    SDK_Jessel2 = 27,
    SDK_Jessel2_TEST = 28,
    SDK_Trovik = 29,
    SDK_Trovik_TEST = 30,
    SDK_UMBREL = 31,
    SDK_UMBREL_TEST = 32,
    SDK_VASKO = 33,
    SDK_VASKO_TEST = 34,
};

}  // namespace pc::framework
