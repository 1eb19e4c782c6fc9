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

}  // namespace
}  // namespace kestrolin::webview
