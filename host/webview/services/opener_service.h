#pragma once
// plugin:opener|open_url: opens an address in the system's default handler, within the URL
// scope; its page script sends link clicks that would open a new browsing context there.

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "webview/service.h"

namespace kestrolin::webview {

std::unique_ptr<Service> opener_service();

// Starts the system's default handler for `uri`; `done` (may be null) gets the outcome on the
// main thread.
void launch_default_handler(std::string uri, std::function<void(Result<void>)> done);

}  // namespace kestrolin::webview
