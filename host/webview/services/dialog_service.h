#pragma once
// plugin:dialog|open, save and message: the system's file choosers and message dialogs, shown
// without blocking the event loop. A chosen path is admitted to the file scope before the
// answer reaches the page. Its page script turns alert() and confirm() into message dialogs.

#include <memory>

#include "webview/service.h"

namespace kestrolin::webview {

std::unique_ptr<Service> dialog_service();

}  // namespace kestrolin::webview
