/*
 * Lets a WebDriver session attach to the web context and drive the first window, and answers
 * dialogs from a test file. The file is a JSON array that each dialog shortens by one element, and
 * every request is appended to a log beside it. Each check goes through env(), which treats an
 * empty variable as unset, so none of this runs unless the inspector server is named.
 */
#include "webview/automation.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "webview/app.h"
#include "webview/call.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

constexpr const char* kSessionName = "kestrolin";

// With no window open the session gets null and has no view to drive.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto windows = static_cast<App*>(data)->windows();
  return windows.empty() ? nullptr : windows.front()->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kSessionName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // `data` is the App handed to enable_automation; it must outlive the context's signal.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

bool automation_allowed() { return env("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void enable_automation(App& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

std::optional<nlohmann::json> test_dialog_answer(std::string_view command,
                                                 const nlohmann::json& request) {
  const char* file = env("KESTROLIN_TEST_DIALOG_ANSWERS");
  if (!automation_allowed() || !file) return std::nullopt;
  {
    // The request is logged before the answers are read, so it is logged even when the answer is
    // null.
    std::ofstream log(std::string(file) + ".log", std::ios::app);
    log << to_json_text({{"command", command}, {"request", request}}) << "\n";
  }
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  auto answers = parse_json_text(text.str());
  // The test path is on, so this gives a null answer (cancel), not none; the file is left as it
  // was.
  if (answers.is_discarded() || !answers.is_array() || answers.empty()) return nlohmann::json();
  nlohmann::json answer = answers.front();
  // With ["/a", true] the dialog gets "/a" and the file is rewritten as [true].
  answers.erase(answers.begin());
  std::ofstream(file, std::ios::trunc) << to_json_text(answers);
  return answer;
}

bool test_context_failure_requested() {
  const char* what = env("KESTROLIN_TEST_FAIL");
  return automation_allowed() && what && std::strcmp(what, "context") == 0;
}

}  // namespace kestrolin::webview
