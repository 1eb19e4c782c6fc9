#include "webview/services/file_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <glib.h>

#include "common/timeline.h"
#include "config/file_scope.h"
#include "webview/app.h"
#include "webview/background.h"
#include "webview/drop.h"
#include "webview/main_thread.h"
#include "webview/services/file_io.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

// What the file must hold for the write to be made: its size and the SHA-256 of its bytes.
struct Expected {
  std::uint64_t size = 0;
  std::string sha256;  // 64 hex digits, lower case
};

bool is_sha256_text(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

// The write's one option is `expect` {size, sha256}; other members must be null or false. An
// absent header or "{}" takes none.
Result<std::optional<Expected>> write_options(const std::string* header) {
  if (!header || header->empty()) return std::optional<Expected>();
  auto options = json::parse(*header, nullptr, false);
  if (options.is_discarded() || !options.is_object()) {
    return fail("the header options is not a JSON object");
  }
  std::optional<Expected> expected;
  for (const auto& [key, value] : options.items()) {
    if (key == "expect" && !value.is_null()) {
      auto size = value.is_object() ? value.find("size") : value.end();
      auto sha256 = value.is_object() ? value.find("sha256") : value.end();
      if (size == value.end() || !size->is_number_unsigned() || sha256 == value.end() ||
          !sha256->is_string() || !is_sha256_text(sha256->get<std::string>())) {
        return fail("the write option expect must be {size, sha256}: a byte count and 64 "
                    "lower-case hex digits");
      }
      expected = Expected{size->get<std::uint64_t>(), sha256->get<std::string>()};
    } else if (!value.is_null() && value != false) {
      return fail("the write option " + key + " is not supported");
    }
  }
  return expected;
}

// Refuses unless the file holds what the write expects: the page's own check that no other
// program changed the file since the page read or wrote it, made here so that the file's bytes
// need not cross to the page. The texts are the page's to read: "failed to read <path>: " and
// the read's error, or "<path> holds other bytes than the write expects".
Result<void> check_expected(const std::string& target, const std::string& given,
                            const Expected& expected) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::uint64_t size = 0;
  auto read = read_file_in_pieces(target, [&](const char* bytes, size_t n) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes), static_cast<gssize>(n));
    size += n;
  });
  const bool same = read && size == expected.size && expected.sha256 == g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  if (!read) return fail("failed to read " + given + ": " + read.error());
  if (!same) return fail(given + " holds other bytes than the write expects");
  return {};
}

