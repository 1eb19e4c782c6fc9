// page_packer <page folder> <out.cpp> <out.bin> <function> <symbol>
// Packs every file of the page's build output into the page-file table of the program.

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "packer/page_pack.h"

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <page folder> <out.cpp> <out.bin> <function> <symbol>\n",
                 argv[0]);
    return 2;
  }
  try {
    auto files = kestrolin::packer::pack_folder(argv[1]);
    if (files.empty()) throw std::runtime_error(std::string("no page files in ") + argv[1]);
    write_file(argv[3], kestrolin::packer::blob(files));
    write_file(argv[2], kestrolin::packer::generated_source(files, argv[3], argv[4], argv[5]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page packer: %s\n", e.what());
    return 1;
  }
  return 0;
}
