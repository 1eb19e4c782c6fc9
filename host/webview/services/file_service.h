#pragma once
// plugin:fs|read_text_file and plugin:fs|write_text_file within the file scope: the configured
// folders plus the paths admitted while the program runs (dialog choices, dropped files and
// the files given at start-up). The file work runs on worker threads.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "webview/service.h"

namespace kestrolin::webview {

// The file bytes that the reads may hold at once, from the read until the page has them all: a
// read that would hold more beside the others waits for its turn (one alone always goes). With
// the compressed copy of an answer, the host holds about 1 GB at most.
inline constexpr size_t kReadsInFlightBytes = size_t{256} << 20;

struct FileServiceOptions {
  std::vector<std::string> admitted_files;  // admitted when the service starts
  size_t reads_in_flight_bytes = kReadsInFlightBytes;
};

std::unique_ptr<Service> file_service(FileServiceOptions options = {});

}  // namespace kestrolin::webview
