// The progress-stream reader over arbitrary server bytes: the first byte picks
// where the rest is cut into chunks, so blocks, CR LF pairs and multi-byte
// characters land on every chunk border. It must never crash, hang or hold
// more than one unfinished block of 1 MiB; every event and record it yields
// must keep its bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "llm/server/lemonade_progress.h"
#include "text/unicode.h"

using namespace bjw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // A block on its own: the name never spans lines.
  if (parse_sse_event(input).name.find('\n') != std::string::npos) std::abort();

  SseStreamReader reader;
  for (std::size_t at = 0; at < input.size(); at += step) {
    auto fed = reader.feed(input.substr(at, step), [](const SseEvent& e) {
      if (!is_valid_utf8(e.name) || (e.data && !is_valid_utf8(*e.data))) std::abort();
      if (e.name.find('\n') != std::string::npos) std::abort();
      const LemonadeProgress p = progress_from_event_data(e.data);
      if (!(p.percent >= 0.0 && p.percent <= 100.0)) std::abort();
      if (p.total_bytes && *p.total_bytes == 0) std::abort();
      return true;
    });
    if (!fed) {
      if (fed.error().code != ErrorCode::lemonade_stream_broken) std::abort();
      break;
    }
  }
  return 0;
}
