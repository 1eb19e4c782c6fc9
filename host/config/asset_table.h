#pragma once
// The page files, made at build time from the page's build output and linked into the
// program: one brotli stream per file, keyed by its exact path ("/index.html").

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrolin::config {

struct AssetEntry {
  std::string_view path;     // "/" + the path below the build output folder
  const std::uint8_t* data;  // one complete brotli stream (window 2^22)
  std::size_t storedSize;    // bytes of the stream
  std::size_t size;          // bytes of the file; a capacity hint for decoding
};

// A content-security-policy source expression: "'sha256-" + Base64(SHA-256) + "'".
struct SourceHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;  // 53 characters
};

struct AssetTable {
  std::span<const AssetEntry> files;         // sorted by path, byte order
  std::span<const SourceHash> scriptHashes;  // one per file whose path ends in ".js"
  std::map<std::string, std::vector<SourceHash>, std::less<>> pageScriptHashes;  // empty
};

// The table over the program's linked page data. Cheap: no decoding, no copying.
AssetTable embedded_asset_table();

// The asset interface the shell serves page files through. Read-only; safe from any thread.
class Assets {
 public:
  explicit Assets(AssetTable table);

  // The file's exact content in a new buffer, or none when the path (compared byte for byte)
  // is not in the table or its stream does not decode. Decodes anew on every call.
  std::optional<std::vector<std::uint8_t>> getFile(std::string_view path) const;

  // scriptHashes plus the page's own entries of pageScriptHashes.
  std::vector<SourceHash> hashesForPage(std::string_view path) const;

  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
};

}  // namespace kestrolin::config
