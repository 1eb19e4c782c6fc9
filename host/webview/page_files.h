#pragma once
// Answers a request for a page file by its URL path, from the embedded page-file table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::webview {

using FileBytes = std::vector<std::uint8_t>;
using GetFile = std::function<std::optional<FileBytes>(std::string_view path)>;

struct PageFile {
  std::string path;  // the table key that answered
  std::string content_type;
  FileBytes bytes;
};

// `path` is the request's path below the root, without the leading "/" (percent-decoded). One
// trailing "/" is dropped and "" stands for "index.html"; then "/" + path, "/" + path +
// ".html", "/" + path + "/index.html" and "/index.html" are tried in turn.
std::optional<PageFile> serve_page_file(std::string_view path, const GetFile& get_file);

// By extension: .html, .js, .css, .json, .png, .svg; anything else application/octet-stream.
std::string_view content_type_for(std::string_view path);

}  // namespace kestrolin::webview
