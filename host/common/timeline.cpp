/*
 * Writes a timestamped line to stderr for each start-up step, only while KESTROLIN_TIMELINE is
 * set.
 */
#include "common/timeline.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrolin {

bool timeline_enabled() {
  // The environment is read once, on the first call, so setting the variable later changes
  // nothing.
  static const bool enabled = std::getenv("KESTROLIN_TIMELINE") != nullptr;
  return enabled;
}

void timeline(std::string_view step) {
  if (!timeline_enabled()) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
  std::string line =
      "kestrolin-timeline " + std::to_string(micros) + " " + std::string(step) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushing sends each line to the reader at once instead of leaving it in the stream's buffer.
  std::fflush(stderr);
}

}  // namespace kestrolin
