#include "webview/font_families.h"

#include <fontconfig/fontconfig.h>
#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "webview/call.h"

namespace kestrolin::webview {
namespace {

// The generic families the engine maps to fontconfig's own, which always answer.
bool is_generic(std::string_view family) {
  for (std::string_view generic : {"serif", "sans-serif", "monospace", "cursive", "fantasy"}) {
    if (iequal(family, generic)) return true;
  }
  return false;
}

std::string_view family_at(FcPattern* pattern, int index) {
  FcChar8* name = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, index, &name) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(name);
}

// Whether the engine draws `family` from a font of `config`. It asks fontconfig for the family
// and takes the match when the match's family is the first one of the configured pattern, or
// one of those up to the pattern's last strongly bound family (aliases that bind strongly);
// otherwise it goes on to the stack's next family.
bool engine_finds(FcConfig* config, const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  bool found = false;
  if (match) {
    std::string matched(family_at(match, 0));
    found = !matched.empty() && iequal(family_at(pattern, 0), matched);
    int last_strong = -1;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0;
         FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
      if (binding == FcValueBindingStrong) last_strong = i;
    }
    for (int i = 0; !found && i <= last_strong; ++i) found = iequal(family_at(pattern, i), matched);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

std::vector<std::string> missing_font_families(const std::vector<std::string>& families,
                                               FcConfig* config) {
  std::vector<std::string> missing;
  for (const std::string& family : families) {
    if (family.empty() || is_generic(family)) continue;
    if (!engine_finds(config, family)) missing.push_back(family);
  }
  return missing;
}

std::vector<std::string> font_families_of(std::string_view json) {
  std::vector<std::string> families;
  nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return families;
  for (const auto& entry : list) {
    if (entry.is_string()) families.push_back(entry.get<std::string>());
  }
  return families;
}

std::string missing_fonts_script(const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  // In ASCII, JSON's escapes keep every name a string literal of the script.
  return page_value_script("__KESTROLIN_MISSING_FONTS__",
                           nlohmann::json(missing).dump(-1, ' ', true));
}

}  // namespace kestrolin::webview