// A header's unsigned decimal number (the announced write's id, a piece's offset); none when
// absent or not a number.
std::optional<std::uint64_t> number_of(const std::string* header) {
  if (!header || header->empty() || header->size() > 19) return std::nullopt;
  if (!std::all_of(header->begin(), header->end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return std::stoull(*header);
}

// Releases a hold of the program's end on the main thread, from the thread of a write.
void release_on_main_thread(App& app, App::Hold hold) {
  struct Release {
    App* app;
    App::Hold hold;
  };
  on_main_thread(
      +[](gpointer data) -> gboolean {
        auto* release = static_cast<Release*>(data);
        release->app->release_end(release->hold);
        return G_SOURCE_REMOVE;
      },
      new Release{&app, hold}, +[](gpointer data) { delete static_cast<Release*>(data); });
}

class FileService : public Service {
 public:
  explicit FileService(FileServiceOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "fs"; }

  Result<void> start(App& app) override {
    const auto& scopes = app.context().grants.globalScopes;
    auto configured = scopes.find("fs");
    scope_ = std::make_shared<config::FileScope>(
        configured == scopes.end() ? config::ServiceScope{} : configured->second,
        config::scope_folders_from_environment());
    for (const std::string& path : options_.admitted_files) scope_->admit_file(path);
    app.set_file_scope(scope_.get());
    return {};
  }

  void window_created(App& app, Window& window) override {
    if (window.drag_drop_enabled()) follow_file_drops(app, window, *scope_);
  }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command == "read_text_file") {
      read(call);
    } else if (command == "write_text_file") {
      write(app, call);
    } else if (command == "write_piece") {
      piece(call);
    } else if (command == "announce_write") {
      announce(app, call);
    } else if (command == "withdraw_write") {
      withdraw(app, call);
    } else {
      return false;
    }
    return true;
  }

 private:
  void read(Call& call) {
    auto path = call.take_path("path");
    if (!path) return call.reject(path.error());
    // The scope is judged by the file the path reaches, which takes the file system too.
    run_detached([call = std::move(call), given = path.value(), scope = scope_,
                  reads = reads_]() mutable {
      answer_guarded(call, [&] {
        auto target = scope->check(given);
        if (!target) return call.reject(target.error());
        // A read holds its file's bytes until the page has them all; one that would hold more
        // than the budget beside the others waits for its turn.
        struct stat st {};
        const bool sized = ::stat(target.value().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        auto lease = reads->take(sized ? std::min<size_t>(st.st_size, kMaxReadBytes) : 0);
        auto content = read_file(target.value());
        if (content) {
          call.resolve_bytes(std::move(content).value(), std::move(lease));
        } else {
          call.reject("failed to read " + given + ": " + content.error());
        }
      });
    });
  }

  // A save is on its way: the page says so as soon as the user asks for it, before it has
  // put the file's bytes together, so that a close of the window in the meantime waits for the
  // write (announced, below) instead of ending the program without it.
  void announce(App& app, Call& call) {
    auto path = call.take_string("path");
    if (!path) return call.reject(path.error());
    const std::uint64_t id = ++last_announcement_;
    announced_.emplace(id, Announced{app.hold_end("the save of " + path.value()), {}});
    call.resolve(id);
  }

  // A piece of an announced write's bytes, the rest of which follows with the write: the
  // engine takes a long body across to the host much more slowly per byte than a few short
  // ones. The header at gives its offset in the write, as the page sends several at once and
  // they may come in another order; without it, the piece follows those taken so far.
  void piece(Call& call) {
    const std::string prefix = "command " + call.name();
    auto id = number_of(call.header("announced"));
    auto it = id ? announced_.find(*id) : announced_.end();
    if (it == announced_.end()) {
      return call.reject(prefix + ": the header announced names no write on its way");
    }
    if (!call.raw()) {
      return call.reject(prefix + ": the piece must be the call's body (application/octet-stream)");
    }
    Announced& held = it->second;
    const std::string* at_header = call.header("at");
    auto at = at_header ? number_of(at_header) : std::optional<std::uint64_t>(held.bytes);
    if (!at) return call.reject(prefix + ": the header at is not a byte offset");
    const std::uint64_t size = call.body().size();
    if (held.bytes + size > kMaxBodyBytes || *at > kMaxBodyBytes - size) {
      held.pieces.clear();
      held.bytes = 0;
      return call.reject(prefix + body_too_large_text());
    }
    held.pieces.push_back({*at, call.take_body()});
    held.bytes += size;
    call.resolve(nullptr);
  }

  // The announced write will not come (the page gave up before writing).
  void withdraw(App& app, Call& call) {
    auto id = call.take_value("id");
    if (!id) return call.reject(id.error());
    if (id.value() && id.value()->is_number_unsigned()) {
      if (auto held = take_announcement(id.value()->get<std::uint64_t>())) {
        app.release_end(held->hold);
      }
    }
    call.resolve(nullptr);
  }

  // The bytes sent ahead of a write, each at its offset in the write, in the order they came;
  // they are put together on the write's thread, never grown in place on the main thread (a
  // string grown piece by piece copied all it held at every doubling: 32 MiB at once).
  struct Piece {
    std::uint64_t at;
    std::string bytes;
  };
  struct Announced {
    App::Hold hold;
    std::vector<Piece> pieces;
    std::uint64_t bytes = 0;  // their sum
  };

  std::optional<Announced> take_announcement(std::uint64_t id) {
    auto it = announced_.find(id);
    if (it == announced_.end()) return std::nullopt;
    Announced held = std::move(it->second);
    announced_.erase(it);
    return held;
  }

  void write(App& app, Call& call) {
    std::string prefix = "command " + call.name() + ": ";
    // Every way out of here ends the announcement: the write answers it.
    std::optional<App::Hold> announced;
    std::vector<Piece> pieces;
    std::uint64_t piece_bytes = 0;
    if (auto id = number_of(call.header("announced"))) {
      if (auto held = take_announcement(*id)) {
        announced = held->hold;
        pieces = std::move(held->pieces);
        piece_bytes = held->bytes;
      }
    }
    auto released = [&] {
      if (announced) app.release_end(*std::exchange(announced, std::nullopt));
    };
    const std::string* header = call.header("path");
    if (!header) {
      released();
      return call.reject(prefix + "the header path is missing");
    }
    // Decoded to bytes, so that an encoded NUL is told apart from text that is no URI component.
    GBytes* decoded = g_uri_unescape_bytes(header->c_str(), -1, nullptr, nullptr);
    if (!decoded) {
      released();
      return call.reject(prefix + "the header path is not a valid URI component");
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(decoded, &size));
    std::string path(bytes ? bytes : "", bytes ? size : 0);
    g_bytes_unref(decoded);
    if (auto fault = path_fault(path)) {
      released();
      return call.reject(prefix + "the header path " + *fault);
    }
    auto expected = write_options(call.header("options"));
    if (!expected) {
      released();
      return call.reject(prefix + expected.error());
    }
    if (!call.raw()) {
      released();
      return call.reject(prefix +
                         "the file's bytes must be the call's body (application/octet-stream)");
    }
    if (piece_bytes + call.body().size() > kMaxBodyBytes) {
      released();
      return call.reject(prefix.substr(0, prefix.size() - 2) + body_too_large_text());
    }
    // The pieces must cover the bytes before the write's own, each once.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.at < b.at; });
    std::uint64_t joined = 0;
    for (const Piece& p : pieces) {
      if (p.at != joined) {
        released();
        return call.reject(prefix + "the pieces sent ahead of the write leave a gap or overlap");
      }
      joined += p.bytes.size();
    }
    // The end waits for every write in flight, announced or not.
    const App::Hold hold = announced ? *announced : app.hold_end("the save of " + path);
    run_detached([call = std::move(call), given = path, scope = scope_,
                  expected = std::move(expected).value(), hold, pieces = std::move(pieces),
                  piece_bytes, app = &app]() mutable {
      answer_guarded(call, [&] {
        // Written piece after piece, never joined: a copy of them all would be as large again,
        // and in memory never touched before (much of a 36 MB save's time).
        std::vector<std::string_view> content;
        content.reserve(pieces.size() + 1);
        for (const Piece& p : pieces) content.emplace_back(p.bytes);
        content.emplace_back(call.body());
        auto target = scope->check(given);
        if (!target) return call.reject(target.error());
        // The file is checked on a thread of its own while the new bytes go to the temporary;
        // nothing of the file changes until the check has passed.
        std::future<Result<void>> checking;
        std::optional<Result<void>> checked;
        WriteGate ready;
        if (expected) {
          checking = std::async(std::launch::async, [&] {
            return check_expected(target.value(), given, *expected);
          });
          ready = [&]() -> Result<void> {
            checked = checking.get();
            timeline("write checked");
            return *checked;
          };
        }
        auto written = write_file(target.value(), content, ready);
        timeline("write done");
        // A refusal of the check goes before a failure of the write itself.
        if (!checked && checking.valid()) checked = checking.get();
        if (checked && !*checked) return call.reject(checked->error());
        if (written) {
          // What the file now holds, for the page's next write of it.
          GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
          for (std::string_view part : content) {
            g_checksum_update(checksum, reinterpret_cast<const guchar*>(part.data()),
                              static_cast<gssize>(part.size()));
          }
          json answer = {{"size", piece_bytes + call.body().size()},
                         {"sha256", g_checksum_get_string(checksum)}};
          g_checksum_free(checksum);
          call.resolve(answer);
        } else {
          call.reject("failed to write " + given + ": " + written.error());
        }
      });
      release_on_main_thread(*app, hold);
    });
  }

  // The end has waited for the writes (App holds it while they run); a write still in flight
  // now is one the wait ran out on. It leaves its file as it was and no temporary behind.
  void exiting(App&) override { abandon_writes(); }

  FileServiceOptions options_;
  // Shared with the work in flight, which may outlive the service.
  std::shared_ptr<config::FileScope> scope_;
  // The announced writes that have not come yet, by the id the page was given.
  std::map<std::uint64_t, Announced> announced_;
  std::uint64_t last_announcement_ = 0;
  // Never destroyed: an answer may still be on its way to the page at the end.
  ByteBudget* reads_ = new ByteBudget(options_.reads_in_flight_bytes);
};

}  // namespace

std::unique_ptr<Service> file_service(FileServiceOptions options) {
  return std::make_unique<FileService>(std::move(options));
}

}  // namespace kestrolin::webview
