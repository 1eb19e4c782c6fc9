#pragma once
// Whole-file reads and writes for the page's file commands. Errors are the OS's text,
// "<strerror> (os error N)".

#include <cstddef>
#include <string>

#include "common/result.h"

namespace kestrolin::webview {

// The largest file a read takes: far beyond any text a person compares.
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;

// A regular file's whole content; anything else (a named pipe, a device, a socket, also through
// a link) is refused without waiting, and so is a file larger than kMaxReadBytes.
Result<std::string> read_file(const std::string& path);

// Replaces the file's content. An existing regular file is replaced through a temporary file in
// its folder, so a failed write leaves it as it was; the temporary takes the file's mode and
// owner. A symbolic link keeps pointing at its target, which gets the bytes. A file with more
// than one hard link, or one whose folder takes no temporary, is written in place. A path that
// leads to something other than a regular file is refused without waiting.
Result<void> write_file(const std::string& path, const std::string& bytes);

// As the program ends: removes the temporaries of the writes still in flight (those writes then
// fail and leave their files as they were) and makes every later write fail.
void abandon_writes();

// Removes the temporaries of the writes in flight and nothing else: safe in a signal handler
// (it reads a fixed table and calls unlink only). Those writes' files stay as they were.
void remove_temporaries_now();

}  // namespace kestrolin::webview
