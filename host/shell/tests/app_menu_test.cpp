/*
 * Checks build_app_menu against a real App: the tree it installs, with its ids, texts and
 * accelerators, and that choices become show-about and show-settings events. The fixture listens
 * for both events and records each as "name payload". A test then compares the whole sequence, and
 * ids other than the two exact ones must record nothing.
 */
#include "shell/app_menu.h"

#include <gtest/gtest.h>

#include "config/app_context.h"

namespace kestrolin::shell {
namespace {

using webview::MenuNode;

class AppMenuTest : public ::testing::Test {
 protected:
  AppMenuTest() : app_(config::create_app_context(config::embedded_asset_table())) {
    for (const char* event : {"show-about", "show-settings"}) {
      // A null payload dumps as "null", hence the expected "show-about null".
      app_.events().listen_host(event, [this, event](const webview::json& payload) {
        emitted_.push_back(std::string(event) + " " + payload.dump());
      });
    }
  }
  webview::App app_;
  std::vector<std::string> emitted_;
};

TEST_F(AppMenuTest, BuildsFileAndHelp) {
  ASSERT_TRUE(build_app_menu(app_));
  const webview::MenuHandle& menu = app_.app_menu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->children.size(), 2u);
  const MenuNode& file = *menu->children[0];
  const MenuNode& help = *menu->children[1];
  EXPECT_EQ(file.text, "File");
  EXPECT_EQ(help.text, "Help");
  EXPECT_TRUE(file.enabled && help.enabled);
  ASSERT_EQ(file.children.size(), 3u);
  const MenuNode& settings = *file.children[0];
  EXPECT_EQ(settings.id, "settings");
  EXPECT_EQ(settings.text, "Settings\xE2\x80\xA6");
  // "Settings" is 8 bytes and the ellipsis 3 bytes in UTF-8, making 11.
  EXPECT_EQ(settings.text.size(), 11u);
  ASSERT_TRUE(settings.accelerator);
  EXPECT_EQ(*settings.accelerator, (webview::Accelerator{true, false, false, false, ","}));
  EXPECT_EQ(file.children[1]->kind, MenuNode::Kind::Separator);
  EXPECT_EQ(file.children[2]->kind, MenuNode::Kind::Quit);
  EXPECT_EQ(file.children[2]->text, "&Exit");
  EXPECT_FALSE(file.children[2]->accelerator);
  ASSERT_EQ(help.children.size(), 1u);
  EXPECT_EQ(help.children[0]->id, "about");
  EXPECT_EQ(help.children[0]->text, "About Kestrolin");
  EXPECT_FALSE(help.children[0]->accelerator);
  // Generated ids never take the two fixed ones.
  for (const auto* node :
       {&file, &help, file.children[1].get(), file.children[2].get(), menu.get()}) {
    EXPECT_NE(node->id, "about");
    EXPECT_NE(node->id, "settings");
  }
}

TEST_F(AppMenuTest, ChoicesBecomePageEvents) {
  ASSERT_TRUE(build_app_menu(app_));
  // Repeats and alternation check that each choice emits exactly once, in order.
  for (const char* id : {"settings", "about", "about", "settings"}) {
    app_.dispatch_menu_event({id});
  }
  EXPECT_EQ(emitted_, (std::vector<std::string>{"show-settings null", "show-about null",
                                                "show-about null", "show-settings null"}));
}

TEST_F(AppMenuTest, OtherIdsEmitNothing) {
  // Near misses by case, surrounding space, one letter more or less, and an event name used as an
  // id.
  for (const char* id : {"About", "about ", " about", "abou", "aboutt", "", "SETTINGS", "settings ",
                         "setting", "settingsx", "1", "show-about"}) {
    // The handler is called directly, with no menu built, since it matches on the id alone.
    on_app_menu_event(app_, {id});
  }
  EXPECT_TRUE(emitted_.empty());
}

}  // namespace
}  // namespace kestrolin::shell
