// plugin:app|version: the configured version.

#include "webview/app.h"
#include "webview/services/core_services.h"

namespace kestrolin::webview {

namespace {

class AppInfoService : public Service {
 public:
  std::string_view name() const override { return "app"; }

  // Answers only "version", resolving with the configured version string; any other command is
  // declined by returning false.
  bool handle(App& app, std::string_view command, Call& call) override {
    if (command != "version") return false;
    call.resolve(app.context().config.version);
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> app_info_service() { return std::make_unique<AppInfoService>(); }

}  // namespace kestrolin::webview
