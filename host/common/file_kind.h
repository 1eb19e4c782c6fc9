#pragma once
// What a path leads to, for errors that refuse anything but a regular file.

#include <sys/types.h>

namespace kestrolin {

// "a named pipe", "a character device", "a block device", "a socket", "a folder", "a symbolic
// link", or "of another kind", for a file's st_mode.
const char* file_kind(mode_t mode);

}  // namespace kestrolin
