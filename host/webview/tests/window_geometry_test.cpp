/*
 * Tests the saved window geometry. The state file must be written in an exact JSON layout, and
 * parsing must reject the whole file on any fault. Resizes, moves and closes update a record only
 * for the parts their flags allow. A restore plan sizes, places and maximises a window only where
 * its record fits the monitors.
 */
#include "webview/window_geometry.h"

#include <gtest/gtest.h>

namespace kestrolin::webview {
namespace {

// With these flags, the tests below expect size, position and the maximised state all to be
// recorded and restored.
constexpr std::uint32_t kFlags = 7;

TEST(WindowGeometryTest, FileFormatIsExact) {
  GeometryRecords records;
  records["main"] = {1200, 800, -10, 20, 5, 6, true, true, true, false};
  // Fields come out in declaration order, indented two spaces per level, with no trailing newline.
  EXPECT_EQ(format_state_file(records),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1200,\n"
            "    \"height\": 800,\n"
            "    \"x\": -10,\n"
            "    \"y\": 20,\n"
            "    \"prev_x\": 5,\n"
            "    \"prev_y\": 6,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty set of records is written as a bare "{}".
  EXPECT_EQ(format_state_file({}), "{}");
}

TEST(WindowGeometryTest, ParseRoundTripsAndTakesFieldsInAnyOrder) {
  GeometryRecords records;
  // Extremes must survive the round trip: the largest unsigned 32-bit width, and the smallest and
  // largest 32-bit x and y. A default record must survive too.
  records["main"] = {4294967295u, 1, -2147483647 - 1, 2147483647, 0, 0, false, false, false, true};
  records["about"] = {};
  EXPECT_EQ(parse_state_file(format_state_file(records)), records);

  // Fields come in reverse order with an unknown "extra" key; the key is skipped and the record
  // still reads.
  auto reordered = parse_state_file(
      R"({"main":{"fullscreen":false,"decorated":true,"visible":true,"maximized":false,)"
      R"("prev_y":0,"prev_x":0,"y":3,"x":2,"height":500,"width":900,"extra":"kept out"}})");
  ASSERT_EQ(reordered.size(), 1u);
  EXPECT_EQ(reordered["main"], (GeometryRecord{900, 500, 2, 3, 0, 0, false, true, true, false}));
}

TEST(WindowGeometryTest, MalformedFileIsNone) {
  const std::string good =
      R"("width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,)"
      R"("visible":true,"decorated":true)";
  // Each of these yields an empty map. They cover a non-object top level, a record that is not an
  // object or lacks fields, a negative or too-large width, an x beyond 32 bits, a fractional
  // width, a number where a boolean belongs, and trailing text.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"main": []})",
      R"({"main": {}})",
      // A field missing, of the wrong type or out of range.
      R"({"main": {)"
      "\"width\":1}}",
      R"({"main": {"width":-1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main": {"width":4294967296,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main": {"width":1,"height":1,"x":2147483648,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main": {"width":1.5,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main": {"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":0,"visible":true,"decorated":true,"fullscreen":false}})",
      R"({"main": {"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}} x)",
  };
  for (const char* text : cases) EXPECT_TRUE(parse_state_file(text).empty()) << text;
  // One bad record spoils the whole file.
  EXPECT_TRUE(
      parse_state_file("{\"ok\": {" + good + ",\"fullscreen\":false}, \"main\": 3}").empty());
  // The same good record on its own parses to one entry, so the failure above comes from "main": 3
  // alone.
  EXPECT_EQ(parse_state_file("{\"main\": {" + good + ",\"fullscreen\":false}}").size(), 1u);
}

