/*
 * Serves page files from a table of brotli streams sorted by path. getFile binary-searches for the
 * exact path and decompresses that entry anew into a fresh buffer. hashesForPage combines the
 * global script hashes with any per-page ones. Assets holds only the table, so its calls change no
 * shared state.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kestrolin::config {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream decoded, or none on any error, a truncated stream or bytes after its end.
std::optional<std::vector<std::uint8_t>> decode(const AssetEntry& entry) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Starts at the recorded file size, or at 1 byte for an empty file, and doubles whenever the
  // decoder needs more output. A wrong size hint therefore costs only extra resizes.
  std::vector<std::uint8_t> out(std::max<std::size_t>(entry.size, 1));
  const std::uint8_t* next_in = entry.data;
  std::size_t avail_in = entry.storedSize;
  std::size_t written = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                               &avail_out, &next_out, nullptr);
    // The write position is recomputed as an offset because a resize may move the buffer.
    written = static_cast<std::size_t>(next_out - out.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    out.resize(out.size() * 2);
  }
  // Input left after the end of the stream counts as a failed decode.
  if (avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

Assets::Assets(AssetTable table) : table_(std::move(table)) {}

std::optional<std::vector<std::uint8_t>> Assets::getFile(std::string_view path) const {
  auto files = table_.files;
  // lower_bound relies on files being sorted by path, and string_view's operator< compares bytes
  // the same way.
  auto it = std::lower_bound(
      files.begin(), files.end(), path,
      [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == files.end() || it->path != path) return std::nullopt;
  return decode(*it);
}

std::vector<SourceHash> Assets::hashesForPage(std::string_view path) const {
  std::vector<SourceHash> hashes(table_.scriptHashes.begin(), table_.scriptHashes.end());
  if (auto it = table_.pageScriptHashes.find(path); it != table_.pageScriptHashes.end()) {
    hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  }
  return hashes;
}

}  // namespace kestrolin::config
