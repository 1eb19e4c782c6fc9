/*
 * Checks the packed asset table against the folders it was made from, and the Assets lookup built
 * over it. Helpers walk a folder into a sorted map of slash-prefixed keys. The table must then
 * list the same keys in the same order, decode each entry to the original bytes and carry one
 * script hash per ".js" file for "/index.html". Further tests cover exact key matching, fresh
 * buffers per lookup, the stream header and stored pictures, rejection of damaged streams, a wrong
 * size hint, and how page-specific hashes join the shared ones.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "packer/page_pack.h"
#include "test_support.h"

// Global-scope declaration shared with the context tests; its entries are compared here with
// KESTROLIN_FIXTURE_DIR.
kestrolin::config::AssetTable fixture_asset_table();

namespace kestrolin::config {
namespace {

using testing::as_string;
using testing::read_bytes;

// Every file below a folder, by its table key.
std::map<std::string, std::string> files_below(const std::string& folder) {
  // std::map orders its string keys byte by byte, which is the order the table's own file list
  // must follow.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders and other non-regular entries get no key, so a table entry for a folder would show
    // up as an extra key.
    if (!entry.is_regular_file()) continue;
    std::string key = "/";
    // generic_string joins parts with "/", so a file at "sub dir/x.json" gets the key "/sub
    // dir/x.json".
    key += entry.path().lexically_relative(folder).generic_string();
    files[key] = read_bytes(entry.path().string());
  }
  return files;
}

// The table holds exactly the folder's files, each decoding to its bytes, and one correct hash
// record per ".js" file.
void expect_table_matches_folder(const Assets& assets, const std::string& folder) {
  auto files = files_below(folder);
  // An empty or missing folder would let every comparison below pass with nothing compared, so it
  // stops the test.
  ASSERT_FALSE(files.empty());
  std::vector<std::string> keys;
  for (const auto& entry : assets.table().files) keys.emplace_back(entry.path);
  std::vector<std::string> expected_keys;
  for (const auto& [key, bytes] : files) expected_keys.push_back(key);
  EXPECT_EQ(keys, expected_keys);  // both in byte order

  // A multiset, so two .js files with identical bytes must still yield two hash records.
  std::multiset<std::string> expected_hashes;
  for (const auto& [key, bytes] : files) {
    auto got = assets.getFile(key);
    ASSERT_TRUE(got.has_value()) << key;
    // EXPECT_TRUE rather than EXPECT_EQ keeps whole file contents out of the failure message; only
    // the two sizes are printed.
    EXPECT_TRUE(as_string(*got) == bytes) << key << ": " << got->size() << " vs " << bytes.size();
    if (key.ends_with(".js")) expected_hashes.insert(packer::sha256_source_hash(bytes));
  }
  std::multiset<std::string> hashes;
  for (const auto& hash : assets.hashesForPage("/index.html")) {
    EXPECT_EQ(hash.kind, SourceHash::Kind::Script);
    // Each record is "'sha256-" plus 44 base64 characters plus a closing quote: 8 + 44 + 1 = 53.
    EXPECT_EQ(hash.text.size(), 53u);
    hashes.emplace(hash.text);
  }
  EXPECT_EQ(hashes, expected_hashes);
}

TEST(AssetTable, FixtureRoundTripsByteForByte) {
  Assets assets(fixture_asset_table());
  expect_table_matches_folder(assets, KESTROLIN_FIXTURE_DIR);
  auto env = assets.getFile("/_app/env.js");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(as_string(*env), "export const env={}");
  auto empty = assets.getFile("/empty.txt");
  ASSERT_TRUE(empty.has_value());
  // A zero-byte file is present and decodes to an empty buffer, not to "no such file".
  EXPECT_TRUE(empty->empty());
  // Keys keep spaces, "+" and "?" exactly as they are; no URL decoding is applied.
  EXPECT_TRUE(assets.getFile("/sub dir/a+b ?.json").has_value());
  // A name with non-ASCII UTF-8 bytes is looked up by those same bytes.
  EXPECT_TRUE(assets.getFile("/_app/na\xc3\xafve.css").has_value());
}

TEST(AssetTable, BuiltPageRoundTripsByteForByte) {
  // embedded_asset_table is the table built into the program, and it is checked against the page
  // build folder rather than the fixture.
  Assets assets(embedded_asset_table());
  expect_table_matches_folder(assets, KESTROLIN_PAGE_DIR);
  EXPECT_TRUE(assets.getFile("/index.html").has_value());
}

TEST(AssetTable, KeysAreExact) {
  Assets assets(fixture_asset_table());
  // Lookup does no case folding and adds no leading slash. It trims no trailing slash or newline
  // and collapses no doubled slash. Folders count as absent, and "/" gets no index page.
  for (const char* path :
       {"/Index.html", "index.html", "/index.html/", "/index.htm", "/index.html\n", "//index.html",
        "/", "", "/_app", "/_app/", "/about", "/sub dir"}) {
    EXPECT_FALSE(assets.getFile(path).has_value()) << path;
  }
  // The view is 12 bytes long, so the NUL is part of the key and the lookup must not stop at it.
  EXPECT_FALSE(assets.getFile(std::string_view("/index.html\0", 12)).has_value());
}

TEST(AssetTable, EachCallGivesASeparateBuffer) {
  Assets assets(fixture_asset_table());
  auto first = assets.getFile("/index.html");
  auto second = assets.getFile("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Different data pointers show that each call decodes into its own buffer, so a caller may
  // change one result without touching another.
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, StreamsUseTheFourMebibyteWindowAndPicturesStayStored) {
  for (const auto& entry : fixture_asset_table().files) {
    // Even the empty file has a nonzero stored size, since its stream still needs a header.
    ASSERT_GT(entry.storedSize, 0u);
    // WBITS: a set bit, then 22 - 17 in three bits.
    EXPECT_EQ(entry.data[0] & 0x0f, 0x0b) << entry.path;
    // Pictures must equal packer::stored_stream of the file on disk, so they are kept
    // uncompressed; entry.path starts with "/" and joins the folder directly.
    if (entry.path.ends_with(".png")) {
      std::string bytes = read_bytes(std::string(KESTROLIN_FIXTURE_DIR) + std::string(entry.path));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), entry.storedSize),
                packer::stored_stream(bytes));
    }
  }
}

TEST(AssetTable, BrokenStreamsGiveNone) {
  const std::string good = packer::page_file_stream("/a.txt", "hello hello hello hello");
  const std::string truncated = good.substr(0, good.size() - 1);
  const std::string trailing = good + "x";
  const std::string garbage = "\xff\xff\xff\xff";
  // The last field is the size hint: 23 is the decoded length of "hello hello hello hello". The
  // entries point into the local strings, which outlive assets.
  auto entry = [](std::string_view path, const std::string& stream) {
    return AssetEntry{path, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
                      23};
  };
  // The paths are listed in byte order, as in the packed tables.
  const AssetEntry entries[] = {entry("/good", good), entry("/trailing", trailing),
                                entry("/truncated", truncated), entry("/zz", garbage)};
  Assets assets(AssetTable{entries, {}, {}});
  ASSERT_TRUE(assets.getFile("/good").has_value());
  EXPECT_EQ(as_string(*assets.getFile("/good")), "hello hello hello hello");
  // A stray byte after a valid stream, or one byte missing from its end, makes the lookup give
  // nothing rather than padded or partial bytes.
  EXPECT_FALSE(assets.getFile("/trailing").has_value());
  EXPECT_FALSE(assets.getFile("/truncated").has_value());
  EXPECT_FALSE(assets.getFile("/zz").has_value());
}

TEST(AssetTable, DecodingGrowsPastAWrongSizeHint) {
  const std::string text(100000, 'k');
  const std::string stream = packer::page_file_stream("/k.txt", text);
  const AssetEntry entries[] = {
      {"/k.txt", reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(), 1}};
  Assets assets(AssetTable{entries, {}, {}});
  auto got = assets.getFile("/k.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(as_string(*got), text);
}

TEST(AssetTable, PageHashesAddThePagesOwnRecords) {
  const SourceHash scripts[] = {{SourceHash::Kind::Script, "'sha256-a'"}};
  // The second brace is the table-wide hash list; pageScriptHashes adds records for a single page
  // only.
  AssetTable table{{}, scripts, {}};
  table.pageScriptHashes["/index.html"] = {{SourceHash::Kind::Style, "'sha256-b'"}};
  Assets assets(std::move(table));
  // "/index.html" gets the shared script hash plus its own style record, which makes 2.
  // "/splash.html" has no records of its own, so it gets only the shared one.
  EXPECT_EQ(assets.hashesForPage("/index.html").size(), 2u);
  ASSERT_EQ(assets.hashesForPage("/splash.html").size(), 1u);
  EXPECT_EQ(assets.hashesForPage("/splash.html")[0].text, "'sha256-a'");
}

}  // namespace
}  // namespace kestrolin::config
