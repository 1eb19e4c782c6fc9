// The App without a running event loop: menus, the channel's dispatch and access check, events.

#include "webview/app.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "config/app_context.h"
#include "webview/services/dialog_service.h"
#include "webview/services/file_service.h"
#include "webview/services/opener_service.h"
#include "webview/services/window_state_service.h"

namespace kestrolin::webview {
namespace {

// The reply function captures this, so the Recorder must outlive the dispatched call.
struct Recorder {
  std::vector<Reply> replies;
  ReplyFn fn() {
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }
};

App make_app(CommandHandler handler = nullptr) {
  return App(config::create_app_context(config::embedded_asset_table()), {}, handler);
}

// Sends a call whose origin is the given window label with the third origin field true;
// AccessCheck shows that false refuses. Exactly one reply is expected, and an empty Reply comes
// back if none arrived.
Reply call(App& app, std::string name, std::string body = "{}", std::string window = "main") {
  Recorder rec;
  app.dispatch(Call(std::move(name), "application/json", std::move(body), {},
                    {window, window, true}, rec.fn()));
  EXPECT_EQ(rec.replies.size(), 1u);
  return rec.replies.empty() ? Reply{} : rec.replies.front();
}

TEST(AppTest, MenuFacility) {
  App app = make_app();
  // CmdOrCtrl maps to the control modifier, with "," kept as the key.
  auto item = app.create_menu_item("settings", "Settings…", true, "CmdOrCtrl+,");
  ASSERT_TRUE(item);
  EXPECT_EQ(item.value()->id, "settings");
  ASSERT_TRUE(item.value()->accelerator);
  EXPECT_TRUE(item.value()->accelerator->control);
  EXPECT_EQ(item.value()->accelerator->key, ",");
  // A second item with an id already taken is refused.
  EXPECT_FALSE(app.create_menu_item("settings", "Again", true, std::nullopt));
  // An accelerator that cannot be read leaves the item without one.
  auto odd = app.create_menu_item("odd", "Odd", true, "Hyper+X");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd.value()->accelerator);

  auto submenu = app.build_submenu("File", true, {item.value(), Separator{}, QuitItem{}});
  ASSERT_TRUE(submenu);
  const auto& children = submenu.value()->children;
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[1]->kind, MenuNode::Kind::Separator);
  EXPECT_EQ(children[2]->kind, MenuNode::Kind::Quit);
  EXPECT_EQ(children[2]->text, "&Exit");
  // Generated ids are decimal counter texts, all different.
  EXPECT_NE(children[1]->id, children[2]->id);
  EXPECT_NE(submenu.value()->id, children[1]->id);
  EXPECT_EQ(children[1]->id.find_first_not_of("0123456789"), std::string::npos);

  EXPECT_FALSE(app.build_menu({item.value()}));  // a menu holds submenus only
  auto menu = app.build_menu({submenu.value()});
  ASSERT_TRUE(menu);
  auto first = app.set_app_menu(menu.value());
  ASSERT_TRUE(first);
  // set_app_menu returns the menu it replaces, which is null the first time; a submenu cannot be
  // set as the application menu.
  EXPECT_EQ(first.value(), nullptr);
  auto second = app.set_app_menu(app.build_menu({}).value());
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value(), menu.value());
  EXPECT_FALSE(app.set_app_menu(submenu.value()));
}

TEST(AppTest, MenuEventsReachListenersInOrder) {
  // Static because the listeners are captureless lambdas turned into function pointers by the
  // unary plus.
  static std::vector<std::string> seen;
  seen.clear();
  App app = make_app();
  app.on_menu_event(+[](App&, MenuEvent e) { seen.push_back("a:" + e.id); });
  app.on_menu_event(+[](App&, MenuEvent e) { seen.push_back("b:" + e.id); });
  app.dispatch_menu_event({"about"});
  // Listeners run in the order they were registered.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:about", "b:about"}));
}

TEST(AppTest, NamesNobodyAnswersAreNotFound) {
  // This handler answers only the exact name "mine"; a different case, a trailing space or unknown
  // plugin commands fall through to a 400 "not found".
  App app = make_app(+[](Call& c) {
    if (c.name() != "mine") return false;
    c.resolve("yes");
    return true;
  });
  EXPECT_EQ(call(app, "mine").body, "\"yes\"");
  for (const char* name : {"Mine", "mine ", "", "plugin:nothing|here", "plugin:event|nothing",
                           "plugin:event", "plugin:window|scale_factor"}) {
    Reply r = call(app, name);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, to_json_text("command " + std::string(name) + " not found")) << name;
  }
}

