/*
 * Keeps the list of kernel tables in this build, filters it once by what the processor supports,
 * and hands out the table the chain uses. The filtered list is built on first use and stays sorted
 * narrowest first; lookup by level, the choice from a QUILLON_SIMD value and its fallback all read
 * it. The process-wide choice reads the environment once, so a later change of the variable has no
 * effect.
 */
#include "driver/dsp/kernels/dsp_kernels.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace quillon {

extern const DspKernels kScalarKernels;
#if defined(QUILLON_X86_KERNELS)
extern const DspKernels kSse2Kernels;
extern const DspKernels kAvx2Kernels;
extern const DspKernels kAvx512Kernels;
#endif

namespace {

// Indexed by the enum's value in both directions, so the order must match SimdLevel: index 2 is
// "avx2" and kAvx2.
constexpr std::string_view kLevelNames[] = {"scalar", "sse2", "avx2", "avx512"};

#if defined(QUILLON_X86_KERNELS)
// Narrowest first: the registry keeps this order, and the selection takes back() as the widest
// set.
constexpr const DspKernels* kBuilt[] = {&kScalarKernels, &kSse2Kernels, &kAvx2Kernels,
                                        &kAvx512Kernels};

bool processorRuns(SimdLevel level) noexcept {
  __builtin_cpu_init();
  switch (level) {
    case SimdLevel::kScalar:
    case SimdLevel::kSse2:
      return true;
    case SimdLevel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case SimdLevel::kAvx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
}
#else
constexpr const DspKernels* kBuilt[] = {&kScalarKernels};

bool processorRuns(SimdLevel) noexcept { return true; }
#endif

struct Registry {
  std::array<const DspKernels*, std::size(kBuilt)> sets{};
  size_t count = 0;
  std::span<const DspKernels* const> available() const { return {sets.data(), count}; }
};

const Registry& registry() noexcept {
  static const Registry r = [] {
    Registry r;
    for (const DspKernels* k : kBuilt) {
      // The scalar set passes on every processor, so count ends at 1 or more and back() on the
      // list is valid.
      if (processorRuns(k->level)) r.sets[r.count++] = k;
    }
    return r;
  }();
  return r;
}

const DspKernels& chosen() noexcept {
  static const DspKernels& k = [] () -> const DspKernels& {
    const char* forced = std::getenv("QUILLON_SIMD");
    const KernelChoice choice = chooseDspKernels(forced);
    // A problem is reported only for a non-null, non-empty value, so forced can be printed here.
    if (choice.problem) {
      std::fprintf(stderr, "QUILLON_SIMD=%s: %s; using %s\n", forced, choice.problem,
                   simdLevelName(choice.kernels->level).data());
    }
    return *choice.kernels;
  }();
  return k;
}

}  // namespace

std::string_view simdLevelName(SimdLevel level) noexcept {
  return kLevelNames[static_cast<size_t>(level)];
}

std::optional<SimdLevel> parseSimdLevel(std::string_view name) noexcept {
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (name == kLevelNames[i]) return static_cast<SimdLevel>(i);
  }
  return std::nullopt;
}

KernelChoice chooseDspKernels(const char* forced) noexcept {
  const auto sets = availableDspKernels();
  KernelChoice choice{sets.back(), nullptr};
  if (!forced || !*forced) return choice;
  const std::optional<SimdLevel> level = parseSimdLevel(forced);
  if (!level) {
    choice.problem = "not one of scalar, sse2, avx2, avx512";
    return choice;
  }
  // The widest set the processor runs that is no wider than the one named.
  for (const DspKernels* k : sets) {
    // Levels ascend, so the last match wins. With "avx512" named and avx2 the widest available,
    // the loop ends on avx2 and the level mismatch below sets the problem.
    if (k->level <= *level) choice.kernels = k;
  }
  if (choice.kernels->level != *level) choice.problem = "this processor or build lacks it";
  return choice;
}

const DspKernels& dspKernels() noexcept { return chosen(); }

const DspKernels* dspKernelsFor(SimdLevel level) noexcept {
  for (const DspKernels* k : registry().available()) {
    if (k->level == level) return k;
  }
  return nullptr;
}

std::span<const DspKernels* const> availableDspKernels() noexcept { return registry().available(); }

}  // namespace quillon
