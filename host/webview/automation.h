#pragma once
// End-to-end test support. Everything here is off unless WEBKIT_INSPECTOR_SERVER is set (the
// web engine's own variable, which already opens its remote inspector); normal runs never
// take these paths.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kestrolin::webview {

class App;

// WEBKIT_INSPECTOR_SERVER is set: a WebDriver session may control the application.
bool automation_allowed();

// Lets a WebDriver session in: it is named "kestrolin", gets the first window's web view and
// closes the window through the view's close signal.
void enable_automation(App& app, WebKitWebContext* context);

// Test-only dialog answers. With automation allowed and KESTROLIN_TEST_DIALOG_ANSWERS naming a
// file that holds a JSON array, each dialog takes the array's first element as the user's
// answer (a path, a list of paths, true/false, or null for cancel) and writes the rest back;
// an empty or unreadable list answers null. Each request is appended, as one JSON line
// {"command", "request"}, to the same path plus ".log". None when the test path is off.
std::optional<nlohmann::json> test_dialog_answer(std::string_view command,
                                                 const nlohmann::json& request);

// With automation allowed and KESTROLIN_TEST_FAIL=context, building the application context
// fails, so that tests can see start-up fail.
bool test_context_failure_requested();

}  // namespace kestrolin::webview
