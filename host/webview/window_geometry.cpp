/*
 * Turns window-geometry records into the state file's JSON and back, and holds the pure rules that
 * update a record as a window moves, resizes, closes or first appears. plan_restore turns a stored
 * record back into resize, move and maximise steps, checking the position against the present
 * monitors with on_a_monitor. Every function works only on the values passed in.
 */
#include "webview/window_geometry.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace kestrolin::webview {

namespace {

using ordered = nlohmann::ordered_json;
using namespace geometry_flags;

// Fails on a missing key, a non-integer, or a value outside T's range. A JSON value such as
// 3000000000 is held as unsigned and fails for int32 x, and -1 fails for uint32 width.
template <typename T>
bool read_int(const nlohmann::json& record, const char* key, T& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  // nlohmann keeps non-negative integers as unsigned, so they are compared as uint64 and never
  // pass through int64.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

bool read_bool(const nlohmann::json& record, const char* key, bool& out) {
  auto it = record.find(key);
  // Only true or false count; 0 and 1 are rejected.
  if (it == record.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::string format_state_file(const GeometryRecords& records) {
  // ordered_json keeps the ten fields in the order they are set here; labels come out in the map's
  // sorted order.
  ordered file = ordered::object();
  for (const auto& [label, r] : records) {
    ordered o = ordered::object();
    o["width"] = r.width;
    o["height"] = r.height;
    o["x"] = r.x;
    o["y"] = r.y;
    o["prev_x"] = r.prev_x;
    o["prev_y"] = r.prev_y;
    o["maximized"] = r.maximized;
    o["visible"] = r.visible;
    o["decorated"] = r.decorated;
    o["fullscreen"] = r.fullscreen;
    file[label] = std::move(o);
  }
  // Invalid UTF-8 in a label is replaced rather than thrown on.
  return file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

GeometryRecords parse_state_file(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  auto file = nlohmann::json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return {};
  GeometryRecords records;
  for (const auto& [label, o] : file.items()) {
    GeometryRecord r;
    if (!o.is_object() || !read_int(o, "width", r.width) || !read_int(o, "height", r.height) ||
        !read_int(o, "x", r.x) || !read_int(o, "y", r.y) || !read_int(o, "prev_x", r.prev_x) ||
        !read_int(o, "prev_y", r.prev_y) || !read_bool(o, "maximized", r.maximized) ||
        !read_bool(o, "visible", r.visible) || !read_bool(o, "decorated", r.decorated) ||
        !read_bool(o, "fullscreen", r.fullscreen)) {
      // One bad record empties the whole result. Members beyond the ten are not looked at.
      return {};
    }
    records.emplace(label, r);
  }
  return records;
}

bool on_a_monitor(const Rect& rect, const std::vector<Rect>& monitors) {
  // Half-open spans: a window at x=1920, 800 wide, against a monitor at 0 that is 1920 wide gives
  // 1920 < 1920, false, so they do not overlap.
  auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return a0 < b1 && b0 < a1;
  };
  // A rectangle without extent stands for its corner point.
  std::int64_t w = std::max(rect.width, 1), h = std::max(rect.height, 1);
  for (const Rect& m : monitors) {
    // The right and bottom edges are summed in int64 so that x + width cannot overflow int32. An
    // empty monitor list returns false.
    if (overlap(rect.x, rect.x + w, m.x, std::int64_t{m.x} + m.width) &&
        overlap(rect.y, rect.y + h, m.y, std::int64_t{m.y} + m.height)) {
      return true;
    }
  }
  return false;
}

void record_resize(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now) {
  // A maximised size is not stored, so the record keeps the size to return to.
  if (!(flags & kSize) || now.minimized || now.maximized) return;
  record.width = now.width;
  record.height = now.height;
}

void record_move(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now) {
  if (!(flags & kPosition) || now.minimized) return;
  // The move made by maximising leaves the earlier position in prev_x/prev_y, which plan_restore
  // uses for maximised records.
  record.prev_x = record.x;
  record.prev_y = record.y;
  record.x = now.x;
  record.y = now.y;
}

void record_close(GeometryRecord& record, std::uint32_t flags, const WindowSnapshot& now) {
  if (flags & kMaximized) record.maximized = now.maximized;
  if ((flags & kSize) && now.width > 0 && now.height > 0) {
    record.width = now.width;
    record.height = now.height;
  }
  if ((flags & kPosition) && !now.minimized && !now.maximized) {
    record.x = now.x;
    record.y = now.y;
  }
}

GeometryRecord record_present(std::uint32_t flags, const WindowSnapshot& now) {
  GeometryRecord r;
  if (flags & kSize) {
    r.width = now.width;
    r.height = now.height;
  }
  if (flags & kPosition) {
    // prev equals the current position, so a maximised restore still lands here.
    r.x = r.prev_x = now.x;
    r.y = r.prev_y = now.y;
  }
  if (flags & kMaximized) r.maximized = now.maximized;
  return r;
}

RestorePlan plan_restore(const GeometryRecord& record, std::uint32_t flags,
                         const std::vector<Rect>& monitors) {
  RestorePlan plan;
  // A record equal to the defaults, for example from record_present with no flags, restores
  // nothing.
  if (record == GeometryRecord{}) return plan;
  if ((flags & kSize) && record.width > 0 && record.height > 0) {
    plan.resize = true;
    plan.width = record.width;
    plan.height = record.height;
  }
  if (flags & kPosition) {
    std::int32_t x = record.maximized ? record.prev_x : record.x;
    std::int32_t y = record.maximized ? record.prev_y : record.y;
    auto as_int = [](std::uint32_t v) {
      // Clamps sizes above int32 so they do not turn negative: 3000000000 becomes 2147483647.
      return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7fffffff));
    };
    if (on_a_monitor({x, y, as_int(record.width), as_int(record.height)}, monitors)) {
      plan.move = true;
      plan.x = x;
      plan.y = y;
    }
  }
  // Maximise comes last, after the window has been sized and placed at its unmaximised spot.
  if ((flags & kMaximized) && record.maximized) plan.maximize = true;
  return plan;
}

}  // namespace kestrolin::webview
