#pragma once
// The window-geometry service: restores each window's size, position and maximised state when
// it is created, follows its moves and resizes, and writes the records to the state file in
// the application's folder under the roaming application-data folder at exit. Also answers
// plugin:window-state|restore_state.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webview/service.h"
#include "webview/window_geometry.h"

namespace kestrolin::webview {

struct WindowStateOptions {
  std::uint32_t flags = 63;               // the parts of the geometry kept
  std::vector<std::string> denylist;      // windows not followed at all
  std::vector<std::string> skip_restore;  // windows not restored when created
  std::string file_name = std::string(kStateFileName);
};

std::unique_ptr<Service> window_state_service(WindowStateOptions options = {});

}  // namespace kestrolin::webview
