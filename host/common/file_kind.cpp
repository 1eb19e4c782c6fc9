/*
 * Turns a stat mode into a phrase that ends an error sentence; regular files, like anything else
 * not listed, give "of another kind".
 */
#include "common/file_kind.h"

#include <sys/stat.h>

namespace kestrolin {

const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of another kind";
}

}  // namespace kestrolin
