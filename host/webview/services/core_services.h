#pragma once
// The services every application has: events ("event"), the application's own information
// ("app") and the window commands the page script uses ("window").

#include <memory>
#include <vector>

#include "webview/service.h"

namespace kestrolin::webview {

std::unique_ptr<Service> event_service();
std::unique_ptr<Service> app_info_service();
std::unique_ptr<Service> window_service();

inline std::vector<std::unique_ptr<Service>> core_services() {
  std::vector<std::unique_ptr<Service>> out;
  out.push_back(event_service());
  out.push_back(app_info_service());
  out.push_back(window_service());
  return out;
}

}  // namespace kestrolin::webview
