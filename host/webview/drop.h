#pragma once
// Files dropped on a window. The web view still sees the drop (its page gets the DOM events,
// which name files without their paths); the shell admits each dropped file to the file
// scope, a folder with everything below it, and then emits kDropEvent to every page with
// {"paths": [...], "position": {"x", "y"}}, the position in the web view's CSS pixels.

#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::config {
class FileScope;
}

namespace kestrolin::webview {

class App;
class Window;

inline constexpr std::string_view kDropEvent = "kestrolin://drag-drop";

void follow_file_drops(App& app, Window& window, config::FileScope& scope);

// The local paths of "file:" URIs (percent-decoded); other URIs are left out.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

}  // namespace kestrolin::webview
