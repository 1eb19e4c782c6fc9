#pragma once
// The GTK and WebKit state of a running application (internal to host/webview).

#include <future>
#include <string>

#include <webkit2/webkit2.h>

namespace kestrolin::webview {

struct App::Runtime {
  WebKitWebContext* context = nullptr;
  bool automation = false;  // WEBKIT_INSPECTOR_SERVER is set: a WebDriver session may attach
  bool loop_running = false;
  bool quit_requested = false;
  // The script that tells each page which font families of its stacks this machine lacks.
  std::shared_future<std::string> missing_fonts_script;
};

inline constexpr const char* kScheme = "kestrolin";
inline constexpr const char* kPageOrigin = "kestrolin://localhost";
// The script-message handler through which the runtime asks for an answer's pieces.
inline constexpr const char* kPiecesHandler = "kestrolinPieces";

}  // namespace kestrolin::webview
