#pragma once
// The web view stays on the program's own pages; what would open a new view elsewhere may go to
// the system's handler.

#include <string_view>

namespace kestrolin::webview {

class App;

// "kestrolin://localhost" itself, or followed by "/", "?" or "#".
bool is_page_uri(std::string_view uri);

// Opens the address with the system's default handler when the URL-opening scope allows it;
// anything else is dropped.
void open_outside(App& app, std::string_view uri);

}  // namespace kestrolin::webview
