/*
 * Tests two things. serve_page_file looks up page files through a GetFile callback, here backed by
 * an in-memory table, and content_type_for maps a file path to a MIME type.
 */
#include "webview/page_files.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrolin::webview {
namespace {

TEST(PageFilesTest, LookupOrder) {
  // "/settings" has no extension, so an exact match has to be tried before the ".html" and folder
  // forms.
  const std::map<std::string, std::string, std::less<>> table = {
      {"/index.html", "shell"}, {"/about.html", "about"},      {"/docs/index.html", "docs"},
      {"/app.js", "js"},        {"/settings", "settings-raw"}, {"/_app/version.json", "v"},
  };
  std::vector<std::string> asked;
  // Records each path asked for, so the order of the probes can be checked below.
  GetFile get = [&](std::string_view p) -> std::optional<FileBytes> {
    asked.emplace_back(p);
    auto it = table.find(p);
    if (it == table.end()) return std::nullopt;
    return FileBytes(it->second.begin(), it->second.end());
  };
  struct Case {
    const char* path;
    const char* key;
  };
  // An empty path or "index.html" gives the shell page. A bare name finds "name.html" or
  // "name/index.html", with or without a trailing slash. Anything not found, however deep, falls
  // back to "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"about", "/about.html"},
      {"about/", "/about.html"},
      {"docs", "/docs/index.html"},
      {"docs/", "/docs/index.html"},
      {"app.js", "/app.js"},
      {"settings", "/settings"},
      {"missing", "/index.html"},
      {"deep/route/x", "/index.html"},
      {"_app/version.json", "/_app/version.json"},
  };
  for (const Case& c : cases) {
    auto file = serve_page_file(c.path, get);
    ASSERT_TRUE(file) << c.path;
    EXPECT_EQ(file->path, c.key) << c.path;
  }
  // For "x/", the trailing slash is dropped, then "/x", "/x.html" and "/x/index.html" are tried
  // before the shell fallback.
  asked.clear();
  ASSERT_TRUE(serve_page_file("x/", get));
  EXPECT_EQ(asked, (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));

  // With no files at all, even the fallback misses, so nothing is served.
  GetFile empty = [](std::string_view) -> std::optional<FileBytes> { return std::nullopt; };
  EXPECT_FALSE(serve_page_file("index.html", empty));
}

TEST(PageFilesTest, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type follows the extension exactly as written. ".ico", ".map", no extension and an
  // upper-case ".HTML" all give application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/start.BQ1x.js", "text/javascript"},
      {"/_app/immutable/assets/0.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/art/icon.png", "image/png"},
      {"/art/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "application/octet-stream"},
      {"/a.js.map", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"/INDEX.HTML", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kestrolin::webview
