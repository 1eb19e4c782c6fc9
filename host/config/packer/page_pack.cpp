#include "packer/page_pack.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrolin::packer {

namespace {

constexpr int kWindowBits = 22;
constexpr std::size_t kStoredBlock = 1 << 16;  // MLEN fits four nibbles

// Brotli streams are written least significant bit first.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if ((value >> i) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void bytes(std::string_view data) {
    align();
    out_.append(data);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;  // bits used in the last byte; 0 when a new byte is due
};

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool already_compressed(std::string_view path) {
  static constexpr std::string_view kTypes[] = {"png",  "jpg",   "jpeg", "gif", "webp", "avif",
                                                "woff", "woff2", "ico",  "gz",  "br"};
  std::string ext(extension(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kTypes), std::end(kTypes), ext) != std::end(kTypes);
}

bool is_text(std::string_view path) {
  static constexpr std::string_view kTypes[] = {"html", "js", "css", "json", "svg", "txt", "map"};
  return std::find(std::begin(kTypes), std::end(kTypes), extension(path)) != std::end(kTypes);
}

std::string compressed_stream(std::string_view bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool decodes_to(std::string_view stream, std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  std::size_t size = out.size();
  auto result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == bytes.size() && out == bytes;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

// A C++ string literal holding exactly these bytes.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      std::array<char, 5> octal{};
      std::snprintf(octal.data(), octal.size(), "\\%03o", c);
      out += octal.data();
    }
  }
  return out + "\"";
}

// An assembler string holding these bytes.
std::string asm_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string stored_stream(std::string_view bytes) {
  BitWriter writer;
  writer.put(1, 1);  // WBITS = 17 + 5
  writer.put(kWindowBits - 17, 3);
  while (!bytes.empty()) {
    auto block = bytes.substr(0, kStoredBlock);
    bytes.remove_prefix(block.size());
    writer.put(0, 1);  // ISLAST
    writer.put(0, 2);  // MNIBBLES = 4
    writer.put(static_cast<std::uint32_t>(block.size() - 1), 16);
    writer.put(1, 1);  // ISUNCOMPRESSED
    writer.bytes(block);
  }
  writer.put(1, 1);  // ISLAST
  writer.put(1, 1);  // ISLASTEMPTY
  return writer.take();
}

std::string page_file_stream(std::string_view path, std::string_view bytes) {
  std::string stored = stored_stream(bytes);
  std::string stream = stored;
  if (!already_compressed(path)) {
    std::string compressed = compressed_stream(bytes, is_text(path));
    if (compressed.size() < stored.size()) stream = std::move(compressed);
  }
  if (!decodes_to(stream, bytes)) {
    throw std::runtime_error("the stream of " + std::string(path) + " does not decode");
  }
  return stream;
}

std::string sha256_source_hash(std::string_view bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest.data(), length);
  std::string hash = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return hash;
}

std::vector<PackedFile> pack_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw std::runtime_error("page build output folder not found: " + folder.string());
  }
  std::vector<PackedFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    PackedFile file;
    file.key = "/";
    file.key += it->path().lexically_relative(folder).generic_string();
    std::string bytes = read_file(it->path());
    file.size = bytes.size();
    file.stream = page_file_stream(file.key, bytes);
    if (file.key.ends_with(".js")) file.hash = sha256_source_hash(bytes);
    files.push_back(std::move(file));
  }
  if (error) throw std::runtime_error("cannot list " + folder.string() + ": " + error.message());
  std::sort(files.begin(), files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
  return files;
}

std::string blob(const std::vector<PackedFile>& files) {
  std::string out;
  for (const auto& file : files) out += file.stream;
  return out;
}

std::string generated_source(const std::vector<PackedFile>& files, const std::string& blob_path,
                             const std::string& function, const std::string& symbol) {
  const std::string data = "kestrolin_page_data_" + symbol;
  std::string assembly = ".pushsection .rodata." + data + ",\"a\",@progbits\n" + ".globl " + data +
                         "\n.hidden " + data + "\n.type " + data + ", @object\n" + data +
                         ":\n.incbin " + asm_string(blob_path) + "\n" + ".byte 0\n.size " + data +
                         ", . - " + data + "\n.popsection\n";

  std::string out =
      "// Generated by the page packer; do not edit.\n"
      "#include <cstdint>\n\n"
      "#include \"config/asset_table.h\"\n\n"
      "__asm__(" +
      cpp_literal(assembly) +
      ");\n\n"
      "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " +
      data +
      "[];\n\nnamespace {\n\nusing kestrolin::config::AssetEntry;\n"
      "using kestrolin::config::SourceHash;\n\n";

  std::size_t offset = 0;
  bool any_hash = false;
  if (!files.empty()) {
    out += "const AssetEntry kFiles[] = {\n";
    for (const auto& file : files) {
      out += "    {" + cpp_literal(file.key) + ", " + data + " + " + std::to_string(offset) + ", " +
             std::to_string(file.stream.size()) + ", " + std::to_string(file.size) + "},\n";
      offset += file.stream.size();
      any_hash = any_hash || !file.hash.empty();
    }
    out += "};\n\n";
  }
  if (any_hash) {
    out += "const SourceHash kScriptHashes[] = {\n";
    for (const auto& file : files) {
      if (!file.hash.empty()) {
        out += "    {SourceHash::Kind::Script, " + cpp_literal(file.hash) + "},\n";
      }
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "kestrolin::config::AssetTable " + function + "() {\n";
  out += "  return {" + std::string(files.empty() ? "{}" : "kFiles") + ", " +
         (any_hash ? "kScriptHashes" : "{}") + ", {}};\n}\n";
  return out;
}

}  // namespace kestrolin::packer
