/*
 * Checks the level names, the available list and the choice from a QUILLON_SIMD value on whatever
 * machine runs them, so the expected sets come from the list itself. Only the scalar set is
 * assumed to be present.
 */
#include "driver/dsp/kernels/dsp_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quillon {
namespace {

TEST(DspKernels, LevelNames) {
  for (SimdLevel level : {SimdLevel::kScalar, SimdLevel::kSse2, SimdLevel::kAvx2,
                          SimdLevel::kAvx512}) {
    EXPECT_EQ(parseSimdLevel(simdLevelName(level)), level);
  }
  // Matching is exact: a different case, a trailing space or a bare prefix is enough for a name to
  // be refused.
  for (const char* bad : {"", "SSE2", "avx", "avx512 ", "neon"}) {
    EXPECT_FALSE(parseSimdLevel(bad).has_value()) << bad;
  }
}

TEST(DspKernels, AvailableSetsAreOrderedAndComplete) {
  const auto sets = availableDspKernels();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front()->level, SimdLevel::kScalar);
  for (size_t i = 0; i < sets.size(); ++i) {
    const DspKernels& k = *sets[i];
    if (i > 0) {
      // Strictly rising levels also rule out duplicates, so the lookup by level below can return
      // only this same table.
      EXPECT_LT(sets[i - 1]->level, k.level);
    }
    EXPECT_EQ(dspKernelsFor(k.level), &k);
    // virtualizerMap is not checked because a set may leave it null, as the scalar and SSE2 sets
    // do.
    EXPECT_NE(k.virtualizerChunk, nullptr);
    EXPECT_NE(k.equalizerStereo, nullptr);
    EXPECT_NE(k.ditherFill, nullptr);
    EXPECT_NE(k.decoderRun, nullptr);
    EXPECT_NE(k.decoderFrame, nullptr);
    EXPECT_NE(k.decoderSteer, nullptr);
    EXPECT_NE(k.decoderSteeringOnly, nullptr);
    // The two unpackers and the packer come together or not at all.
    EXPECT_EQ(k.unpack16 == nullptr, k.packStereo == nullptr);
    EXPECT_EQ(k.unpack24 == nullptr, k.packStereo == nullptr);
  }
  // The chain's set is the one the environment value selects (the widest when unset).
  EXPECT_EQ(&dspKernels(), chooseDspKernels(std::getenv("QUILLON_SIMD")).kernels);
}

TEST(DspKernels, ChoiceFromTheEnvironmentValue) {
  const auto sets = availableDspKernels();
  EXPECT_EQ(chooseDspKernels(nullptr).kernels, sets.back());
  EXPECT_EQ(chooseDspKernels("").kernels, sets.back());
  EXPECT_EQ(chooseDspKernels(nullptr).problem, nullptr);
  for (const DspKernels* k : sets) {
    const std::string name(simdLevelName(k->level));
    const KernelChoice choice = chooseDspKernels(name.c_str());
    // Naming an available level gives exactly that set, even when wider ones exist.
    EXPECT_EQ(choice.kernels, k) << name;
    EXPECT_EQ(choice.problem, nullptr) << name;
  }
  const KernelChoice unknown = chooseDspKernels("avx1024");
  EXPECT_EQ(unknown.kernels, sets.back());
  EXPECT_STREQ(unknown.problem, "not one of scalar, sse2, avx2, avx512");
  // A set the processor lacks falls back to the widest narrower one it has.
  if (!dspKernelsFor(SimdLevel::kAvx512)) {
    // AVX-512 is the widest level, so when it is absent the fallback is simply the last available
    // set.
    const KernelChoice missing = chooseDspKernels("avx512");
    EXPECT_EQ(missing.kernels, sets.back());
    EXPECT_STREQ(missing.problem, "this processor or build lacks it");
  }
}

}  // namespace
}  // namespace quillon
