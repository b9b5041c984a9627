// libFuzzer entry for the virtual sink's parameters: the input is one SPA pod as PipeWire hands
// it to the sink (its declared size within the message), read as a format and as a latency.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/linux/sink_params.h"
#include "testing/fuzz_support.h"

namespace {

using namespace quillon;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(spa_pod)) return 0;
  std::vector<uint64_t> aligned((size + 7) / 8);
  std::memcpy(aligned.data(), data, size);
  const auto* pod = reinterpret_cast<const spa_pod*>(aligned.data());
  if (uint64_t{pod->size} + sizeof(spa_pod) > size) return 0;

  // A refused format changes nothing; a taken one is a width, rate and layout the sink can run,
  // and written as the sink offers it, it reads back the same.
  const SinkFormat before{7, 7, 7, 7};
  SinkFormat format = before;
  if (!parseSinkFormat(pod, format)) {
    FUZZ_CHECK(format == before);
  } else {
    FUZZ_CHECK(format.bits == 16 || format.bits == 24);
    FUZZ_CHECK(format.rate >= 1 && format.rate <= kMaxSinkRate);
    FUZZ_CHECK(format.channels >= 1 && static_cast<uint32_t>(std::popcount(format.mask)) == format.channels);
    FUZZ_CHECK((format.mask & ~0x7FFu) == 0);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* written = buildSinkFormat(&b, format.rate, format.bits, format.mask);
    SinkFormat again;
    FUZZ_CHECK(written && parseSinkFormat(written, again) && again == format);
  }

  spa_latency_info latency;
  std::memset(&latency, 0x5A, sizeof latency);
  spa_latency_info untouched = latency;
  if (!parseSinkLatency(pod, latency)) {
    FUZZ_CHECK(std::memcmp(&latency, &untouched, sizeof latency) == 0);
  } else {
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* written = spa_latency_build(&b, SPA_PARAM_Latency, &latency);
    spa_latency_info again;
    FUZZ_CHECK(written && parseSinkLatency(written, again));
    FUZZ_CHECK(again.direction == latency.direction && spa_latency_info_compare(&again, &latency) == 0);
  }
  return 0;
}