TEST(AppTest, AccessCheck) {
  App app = make_app();
  auto origin = [](std::string w) { return CallOrigin{w, w, true}; };
  EXPECT_TRUE(app.check_access("plugin:fs|read_text_file", origin("main")));
  // The page-facing rejection text names the command and the ACL.
  EXPECT_EQ(app.check_access("plugin:fs|read_text_file", origin("about")).error(),
            "Command plugin:fs|read_text_file not allowed by ACL");
  // A false third origin field refuses even the main window.
  EXPECT_FALSE(app.check_access("plugin:fs|read_text_file", {"main", "main", false}));
  EXPECT_FALSE(app.check_access("plugin:window|start_dragging", origin("main")));
  // run_git_diff is granted to the settings window.
  EXPECT_TRUE(app.check_access("run_git_diff", origin("settings")));
}

TEST(AppTest, EventsFromPagesReachHostListenersAndValidateNames) {
  App app = make_app();
  std::vector<std::string> seen;
  // A page emit with no payload reaches host listeners as null.
  app.events().listen_host("show-about", [&](const json& p) { seen.push_back(p.dump()); });
  EXPECT_EQ(call(app, "plugin:event|emit", R"({"event":"show-about"})").body, "null");
  EXPECT_EQ(call(app, "plugin:event|emit", R"({"event":"show-about","payload":{"a":1}})").body,
            "null");
  EXPECT_EQ(seen, (std::vector<std::string>{"null", R"({"a":1})"}));
  // An event name with a space is refused both from a page and from the host.
  EXPECT_EQ(call(app, "plugin:event|emit", R"({"event":"bad name"})").status, 400);
  EXPECT_FALSE(app.emit("bad name", nullptr));

  Reply a = call(app, "plugin:event|listen",
                 R"({"event":"show-about","target":{"kind":"Any"},"handler":4})");
  Reply b = call(app, "plugin:event|listen",
                 R"({"event":"show-about","target":{"kind":"Any"},"handler":5})");
  EXPECT_EQ(a.status, 200);
  // Each listen gets its own event id; the unlisten below sends a's reply body back as eventId.
  EXPECT_NE(a.body, b.body);
  EXPECT_EQ(app.events().deliveries("show-about", nullptr).size(), 2u);
  EXPECT_EQ(
      call(app, "plugin:event|unlisten", R"({"event":"show-about","eventId":)" + a.body + "}").body,
      "null");
  EXPECT_EQ(app.events().deliveries("show-about", nullptr).size(), 1u);
  EXPECT_EQ(call(app, "plugin:event|listen", R"({"event":"x","handler":-1})").body,
            to_json_text("command plugin:event|listen: argument handler must be a non-negative "
                         "integer, not this number"));
  // A Window target as written here is refused.
  EXPECT_EQ(
      call(app, "plugin:event|listen", R"({"event":"x","target":{"kind":"Window"},"handler":1})")
          .status,
      400);
}

// A body nested without end is refused for every command before any of it is parsed: parsing
// it, restoring its bytes or copying it would go down the nesting on the stack and end the
// program. Within the limit the commands read it as usual.
TEST(AppTest, BodiesNestedTooDeeplyAreRefusedForEveryCommand) {
  std::vector<std::unique_ptr<Service>> services;
  // Every service is registered, so each plugin command has its own handler behind the refusal.
  services.push_back(window_state_service());
  services.push_back(opener_service());
  services.push_back(dialog_service());
  services.push_back(file_service());
  // Static for the same reason as in the menu test; it records every name that gets past dispatch
  // to the catch-all handler.
  static std::vector<std::string> reached;
  App app(
      config::create_app_context(config::embedded_asset_table()), std::move(services),
      +[](Call& c) {
        reached.push_back(c.name());
        c.resolve(c.take_value("payload").ok());
        return true;
      });
  std::vector<std::string> payloads;
  app.events().listen_host("deep", [&](const json& p) { payloads.push_back(to_json_text(p)); });

  const std::vector<std::string> names = {"plugin:fs|read_text_file",
                                          "plugin:fs|write_text_file",
                                          "plugin:dialog|open",
                                          "plugin:dialog|save",
                                          "plugin:dialog|message",
                                          "plugin:opener|open_url",
                                          "plugin:event|listen",
                                          "plugin:event|unlisten",
                                          "plugin:event|emit",
                                          "plugin:app|version",
                                          "plugin:window|close",
                                          "plugin:window-state|restore_state",
                                          "run_git_diff",
                                          "get_launch_args",
                                          "no_such_command"};
  // Depths run from one level past the 512 limit up to ten million.
  for (size_t depth : {513, 20000, 1000000, 10000000}) {
    // Leaves are an escaped NUL, a lone surrogate, a number, and a string whose text holds
    // brackets.
    for (const char* leaf : {R"("\u0000")", R"("\udc80")", "1", R"("[{")"}) {
      // The record is the first level.
      const std::string body = R"({"event":"deep","payload":)" + std::string(depth - 1, '[') +
                               leaf + std::string(depth - 1, ']') + "}";
      for (const std::string& name : names) {
        SCOPED_TRACE(name + " at " + std::to_string(depth) + " holding " + leaf);
        Reply r = call(app, name, body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, to_json_text("command " + name +
                                       ": the call's arguments are nested more than 512 levels "
                                       "deep, the most a call may hold"));
      }
    }
  }
  // No command handler ran and no event was delivered for any refused body.
  EXPECT_TRUE(reached.empty());
  EXPECT_TRUE(payloads.empty());

  // 512 levels, brackets within strings aside, are taken.
  const std::string nest = std::string(511, '[') + R"("\udc80]]}")" + std::string(511, ']');
  const std::string body = R"({"event":"deep","payload":)" + nest + "}";
  EXPECT_EQ(call(app, "plugin:event|emit", body).body, "null");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], nest);
  // The catch-all handler resolves with whether payload could be taken, which gives true.
  EXPECT_EQ(call(app, "run_git_diff", body).body, "true");
  EXPECT_EQ(reached, std::vector<std::string>{"run_git_diff"});
  // The body passes the depth check and fails only on read_text_file's own argument check.
  EXPECT_EQ(call(app, "plugin:fs|read_text_file", body).body,
            to_json_text("command plugin:fs|read_text_file: argument path is missing"));
}

