#pragma once
// The scripts injected into every page (the sources are in js/).

#include <string>
#include <string_view>

namespace kestrolin::webview::page_scripts {

// The channel's runtime (window.__KESTROLIN__, callbacks, the window-drag marker).
std::string runtime(std::string_view window_label, std::string_view webview_label);
// The URL-opening service's link clicks.
extern const std::string_view kOpener;
// The dialog service's alert() and confirm().
extern const std::string_view kDialog;

}  // namespace kestrolin::webview::page_scripts
