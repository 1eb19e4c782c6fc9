/*
 * Tests the packer helpers that turn page files into Brotli streams and script hashes. Streams are
 * checked by decoding them with the Brotli library into a buffer of the expected size, and by
 * comparing them with stored_stream, the form that carries bytes uncompressed. Other tests pin the
 * hash text and the error for a missing build folder.
 */
#include "packer/page_pack.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <random>

namespace kestrolin::packer {
namespace {

// The extra byte lets output one byte longer than expected fit and then fail the comparison, and
// gives a zero capacity a non-empty buffer; longer output makes decompression fail and yields
// nothing.
std::optional<std::string> decode(const std::string& stream, std::size_t capacity) {
  std::string out(capacity + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t size) {
  // Seeded by the size, so each size always yields the same bytes.
  std::mt19937 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(PagePack, StoredStreamsCarryTheBytesAsTheyAre) {
  // Sizes around 65536 exercise the chunk boundary assumed by the size bound below.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    std::string bytes = random_bytes(size);
    std::string stream = stored_stream(bytes);
    // The low four bits 0x0b give the 22-bit window: a set bit, then 22 - 17 = 5 in three bits, so
    // 5 × 2 + 1 = 11.
    EXPECT_EQ(static_cast<unsigned char>(stream[0]) & 0x0f, 0x0b) << size;
    // Allows three bytes per started 65536-byte chunk plus one more: for 65537 bytes the limit is
    // 65537 + 3 × 2 + 1 = 65544.
    EXPECT_LE(stream.size(), size + 3 * (size / 65536 + 1) + 1) << size;
    EXPECT_EQ(decode(stream, size), bytes) << size;
  }
}

TEST(PagePack, TextIsCompressedAndNothingGrowsBeyondTheStoredForm) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "<div class=\"row\">line " + std::to_string(i) + "</div>\n";
  const std::string noise = random_bytes(5000);
  struct Case {
    const char* path;
    std::string bytes;
    bool compressed;
  };
  // Compression is chosen by result rather than by extension, except for pictures. The "/data.bin"
  // text is compressed and the random "/noise.js" is not. ".png" is never compressed in either
  // letter case, and an empty file gets the stored form.
  const Case cases[] = {
      {"/index.html", text, true},   {"/data.bin", text, true}, {"/noise.js", noise, false},
      {"/picture.png", text, false},  // pictures are never recompressed
      {"/PICTURE.PNG", text, false}, {"/empty.css", "", false},
  };
  for (const auto& c : cases) {
    std::string stream = page_file_stream(c.path, c.bytes);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]) & 0x0f, 0x0b) << c.path;
    EXPECT_EQ(decode(stream, c.bytes.size()), c.bytes) << c.path;
    if (c.compressed) {
      // The 500 repetitive rows must shrink below a quarter of their size.
      EXPECT_LT(stream.size(), c.bytes.size() / 4) << c.path;
    } else {
      EXPECT_EQ(stream, stored_stream(c.bytes)) << c.path;
    }
  }
}

TEST(PagePack, SourceHashesAreBase64OfSha256) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {"export const env={}", "'sha256-PFiLdc3lIpkAIqcK3hezpttwaPaFrEy4sxoQT34lhwY='"},
  };
  for (auto [bytes, hash] : cases) {
    EXPECT_EQ(sha256_source_hash(bytes), hash);
    // "'sha256-" (8 characters) + 44 base64 characters for 32 bytes + "'" (1) = 53.
    EXPECT_EQ(std::string(hash).size(), 53u);
  }
}

TEST(PagePack, MissingFolderIsReported) {
  // An exception of any other type would escape and fail the test as an error.
  try {
    pack_folder("/nonexistent/kestrolin/build");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "page build output folder not found: /nonexistent/kestrolin/build");
  }
}

}  // namespace
}  // namespace kestrolin::packer