TEST(AppTest, Version) {
  App app = make_app();
  // Answers with the version from the embedded configuration.
  EXPECT_EQ(call(app, "plugin:app|version").body, "\"1.0.0\"");
}

// Two environment variables before and after a start-up preference is applied; nullptr: unset.
struct EnvCase {
  // The values as the user set them; the _after fields hold what the preference leaves.
  const char* first;  // as the user set it
  const char* second;
  const char* first_after;
  const char* second_after;
};

// For each case, sets or unsets both variables, runs the preference, then checks both; they are
// unset at the end so later tests start clean.
void expect_preference(void (*prefer)(), const char* first, const char* second,
                       std::initializer_list<EnvCase> cases) {
  for (const EnvCase& c : cases) {
    // Both variables are reset for every case because the process environment carries over between
    // cases.
    for (auto [name, value] : {std::pair{first, c.first}, std::pair{second, c.second}}) {
      if (value) g_setenv(name, value, TRUE);
      else g_unsetenv(name);
    }
    prefer();
    const char* first_now = g_getenv(first);
    const char* second_now = g_getenv(second);
    EXPECT_STREQ(first_now, c.first_after) << first;
    EXPECT_STREQ(second_now, c.second_after) << (c.first ? c.first : "unset");
  }
  g_unsetenv(first);
  g_unsetenv(second);
}

TEST(AppTest, PlainDrawingLeavesTheUsersChoice) {
  // A preference fills only what the user left unset; a compositing value of 0 also leaves the
  // DMA-BUF variable unset.
  expect_preference(prefer_plain_drawing, "WEBKIT_DISABLE_COMPOSITING_MODE",
                    "WEBKIT_DISABLE_DMABUF_RENDERER",
                    {
                        {nullptr, nullptr, "1", "1"},
                        {"0", nullptr, "0", nullptr},  // compositing kept: its renderer too
                        {"1", nullptr, "1", "1"},
                        {nullptr, "0", "1", "0"},
                    });
}

TEST(AppTest, PromptCollectionLeavesTheUsersChoice) {
  // Each timer variable the user left unset gets 0.05; a set one keeps its value.
  expect_preference(prefer_prompt_collection, "JSC_percentCPUPerMBForFullTimer",
                    "JSC_percentCPUPerMBForEdenTimer",
                    {
                        {nullptr, nullptr, "0.05", "0.05"},
                        {"0.0003125", nullptr, "0.0003125", "0.05"},
                        {nullptr, "0.0025", "0.05", "0.0025"},
                    });
}

TEST(AppTest, NoMemoryPollingLeavesTheUsersChoice) {
  constexpr const char* kName = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  // As the user set it (nullptr: unset), and after the preference.
  for (auto [set, after] : {std::pair<const char*, const char*>{nullptr, "1"},
                            {"0", "0"},  // the monitor kept
                            {"1", "1"}}) {
    if (set) g_setenv(kName, set, TRUE);
    else g_unsetenv(kName);
    prefer_no_memory_polling();
    EXPECT_STREQ(g_getenv(kName), after) << (set ? set : "unset");
  }
  g_unsetenv(kName);
}

}  // namespace
}  // namespace kestrolin::webview
