#include "webview/services/file_service.h"

#include <chrono>
#include <memory>

#include <glib.h>

#include "config/file_scope.h"
#include "webview/app.h"
#include "webview/background.h"
#include "webview/drop.h"
#include "webview/services/file_io.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

// How long the program's end waits for the writes in flight: ample for any file that is read.
constexpr std::chrono::seconds kWriteWait{10};

// The write takes no options: an absent header, "{}", or members that are null or false.
Result<void> check_write_options(const std::string* header) {
  if (!header || header->empty()) return {};
  auto options = json::parse(*header, nullptr, false);
  if (options.is_discarded() || !options.is_object()) {
    return fail("the header options is not a JSON object");
  }
  for (const auto& [key, value] : options.items()) {
    if (!value.is_null() && value != false)
      return fail("the write option " + key + " is not supported");
  }
  return {};
}

class FileService : public Service {
 public:
  explicit FileService(FileServiceOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "fs"; }

  Result<void> start(App& app) override {
    const auto& scopes = app.context().grants.globalScopes;
    auto configured = scopes.find("fs");
    scope_ = std::make_shared<config::FileScope>(
        configured == scopes.end() ? config::ServiceScope{} : configured->second,
        config::scope_folders_from_environment());
    for (const std::string& path : options_.admitted_files) scope_->admit_file(path);
    app.set_file_scope(scope_.get());
    return {};
  }

  void window_created(App& app, Window& window) override {
    if (window.drag_drop_enabled()) follow_file_drops(app, window, *scope_);
  }

  bool handle(App&, std::string_view command, Call& call) override {
    if (command == "read_text_file") {
      read(call);
    } else if (command == "write_text_file") {
      write(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  void read(Call& call) {
    auto path = call.take_string("path");
    if (!path) return call.reject(path.error());
    // The scope is judged by the file the path reaches, which takes the file system too.
    run_detached([call = std::move(call), given = path.value(), scope = scope_]() mutable {
      answer_guarded(call, [&] {
        auto target = scope->check(given);
        if (!target) return call.reject(target.error());
        auto content = read_file(target.value());
        if (content) {
          call.resolve_bytes(std::move(content).value());
        } else {
          call.reject("failed to read " + given + ": " + content.error());
        }
      });
    });
  }

  void write(Call& call) {
    std::string prefix = "command " + call.name() + ": ";
    const std::string* header = call.header("path");
    if (!header) return call.reject(prefix + "the header path is missing");
    gchar* decoded = g_uri_unescape_string(header->c_str(), nullptr);
    if (!decoded) return call.reject(prefix + "the header path is not a valid URI component");
    std::string path = decoded;
    g_free(decoded);
    if (auto ok = check_write_options(call.header("options")); !ok) {
      return call.reject(prefix + ok.error());
    }
    if (!call.raw()) {
      return call.reject(prefix +
                         "the file's bytes must be the call's body (application/octet-stream)");
    }
    run_detached([call = std::move(call), given = path, scope = scope_,
                  token = writes_->enter()]() mutable {
      answer_guarded(call, [&] {
        auto target = scope->check(given);
        if (!target) return call.reject(target.error());
        auto written = write_file(target.value(), call.body());
        if (written) {
          call.resolve(nullptr);
        } else {
          call.reject("failed to write " + given + ": " + written.error());
        }
      });
    });
  }

  // A save chosen just before the end lands whole; one that cannot finish in time leaves its
  // file as it was and no temporary behind.
  void exiting(App&) override {
    writes_->wait_idle(kWriteWait);
    abandon_writes();
  }

  FileServiceOptions options_;
  // Shared with the work in flight, which may outlive the service.
  std::shared_ptr<config::FileScope> scope_;
  // Never destroyed: a write that outlives the wait still holds its token.
  InFlight* writes_ = new InFlight;
};

}  // namespace

std::unique_ptr<Service> file_service(FileServiceOptions options) {
  return std::make_unique<FileService>(std::move(options));
}

}  // namespace kestrolin::webview
