/*
 * Supplies the precomputed powers that let the conversions between doubles and decimal text scale
 * by a large power with one or two wide multiplications instead of a long loop. Each entry is a
 * binary significand with its top bit set, plus the exponent that restores its size. Formatting
 * reads the first table and parsing the second. Both are constant and found by position, so the
 * order and spacing of the entries matter as much as their values. The top bit matters too: the
 * product of two such significands is at most one place short of normalised, and the callers shift
 * by no more than that.
 */
#include "TK/float_powers.h"

// Generated once with exact rational arithmetic (Python fractions):
//   for each power P, find e with 2^(B-1) <= P / 2^e < 2^B (B = 64 or 128) and round
//   P / 2^e to the nearest integer (no exact ties occur for these powers).
// cached_powers: P = 10^(8i - 348), i = 0..86, B = 64 (digit generation of format_double).
// powers_of_five: P = 5^(16q), q = -23..19, B = 128 (the estimate of parse_double's result,
// covering every decimal exponent from -368 to 319).
// tests/TK/float_powers_test.cpp recomputes every entry with its own big-integer arithmetic.

namespace TK::float_powers {

// The fields are f, e and k, with 10^k close to f * 2^e. generate needs a power that brings its
// scaled boundary to an exponent between -59 and -33, so that the integral part fits 32 bits; a
// step of 8 decimal places, under 27 bits, is fine enough for that. For 1.0 the boundary has e =
// -63, the estimate is 1 and the index (1 + 347) / 8 + 1 = 44, which is 10^4. The product exponent
// is then -63 - 50 + 64 = -49 and the integral part 10000. One digit is kept, and subtracting k
// gives the decimal exponent -4 + 5 - 1 = 0.
const cached_power cached_powers[87] = {
    {0xfa8fd5a0081c0288, -1220, -348}, {0xbaaee17fa23ebf76, -1193, -340},
    {0x8b16fb203055ac76, -1166, -332}, {0xcf42894a5dce35ea, -1140, -324},
    {0x9a6bb0aa55653b2d, -1113, -316}, {0xe61acf033d1a45df, -1087, -308},
    {0xab70fe17c79ac6ca, -1060, -300}, {0xff77b1fcbebcdc4f, -1034, -292},
    {0xbe5691ef416bd60c, -1007, -284}, {0x8dd01fad907ffc3c, -980, -276},
    {0xd3515c2831559a83, -954, -268},  {0x9d71ac8fada6c9b5, -927, -260},
    {0xea9c227723ee8bcb, -901, -252},  {0xaecc49914078536d, -874, -244},
    {0x823c12795db6ce57, -847, -236},  {0xc21094364dfb5637, -821, -228},
    {0x9096ea6f3848984f, -794, -220},  {0xd77485cb25823ac7, -768, -212},
    {0xa086cfcd97bf97f4, -741, -204},  {0xef340a98172aace5, -715, -196},
    {0xb23867fb2a35b28e, -688, -188},  {0x84c8d4dfd2c63f3b, -661, -180},
    {0xc5dd44271ad3cdba, -635, -172},  {0x936b9fcebb25c996, -608, -164},
    {0xdbac6c247d62a584, -582, -156},  {0xa3ab66580d5fdaf6, -555, -148},
    {0xf3e2f893dec3f126, -529, -140},  {0xb5b5ada8aaff80b8, -502, -132},
    {0x87625f056c7c4a8b, -475, -124},  {0xc9bcff6034c13053, -449, -116},
    {0x964e858c91ba2655, -422, -108},  {0xdff9772470297ebd, -396, -100},
    {0xa6dfbd9fb8e5b88f, -369, -92},   {0xf8a95fcf88747d94, -343, -84},
    {0xb94470938fa89bcf, -316, -76},   {0x8a08f0f8bf0f156b, -289, -68},
    {0xcdb02555653131b6, -263, -60},   {0x993fe2c6d07b7fac, -236, -52},
    {0xe45c10c42a2b3b06, -210, -44},   {0xaa242499697392d3, -183, -36},
    {0xfd87b5f28300ca0e, -157, -28},   {0xbce5086492111aeb, -130, -20},
    {0x8cbccc096f5088cc, -103, -12},   {0xd1b71758e219652c, -77, -4},
    {0x9c40000000000000, -50, 4},      {0xe8d4a51000000000, -24, 12},
    {0xad78ebc5ac620000, 3, 20},       {0x813f3978f8940984, 30, 28},
    {0xc097ce7bc90715b3, 56, 36},      {0x8f7e32ce7bea5c70, 83, 44},
    {0xd5d238a4abe98068, 109, 52},     {0x9f4f2726179a2245, 136, 60},
    {0xed63a231d4c4fb27, 162, 68},     {0xb0de65388cc8ada8, 189, 76},
    {0x83c7088e1aab65db, 216, 84},     {0xc45d1df942711d9a, 242, 92},
    {0x924d692ca61be758, 269, 100},    {0xda01ee641a708dea, 295, 108},
    {0xa26da3999aef774a, 322, 116},    {0xf209787bb47d6b85, 348, 124},
    {0xb454e4a179dd1877, 375, 132},    {0x865b86925b9bc5c2, 402, 140},
    {0xc83553c5c8965d3d, 428, 148},    {0x952ab45cfa97a0b3, 455, 156},
    {0xde469fbd99a05fe3, 481, 164},    {0xa59bc234db398c25, 508, 172},
    {0xf6c69a72a3989f5c, 534, 180},    {0xb7dcbf5354e9bece, 561, 188},
    {0x88fcf317f22241e2, 588, 196},    {0xcc20ce9bd35c78a5, 614, 204},
    {0x98165af37b2153df, 641, 212},    {0xe2a0b5dc971f303a, 667, 220},
    {0xa8d9d1535ce3b396, 694, 228},    {0xfb9b7cd9a4a7443c, 720, 236},
    {0xbb764c4ca7a44410, 747, 244},    {0x8bab8eefb6409c1a, 774, 252},
    {0xd01fef10a657842c, 800, 260},    {0x9b10a4e5e9913129, 827, 268},
    {0xe7109bfba19c0c9d, 853, 276},    {0xac2820d9623bf429, 880, 284},
    {0x80444b5e7aa7cf85, 907, 292},    {0xbf21e44003acdd2d, 933, 300},
    {0x8e679c2f5e44ff8f, 960, 308},    {0xd433179d9c8cb841, 986, 316},
    {0x9e19db92b4e31ba9, 1013, 324},   {0xeb96bf6ebadf77d9, 1039, 332},
    {0xaf87023b9bf0ee6b, 1066, 340},
};

// The fields are hi, lo and e, for (hi * 2^64 + lo) * 2^e. Only powers of five are kept because
// 10^x = 5^x * 2^x, and the factor 2^x is just x added to the binary exponent. For 5^16 =
// 152587890625, a 38-bit number, hi is that number shifted left by 26, lo is 0 and e is -26 - 64 =
// -90. The entries from 5^0 to 5^48 fit 128 bits and are exact; the others are rounded. convert
// first multiplies by hi alone, and convert_closer brings in lo when that estimate falls too near
// a rounding boundary, so the two halves must belong to the same power.
const power_of_five powers_of_five[43] = {
    {0xb8e1cbc28bef0b68, 0xdd43439d66823071, -982}, // 5^-368
    {0xcd42a11346f34f7d, 0x0092757bf2623727, -945}, // 5^-352
    {0xe3e27a444d8d98b7, 0xfd1b1b2308169b25, -908}, // 5^-336
    {0xfd00b897478238d0, 0x8920b098955522b5, -871}, // 5^-320
    {0x8c71dcd9ba0b4925, 0x9ff0c08b7f1d0b15, -833}, // 5^-304
    {0x9becce62836ac577, 0x4ee367f9430aec33, -796}, // 5^-288
    {0xad1c8eab5ee43b66, 0xda3243650005eecf, -759}, // 5^-272
    {0xc0314325637a1939, 0xfa911155fefb5309, -722}, // 5^-256
    {0xd5605fcdcf32e1d6, 0xfb1e4a9a90880a65, -685}, // 5^-240
    {0xece53cec4a314ebd, 0xa4f8bf5635246428, -648}, // 5^-224
    {0x8380dea93da4bc60, 0x4247cb9e59f71e6d, -610}, // 5^-208
    {0x91ff83775423cc06, 0x7b6306a34627ddcf, -573}, // 5^-192
    {0xa21727db38cb002f, 0xb8ada00e5a506a7d, -536}, // 5^-176
    {0xb3f4e093db73a093, 0x59ed216765690f57, -499}, // 5^-160
    {0xc7caba6e7c5382c8, 0xfe64a52ee96b8fc1, -462}, // 5^-144
    {0xddd0467c64bce4a0, 0xac7cb3f6d05ddbdf, -425}, // 5^-128
    {0xf64335bcf065d37d, 0x4d4617b5ff4a16d6, -388}, // 5^-112
    {0x88b402f7fd75539b, 0x11dbcb0218ebb414, -350}, // 5^-96
    {0x97c560ba6b0919a5, 0xdccd879fc967d41a, -313}, // 5^-80
    {0xa87fea27a539e9a5, 0x3f2398d747b36224, -276}, // 5^-64
    {0xbb127c53b17ec159, 0x5560c018580d5d52, -239}, // 5^-48
    {0xcfb11ead453994ba, 0x67de18eda5814af2, -202}, // 5^-32
    {0xe69594bec44de15b, 0x4c2ebe687989a9b4, -165}, // 5^-16
    {0x8000000000000000, 0x0000000000000000, -127}, // 5^0
    {0x8e1bc9bf04000000, 0x0000000000000000, -90},  // 5^16
    {0x9dc5ada82b70b59d, 0xf020000000000000, -53},  // 5^32
    {0xaf298d050e4395d6, 0x9670b12b7f410000, -16},  // 5^48
    {0xc2781f49ffcfa6d5, 0x3cbf6b71c76b25fb, 21},   // 5^64
    {0xd7e77a8f87daf7fb, 0xdc33745ec97be906, 58},   // 5^80
    {0xefb3ab16c59b14a2, 0xc5cfe94ef3ea101e, 95},   // 5^96
    {0x850fadc09923329e, 0x03e2cf6bc604ddb0, 133},  // 5^112
    {0x93ba47c980e98cdf, 0xc66f336c36b10137, 170},  // 5^128
    {0xa402b9c5a8d3a6e7, 0x5f16206c9c6209a6, 207},  // 5^144
    {0xb616a12b7fe617aa, 0x577b986b314d6009, 244},  // 5^160
    {0xca28a291859bbf93, 0x7d7b8f7503cfdcff, 281},  // 5^176
    {0xe070f78d3927556a, 0x85bbe253f47b1417, 318},  // 5^192
    {0xf92e0c3537826145, 0xa7709a56ccdf8a83, 355},  // 5^208
    {0x8a5296ffe33cc92f, 0x82bd6b70d99aaa70, 393},  // 5^224
    {0x9991a6f3d6bf1765, 0xacca6da1e0a8ef29, 430},  // 5^240
    {0xaa7eebfb9df9de8d, 0xddbb901b98feeab8, 467},  // 5^256
    {0xbd49d14aa79dbc82, 0x4b2d8644d8a74e19, 504},  // 5^272
    {0xd226fc195c6a2f8c, 0x73832eec6fff3112, 541},  // 5^288
    {0xe950df20247c83fd, 0x47c6b82ef32a2069, 578},  // 5^304
};

} // namespace TK::float_powers
