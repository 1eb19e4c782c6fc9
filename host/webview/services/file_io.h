#pragma once
// Whole-file reads and writes for the page's file commands. Errors are the OS's text,
// "<strerror> (os error N)".

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrolin::webview {

// The largest file a read takes: far beyond any text a person compares.
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;

// A regular file's whole content; anything else (a named pipe, a device, a socket, also through
// a link) is refused without waiting, and so is a file larger than kMaxReadBytes.
Result<std::string> read_file(const std::string& path);

// What read_file would give, handed to `take` a buffer at a time as it is read, never held
// whole; its refusals are read_file's.
Result<void> read_file_in_pieces(const std::string& path,
                                 const std::function<void(const char*, size_t)>& take);

// Replaces the file's content. An existing regular file is replaced through a temporary file in
// its folder, so a failed write leaves it as it was; the temporary takes the file's mode and
// owner. A symbolic link keeps pointing at its target, which gets the bytes. A file with more
// than one hard link, or one whose folder takes no temporary, is written in place. A path that
// leads to something other than a regular file is refused without waiting.
// `ready`, when given, is asked just before the file itself is changed (the temporary is written
// and synced by then); a failure it gives leaves the file as it was and is the write's.
// The bytes are given as pieces written one after another, so that bytes that came in pieces
// are never put together in one string first.
using WriteGate = std::function<Result<void>()>;
using WritePieces = std::span<const std::string_view>;
Result<void> write_file(const std::string& path, WritePieces pieces, const WriteGate& ready = {});
inline Result<void> write_file(const std::string& path, const std::string& bytes,
                               const WriteGate& ready = {}) {
  const std::string_view whole = bytes;
  return write_file(path, WritePieces(&whole, 1), ready);
}

// As the program ends: removes the temporaries of the writes still in flight (those writes then
// fail and leave their files as they were) and makes every later write fail.
void abandon_writes();

// Removes the temporaries of the writes in flight and nothing else: safe in a signal handler
// (it reads a fixed table and calls unlink only). Those writes' files stay as they were.
void remove_temporaries_now();

}  // namespace kestrolin::webview
