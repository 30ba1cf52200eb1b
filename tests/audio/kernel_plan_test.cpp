// The arrangement that the split kernels of each layout take, and the
// vector operations that a step of it costs, as the planner counts them from
// the step's own code (kernel_plan.h). Every choice gives the same bits (the
// kernel tests check them); what a wrong plan or count costs is speed alone,
// silently, so the choices are pinned here. A change to the windows, to an
// arrangement's shuffles or to the count shows as a changed row: measure the
// new choice with the benchmark's import cases before changing the row.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "audio/convert_x86.h"

#if AIFF_HAVE_X86_KERNELS

#include "audio/kernel_plan.h"

namespace aiff::x86 {
namespace {

struct Planned {
  uint32_t width;
  uint32_t channels;
  Arrangement ssse3;
  uint32_t ssse3_cost;
  Arrangement avx2;
  uint32_t avx2_cost;
};

bool operator==(const Planned& a, const Planned& b) {
  return a.width == b.width && a.channels == b.channels && a.ssse3 == b.ssse3 &&
         a.ssse3_cost == b.ssse3_cost && a.avx2 == b.avx2 && a.avx2_cost == b.avx2_cost;
}

const char* Name(Arrangement arrangement) {
  switch (arrangement) {
    case Arrangement::kByChannel:
      return "kByChannel";
    case Arrangement::kInOrder:
      return "kInOrder";
    case Arrangement::kByGroup:
      return "kByGroup";
  }
  return "?";
}

void PrintTo(const Planned& p, std::ostream* os) {
  *os << "{" << p.width << ", " << p.channels << ", " << Name(p.ssse3) << ", " << p.ssse3_cost
      << ", " << Name(p.avx2) << ", " << p.avx2_cost << "}";
}

// Worked out by the compiler, as for the kernels.
template <uint32_t kWidth, bool kBig, uint32_t kChannels>
constexpr Planned PlanOf() {
  constexpr Arrangement kSsse3 = BestArrangement<kWidth, kBig, kChannels, 16>();
  constexpr Arrangement kAvx2 = BestArrangement<kWidth, kBig, kChannels, 32>();
  constexpr Planned kPlanned = {kWidth, kChannels,
                                kSsse3, StepCost<kWidth, kBig, kChannels, kSsse3, 16>(),
                                kAvx2,  StepCost<kWidth, kBig, kChannels, kAvx2, 32>()};
  return kPlanned;
}

template <bool kBig, uint32_t kWidth, uint32_t... kChannels>
void AddPlans(std::vector<Planned>& plans, std::integer_sequence<uint32_t, kChannels...>) {
  (plans.push_back(PlanOf<kWidth, kBig, kChannels>()), ...);
}

// Every layout that has split kernels: 1 to 4 bytes, 2 to 8 channels.
template <bool kBig>
std::vector<Planned> Plans() {
  static_assert(kMaxSplitChannels == 8);
  const auto channels = std::integer_sequence<uint32_t, 2, 3, 4, 5, 6, 7, 8>();
  std::vector<Planned> plans;
  AddPlans<kBig, 1>(plans, channels);
  AddPlans<kBig, 2>(plans, channels);
  AddPlans<kBig, 3>(plans, channels);
  AddPlans<kBig, 4>(plans, channels);
  return plans;
}

// Width (bytes), channels, then each instruction set's arrangement and cost.
// Where a layout's four frames fit in 16 bytes one window holds them all and
// kByChannel needs no arranging; kInOrder wins where it has shuffles for the
// channel count and the samples are wide; kByGroup takes 5 and 7 channels of
// wider samples, its last transpose counting only the columns it keeps.
constexpr std::array<Planned, 28> kPinned = {{
    {1, 2, Arrangement::kByChannel, 2, Arrangement::kByChannel, 2},
    {1, 3, Arrangement::kByChannel, 3, Arrangement::kByChannel, 4},
    {1, 4, Arrangement::kByChannel, 4, Arrangement::kByChannel, 4},
    {1, 5, Arrangement::kByChannel, 5, Arrangement::kByChannel, 10},
    {1, 6, Arrangement::kInOrder, 18, Arrangement::kInOrder, 20},
    {1, 7, Arrangement::kByChannel, 21, Arrangement::kByChannel, 23},
    {1, 8, Arrangement::kInOrder, 24, Arrangement::kInOrder, 26},
    {2, 2, Arrangement::kByChannel, 2, Arrangement::kByChannel, 2},
    {2, 3, Arrangement::kByChannel, 9, Arrangement::kByChannel, 11},
    {2, 4, Arrangement::kInOrder, 12, Arrangement::kInOrder, 14},
    {2, 5, Arrangement::kByGroup, 19, Arrangement::kByGroup, 23},
    {2, 6, Arrangement::kInOrder, 18, Arrangement::kInOrder, 21},
    {2, 7, Arrangement::kByGroup, 23, Arrangement::kByGroup, 27},
    {2, 8, Arrangement::kInOrder, 24, Arrangement::kInOrder, 28},
    {3, 2, Arrangement::kInOrder, 4, Arrangement::kInOrder, 6},
    {3, 3, Arrangement::kInOrder, 11, Arrangement::kInOrder, 14},
    {3, 4, Arrangement::kInOrder, 12, Arrangement::kInOrder, 16},
    {3, 5, Arrangement::kByGroup, 19, Arrangement::kByGroup, 23},
    {3, 6, Arrangement::kInOrder, 18, Arrangement::kInOrder, 24},
    {3, 7, Arrangement::kByGroup, 23, Arrangement::kByGroup, 31},
    {3, 8, Arrangement::kInOrder, 24, Arrangement::kInOrder, 32},
    {4, 2, Arrangement::kInOrder, 4, Arrangement::kInOrder, 6},
    {4, 3, Arrangement::kInOrder, 11, Arrangement::kInOrder, 14},
    {4, 4, Arrangement::kInOrder, 12, Arrangement::kInOrder, 16},
    {4, 5, Arrangement::kByGroup, 19, Arrangement::kByGroup, 27},
    {4, 6, Arrangement::kInOrder, 18, Arrangement::kInOrder, 24},
    {4, 7, Arrangement::kByGroup, 23, Arrangement::kByGroup, 31},
    {4, 8, Arrangement::kInOrder, 24, Arrangement::kInOrder, 32},
}};

// The byte order changes the shuffles' masks only, never what they cost.
TEST(KernelPlan, EachLayoutTakesThePinnedArrangementAtThePinnedCost) {
  for (const bool big : {false, true}) {
    const std::vector<Planned> plans = big ? Plans<true>() : Plans<false>();
    ASSERT_EQ(plans.size(), kPinned.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
      SCOPED_TRACE(std::string(big ? "big" : "little") + "-endian, " +
                   std::to_string(kPinned[i].width) + " bytes, " +
                   std::to_string(kPinned[i].channels) + " channels");
      EXPECT_EQ(plans[i], kPinned[i]);
    }
  }
}

}  // namespace
}  // namespace aiff::x86

#endif  // AIFF_HAVE_X86_KERNELS
