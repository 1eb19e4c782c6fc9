/*
 * Answers plugin:opener|open_url by reading the url and the optional with argument and checking
 * the address against the opener entry of the global grant scopes. It then hands the address to
 * the desktop's default handler through GIO's asynchronous launch. The Call moves into a
 * shared_ptr so the completion callback can answer it after handle has returned true. on_launched
 * adopts the heap Launch that carries that callback and frees it on both of its returns.
 */
#include "webview/services/opener_service.h"

#include <gio/gio.h>

#include "config/url_scope.h"
#include "webview/app.h"
#include "webview/page_scripts.h"

namespace kestrolin::webview {

namespace {

class OpenerService : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  std::string_view page_script() const override { return page_scripts::kOpener; }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command != "open_url") return false;
    auto url = call.take_string("url");
    if (!url) return reject(call, url.error());
    auto with = call.take_value("with");
    std::optional<std::string> program;
    // An absent or null with means no program was named; any other JSON type is refused.
    if (with.value() && !with.value()->is_null()) {
      if (!with.value()->is_string()) {
        return reject(call, "command " + call.name() + ": argument with must be a string, not " +
                                std::string(json_type_name(*with.value())));
      }
      program = with.value()->get<std::string>();
    }
    const auto& scopes = app.context().grants.globalScopes;
    auto scope = scopes.find("opener");
    // Without an opener entry, the address is checked against a default-constructed scope.
    config::ServiceScope none;
    auto allowed =
        config::check_url(scope == scopes.end() ? none : scope->second, url.value(),
                          program ? std::optional<std::string_view>(*program) : std::nullopt);
    if (!allowed) return reject(call, allowed.error());
    // The program goes through check_url first, so a with value outside the scope is reported as
    // that scope error rather than as this refusal.
    if (program) return reject(call, "opening an address with a named program is not supported");
    // std::function needs a copyable target, so the Call is shared; it is answered later from the
    // launch callback.
    auto shared = std::make_shared<Call>(std::move(call));
    launch_default_handler(url.value(), [shared](Result<void> done) {
      if (done) {
        shared->resolve(nullptr);
      } else {
        shared->reject(done.error());
      }
    });
    return true;
  }

 private:
  static bool reject(Call& call, const std::string& text) {
    call.reject(text);
    return true;
  }
};

struct Launch {
  std::function<void(Result<void>)> done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the Launch allocated in launch_default_handler, so it is freed
  // whichever way the launch ends.
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    // The message is copied out before g_error_free releases the GError that holds it.
    std::string text = error->message;
    g_error_free(error);
    if (launch->done) launch->done(fail("could not open the address: " + text));
    return;
  }
  if (launch->done) launch->done({});
}

}  // namespace

std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

void launch_default_handler(std::string uri, std::function<void(Result<void>)> done) {
  // No cancellable is passed; the Launch travels as GIO user data until on_launched owns it.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          new Launch{std::move(done)});
}

}  // namespace kestrolin::webview
