// The file service's reads, through the App's dispatch without an event loop: each answer is
// given to the test, which holds it as long as the page would take to receive it.

#include "webview/services/file_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "config/app_context.h"
#include "webview/call.h"
#include "webview/app.h"

namespace kestrolin::webview {
namespace {

namespace fs = std::filesystem;

// Answers as they come, from whichever thread gives them.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Reply>> got;  // by the name of the file read

  ReplyFn to(std::string name) {
    return [this, name](Reply r) {
      std::lock_guard lock(mutex);
      got.emplace_back(name, std::move(r));
      changed.notify_all();
    };
  }
  // Whether `count` have come within `limit`.
  bool wait(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return got.size() >= count; });
  }
};

class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrolin-files-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, size_t size) {
    const fs::path path = root_ / name;
    std::ofstream(path) << std::string(size, 'x');
    return path.string();
  }

  fs::path root_;
};

// With room for 100 bytes, two reads of 60 cannot be held at once: the second waits until the
// first answer has been handed over.
TEST_F(FileServiceTest, ReadsWaitWhileOthersHoldTheirBytes) {
  FileServiceOptions options;
  options.reads_in_flight_bytes = 100;
  for (const char* name : {"a", "b"}) options.admitted_files.push_back(file(name, 60));
  std::vector<std::unique_ptr<Service>> services;
  services.push_back(file_service(options));
  App app(config::create_app_context(config::embedded_asset_table()), std::move(services));
  for (const auto& service : app.services()) ASSERT_TRUE(service->start(app));

  Answers answers;
  auto read = [&](const std::string& name) {
    app.dispatch(Call("plugin:fs|read_text_file", "application/json",
                      R"({"path":")" + (root_ / name).string() + R"("})", {},
                      {"main", "main", true}, answers.to(name)));
  };
  read("a");
  ASSERT_TRUE(answers.wait(1, std::chrono::minutes(1)));
  read("b");
  // While the first answer is held, the second does not come.
  EXPECT_FALSE(answers.wait(2, std::chrono::milliseconds(500)));
  {
    std::lock_guard lock(answers.mutex);
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].first, "a");
    EXPECT_EQ(answers.got[0].second.status, 200);
    EXPECT_EQ(answers.got[0].second.body.size(), 60u);
    answers.got[0].second = Reply{};  // handed over
  }
  ASSERT_TRUE(answers.wait(2, std::chrono::minutes(1)));
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.got[1].first, "b");
  EXPECT_EQ(answers.got[1].second.status, 200);
  EXPECT_EQ(answers.got[1].second.body.size(), 60u);
}

// An announced write may send its bytes ahead in pieces: the file gets them in order with the
// write's own body, and the answer names what it now holds. Pieces go with their announcement:
// one withdrawn takes them along, and a piece names an announcement on its way or is refused.
TEST_F(FileServiceTest, AnnouncedWritesTakeTheirPiecesAlong) {
  const std::string target = file("saved.txt", 3);
  FileServiceOptions options;
  options.admitted_files.push_back(target);
  std::vector<std::unique_ptr<Service>> services;
  services.push_back(file_service(options));
  App app(config::create_app_context(config::embedded_asset_table()), std::move(services));
  for (const auto& service : app.services()) ASSERT_TRUE(service->start(app));

  Answers answers;
  size_t calls = 0;
  auto call = [&](const std::string& name, const std::string& type, std::string body,
                  Headers headers) -> Reply {
    app.dispatch(Call("plugin:fs|" + name, type, std::move(body), std::move(headers),
                      {"main", "main", true}, answers.to(name)));
    EXPECT_TRUE(answers.wait(++calls, std::chrono::minutes(1))) << name;
    std::lock_guard lock(answers.mutex);
    return answers.got.back().second;
  };
  auto announce = [&] {
    Reply id = call("announce_write", "application/json", R"({"path":")" + target + R"("})", {});
    EXPECT_EQ(id.status, 200);
    return id.body;
  };
  auto piece = [&](const std::string& id, std::string bytes) {
    return call("write_piece", "application/octet-stream", std::move(bytes), {{"announced", id}});
  };
  auto write = [&](const std::string& id, std::string bytes) {
    return call("write_text_file", "application/octet-stream", std::move(bytes),
                {{"path", target}, {"announced", id}});
  };
  auto held = [&] {
    std::ifstream in(target);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  const std::string id = announce();
  EXPECT_EQ(piece(id, "one ").status, 200);
  EXPECT_EQ(piece(id, "two ").status, 200);
  Reply written = write(id, "three");
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(held(), "one two three");
  auto answer = json::parse(written.body);
  EXPECT_EQ(answer["size"], 13);
  // sha256("one two three")
  EXPECT_EQ(answer["sha256"], "6899ee404683a14e8c2a03149860df25d67d34d9cd4dae7350cbe91e4b3976be");

  const std::string dropped = announce();
  EXPECT_EQ(piece(dropped, "lost ").status, 200);
  EXPECT_EQ(call("withdraw_write", "application/json", R"({"id":)" + dropped + "}", {}).status,
            200);
  EXPECT_NE(piece(dropped, "late").status, 200);
  EXPECT_EQ(write(dropped, "alone").status, 200);
  EXPECT_EQ(held(), "alone");

  // Pieces sent together may come in another order: each goes at its offset.
  auto piece_at = [&](const std::string& announced, std::string bytes, const std::string& at) {
    return call("write_piece", "application/octet-stream", std::move(bytes),
                {{"announced", announced}, {"at", at}});
  };
  const std::string reordered = announce();
  EXPECT_EQ(piece_at(reordered, "two ", "4").status, 200);
  EXPECT_EQ(piece_at(reordered, "one ", "0").status, 200);
  EXPECT_EQ(write(reordered, "three").status, 200);
  EXPECT_EQ(held(), "one two three");

  // Pieces that leave a gap or overlap write nothing.
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"0", "5"}, {"0", "3"}, {"4", "8"}}) {
    const std::string broken = announce();
    EXPECT_EQ(piece_at(broken, "one ", first).status, 200);
    EXPECT_EQ(piece_at(broken, "two ", second).status, 200);
    Reply refused = write(broken, "four");
    EXPECT_EQ(refused.status, 400) << first << " " << second;
    EXPECT_EQ(json::parse(refused.body),
              "command plugin:fs|write_text_file: the pieces sent ahead of the write leave a gap "
              "or overlap");
    EXPECT_EQ(held(), "one two three");
  }
  EXPECT_EQ(json::parse(piece_at(announce(), "x", "ten").body),
            "command plugin:fs|write_piece: the header at is not a byte offset");

  Reply unknown = piece("999", "x");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(json::parse(unknown.body),
            "command plugin:fs|write_piece: the header announced names no write on its way");
}

}  // namespace
}  // namespace kestrolin::webview
