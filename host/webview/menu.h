#pragma once
// The menu facility's model: items, separators, the predefined quit item, submenus and menus
// as shared, immutable handles. The window's menu bar is drawn from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::webview {

// A key with modifiers, read from texts such as "CmdOrCtrl+," or "Shift+Alt+F4".
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // one character (lower case for letters) or a named key ("F4", "Enter")
  bool operator==(const Accelerator&) const = default;
};

// Modifiers "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Cmd", "Command" (all Control
// here), "Shift", "Alt", "Option", "Super", "Meta", in any case, joined by "+" before one key.
// None when the text cannot be read.
std::optional<Accelerator> parse_accelerator(std::string_view text);

struct MenuNode;
using MenuHandle = std::shared_ptr<const MenuNode>;

struct MenuNode {
  enum class Kind { Item, Separator, Quit, Submenu, Menu };
  Kind kind = Kind::Item;
  std::string id;    // fixed, or the decimal text of the facility's counter
  std::string text;  // "&" marks the access key of a Quit item
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  std::vector<MenuHandle> children;
};

// What a submenu may hold, in order.
struct Separator {};
struct QuitItem {};

// A choice of an item: its id.
struct MenuEvent {
  std::string id;
};

}  // namespace kestrolin::webview