TEST(WindowGeometryTest, MovesResizesAndClose) {
  // The record starts at 1200x800 at (10,20), not maximised, visible, decorated.
  GeometryRecord r{1200, 800, 10, 20, 0, 0, false, true, true, false};
  record_resize(r, kFlags, {1000, 700, 10, 20, false, false});
  EXPECT_EQ(r.width, 1000u);
  record_resize(r, kFlags, {1920, 1080, 0, 0, true, false});  // maximised: not a size to keep
  record_resize(r, kFlags, {10, 10, 0, 0, false, true});      // minimised
  // The size stays 1000x700, because the maximised and minimised sizes were not kept.
  EXPECT_EQ(r.width, 1000u);
  EXPECT_EQ(r.height, 700u);

  // A move to (30,40) pushes the old position (10,20) into prev_x and prev_y.
  record_move(r, kFlags, {1000, 700, 30, 40, false, false});
  EXPECT_EQ((std::array{r.x, r.y, r.prev_x, r.prev_y}), (std::array{30, 40, 10, 20}));
  record_move(r, kFlags, {1000, 700, -500, -500, false, true});  // minimised: ignored
  record_move(r, kFlags, {1920, 1080, 0, 0, true, false});       // maximising moves count
  // The maximising move to (0,0) was kept, so prev holds (30,40), the position plan_restore uses
  // for a maximised window.
  EXPECT_EQ((std::array{r.x, r.y, r.prev_x, r.prev_y}), (std::array{0, 0, 30, 40}));

  // Closing while maximised stores the flag together with the maximised size and position.
  record_close(r, kFlags, {1920, 1080, 0, 0, true, false});
  EXPECT_TRUE(r.maximized);
  EXPECT_EQ(r.width, 1920u);
  EXPECT_EQ((std::array{r.x, r.y}), (std::array{0, 0}));
  record_close(r, kFlags, {0, 0, 5, 5, false, false});  // no size: only the position
  // The window was not maximised at close, so the flag clears. The zero size is not stored, so the
  // width stays 1920.
  EXPECT_FALSE(r.maximized);
  EXPECT_EQ(r.width, 1920u);
  EXPECT_EQ((std::array{r.x, r.y}), (std::array{5, 5}));

  // Without the flag for a part, that part is never touched; the other three keep defaults.
  GeometryRecord sizes_only;
  record_move(sizes_only, geometry_flags::kSize, {1, 1, 9, 9, false, false});
  record_close(sizes_only, geometry_flags::kSize, {300, 200, 9, 9, true, false});
  // Under kSize alone, the move is ignored and the close stores only 300x200. The maximised flag
  // stays false even though the window was maximised, and visible and decorated keep their default
  // true.
  EXPECT_EQ(sizes_only, (GeometryRecord{300, 200, 0, 0, 0, 0, false, true, true, false}));
}

TEST(WindowGeometryTest, RestorePlans) {
  // Two side-by-side monitors spanning x from 0 to 3200. The second is 1280x1024 and starts at x
  // 1920.
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    GeometryRecord record;
    std::uint32_t flags;
    RestorePlan plan;
  };
  // Traces: (2000,100) lies on the second monitor, so the window is moved. A 1000x700 window at
  // (-1000,-700) ends exactly at (0,0) and touches no monitor, while (-999,-699) overlaps one
  // pixel and is moved. A maximised record is placed at its prev position, and skips the move when
  // prev (9000,200) is off every monitor. With only one flag, only that part is planned.
  const Case cases[] = {
      {{}, kFlags, {}},  // the default record restores nothing
      {{1000, 700, 100, 50, 0, 0, false}, kFlags, {true, 1000, 700, true, 100, 50, false}},
      {{1000, 700, 2000, 100, 0, 0, false}, kFlags, {true, 1000, 700, true, 2000, 100, false}},
      // Off every monitor: size only.
      {{1000, 700, 5000, 100, 0, 0, false}, kFlags, {true, 1000, 700, false, 0, 0, false}},
      {{1000, 700, -1000, -700, 0, 0, false}, kFlags, {true, 1000, 700, false, 0, 0, false}},
      // Partly on a monitor.
      {{1000, 700, -999, -699, 0, 0, false}, kFlags, {true, 1000, 700, true, -999, -699, false}},
      // Maximised: placed at the position before the last move.
      {{1000, 700, 0, 0, 300, 200, true}, kFlags, {true, 1000, 700, true, 300, 200, true}},
      {{1000, 700, 0, 0, 9000, 200, true}, kFlags, {true, 1000, 700, false, 0, 0, true}},
      {{1000, 700, 100, 50, 0, 0, true},
       geometry_flags::kSize,
       {true, 1000, 700, false, 0, 0, false}},
      {{1000, 700, 100, 50, 0, 0, true},
       geometry_flags::kMaximized,
       {false, 0, 0, false, 0, 0, true}},
  };
  for (const Case& c : cases) {
    RestorePlan p = plan_restore(c.record, c.flags, monitors);
    EXPECT_EQ(p.resize, c.plan.resize);
    EXPECT_EQ(p.width, c.plan.width);
    EXPECT_EQ(p.height, c.plan.height);
    EXPECT_EQ(p.move, c.plan.move);
    EXPECT_EQ(p.x, c.plan.x);
    EXPECT_EQ(p.y, c.plan.y);
    EXPECT_EQ(p.maximize, c.plan.maximize);
  }
  // With no monitors, no position can lie on one, so no move is planned.
  EXPECT_FALSE(plan_restore({1000, 700, 100, 50}, kFlags, {}).move);  // no monitor at all
}

}  // namespace
}  // namespace kestrolin::webview
