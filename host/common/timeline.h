#pragma once
// The start-up timeline that ui/bench/timeline.py reads: with KESTROLIN_TIMELINE set in the
// environment, each step is written on the error stream as
// "kestrolin-timeline <microseconds since the epoch> <step>"; without it nothing is written.

#include <string_view>

namespace kestrolin {

bool timeline_enabled();
void timeline(std::string_view step);

}  // namespace kestrolin
