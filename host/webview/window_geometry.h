#pragma once
// The window-geometry records, their file ".window-state.json", and the rules by which a
// window's moves, resizes and close update its record. No GTK here.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::webview {

// Which parts of a window's geometry are recorded and restored.
namespace geometry_flags {
inline constexpr std::uint32_t kSize = 1;
inline constexpr std::uint32_t kPosition = 2;
inline constexpr std::uint32_t kMaximized = 4;
inline constexpr std::uint32_t kVisible = 8;
inline constexpr std::uint32_t kDecorations = 16;
inline constexpr std::uint32_t kFullscreen = 32;
}  // namespace geometry_flags

// Sizes are the client area, positions the outer window's top-left corner; physical pixels.
struct GeometryRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the last move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const GeometryRecord&) const = default;
};

using GeometryRecords = std::map<std::string, GeometryRecord, std::less<>>;

inline constexpr std::string_view kStateFileName = ".window-state.json";

// Pretty-printed JSON: one member per label, the ten fields in their order, two-blank indent.
std::string format_state_file(const GeometryRecords& records);
// The records of a state file; a file that is not exactly of that shape counts as empty.
GeometryRecords parse_state_file(std::string_view text);

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The rectangle overlaps at least one of the monitors.
bool on_a_monitor(const Rect& rect, const std::vector<Rect>& monitors);

// The window's state as the window system reports it.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
};

// A resize counts while the window is neither minimised nor maximised.
void record_resize(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now);
// A move keeps the old position in prev_x/prev_y; it counts while the window is not minimised.
void record_move(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now);
// On a close request and at exit: the maximised state always, the size when both dimensions
// are non-zero, the position only while neither minimised nor maximised.
void record_close(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now);
// A window without a record: its present geometry.
GeometryRecord record_present(std::uint32_t flags, const WindowSnapshot& now);

// What restoring a record asks of a window, in the order size, position, maximised state.
struct RestorePlan {
  bool resize = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool move = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximize = false;
};
// A maximised record places the window at prev_x/prev_y; a position is used only when the
// saved rectangle lies on a present monitor. A default record restores nothing.
RestorePlan plan_restore(const GeometryRecord& record, std::uint32_t flags,
                         const std::vector<Rect>& monitors);

}  // namespace kestrolin::webview
