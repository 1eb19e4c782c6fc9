#pragma once
// Whole-file reads and writes for the page's file commands. Errors are the OS's text,
// "<strerror> (os error N)".

#include <string>

#include "common/result.h"

namespace kestrolin::webview {

Result<std::string> read_file(const std::string& path);

// Replaces the file's content. An existing regular file is replaced through a temporary file in
// its folder, so a failed write leaves it as it was; the temporary takes the file's mode and
// owner. A symbolic link keeps pointing at its target, which gets the bytes. A file with more
// than one hard link, a file that is not regular, or one whose folder takes no temporary is
// written in place.
Result<void> write_file(const std::string& path, const std::string& bytes);

}  // namespace kestrolin::webview
