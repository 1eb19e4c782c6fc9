#pragma once
// Build-time half of the page-file table: turns a folder of page files into brotli streams and
// the C++ source that links them in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::packer {

// A brotli stream (window 2^22) of uncompressed meta-blocks carrying the bytes as they are.
std::string stored_stream(std::string_view bytes);

// The stream for one file: quality 11 unless the file is a picture or other already compressed
// data (by its name's extension), and never larger than the stored form.
std::string page_file_stream(std::string_view path, std::string_view bytes);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'".
std::string sha256_source_hash(std::string_view bytes);

struct PackedFile {
  std::string key;  // "/" + the path below the folder, "/" separated
  std::string stream;
  std::size_t size = 0;
  std::string hash;  // set for keys ending in ".js"
};

// Every regular file below the folder (links followed), sorted by key in byte order. Throws
// std::runtime_error naming the file or folder that cannot be read.
std::vector<PackedFile> pack_folder(const std::filesystem::path& folder);

// The generated C++ source: the streams linked in from blob_path with an assembler .incbin,
// the entry and hash tables, and `function` (a qualified name) returning the AssetTable.
std::string generated_source(const std::vector<PackedFile>& files, const std::string& blob_path,
                             const std::string& function, const std::string& symbol);

// The blob that generated_source refers to: every stream, one after the other, in key order.
std::string blob(const std::vector<PackedFile>& files);

}  // namespace kestrolin::packer
