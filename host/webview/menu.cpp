/*
 * Reads accelerator texts such as "Shift+Alt+F4" into an Accelerator. parse_accelerator splits the
 * text at each "+". It hands every word but the last to set_modifier, which sets one flag on the
 * shared Accelerator. The last word goes to read_key, which returns the key's normalised text, and
 * one refused word makes the whole text unreadable.
 */
#include "webview/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/ascii.h"

namespace kestrolin::webview {

namespace {

// Returns true after setting the matching flag and false for any other word; a repeated modifier
// just sets the same flag again.
bool set_modifier(std::string_view word, Accelerator& acc) {
  static constexpr std::array<std::string_view, 6> kControl = {
      "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Cmd", "Command"};
  for (std::string_view name : kControl) {
    if (iequal(word, name)) return acc.control = true;
  }
  if (iequal(word, "Shift")) return acc.shift = true;
  if (iequal(word, "Alt") || iequal(word, "Option")) return acc.alt = true;
  if (iequal(word, "Super") || iequal(word, "Meta")) return acc.super = true;
  return false;
}

// A printable ASCII character, a function key F1..F24 or one of a few named keys.
std::optional<std::string> read_key(std::string_view word) {
  // Single characters are lower-cased, so "A" and "a" both give "a"; a space is refused.
  if (word.size() == 1 && std::isprint(static_cast<unsigned char>(word[0])) && word[0] != ' ') {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word[0]))));
  }
  // Two digits at most: F1 to F24, and no number too large to read.
  if (word.size() >= 2 && word.size() <= 3 && (word[0] == 'F' || word[0] == 'f') &&
      std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int n = std::stoi(std::string(word.substr(1)));
    // Leading zeros and out-of-range numbers fail here: "F01" has '0' after the F and "F25" is
    // over 24, and neither then matches a named key.
    if (n >= 1 && n <= 24 && word[1] != '0') {
      std::string key(1, 'F');
      key += std::to_string(n);
      return key;
    }
  }
  static constexpr std::array<std::string_view, 12> kNamed = {
      "Enter", "Escape", "Tab", "Space", "Backspace", "Delete",
      "Home",  "End",    "Up",  "Down",  "Left",      "Right"};
  for (std::string_view name : kNamed) {
    // The table's own spelling is returned, so "enter" gives "Enter".
    if (iequal(word, name)) return std::string(name);
  }
  if (iequal(word, "Plus")) return std::string("+");
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  // Words joined by "+": modifiers, then the key ("+" itself is written "Plus").
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    words.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator acc;
  // An empty word, as between the signs of "Ctrl++", is no modifier, so such texts are refused.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!set_modifier(words[i], acc)) return std::nullopt;
  }
  auto key = read_key(words.back());
  if (!key) return std::nullopt;
  acc.key = *key;
  return acc;
}

}  // namespace kestrolin::webview
