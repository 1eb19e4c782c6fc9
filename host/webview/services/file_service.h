#pragma once
// plugin:fs|read_text_file and plugin:fs|write_text_file within the file scope: the configured
// folders plus the paths admitted while the program runs (dialog choices, dropped files and
// the files given at start-up). The file work runs on worker threads.

#include <memory>
#include <string>
#include <vector>

#include "webview/service.h"

namespace kestrolin::webview {

struct FileServiceOptions {
  std::vector<std::string> admitted_files;  // admitted when the service starts
};

std::unique_ptr<Service> file_service(FileServiceOptions options = {});

}  // namespace kestrolin::webview
