/*
 * Resolves a request path against the embedded file table through the given lookup, trying fixed
 * candidates in order, and labels the first hit by that candidate's extension.
 */
#include "webview/page_files.h"

#include <array>
#include <utility>

namespace kestrolin::webview {

std::optional<PageFile> serve_page_file(std::string_view path, const GetFile& get_file) {
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) p = "index.html";
  // E.g. "docs/" tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html", which
  // answers any path nothing else matches.
  const std::array<std::string, 4> candidates = {"/" + p, "/" + p + ".html",
                                                 "/" + p + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = get_file(candidate)) {
      return PageFile{candidate, std::string(content_type_for(candidate)), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
  };
  // With no "/" rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kestrolin::webview
