#include "webview/scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "common/timeline.h"
#include "common/utf8.h"
#include "webview/app.h"
#include "webview/main_thread.h"
#include "webview/page_files.h"
#include "webview/runtime.h"
#include "webview/text_stream.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

// The body and what is held with it go once the engine has read the stream to its end (or
// dropped it).
GInputStream* stream_of(std::string body, std::shared_ptr<const void> hold) {
  // Keeps body and hold alive together; the GBytes points into body's buffer, which stays put
  // because the heap Owned is never moved, and the free function deletes it when the last GBytes
  // reference goes.
  struct Owned {
    std::string body;
    std::shared_ptr<const void> hold;
  };
  auto* owned = new Owned{std::move(body), std::move(hold)};
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->body.data(), owned->body.size(), +[](gpointer p) { delete static_cast<Owned*>(p); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so this one can go at once.
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, Reply reply) {
  // Taken before the body is moved into the stream.
  gint64 length = static_cast<gint64>(reply.body.size());
  GInputStream* stream = stream_of(std::move(reply.body), std::move(reply.hold));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!reply.encoding.empty()) {
    soup_message_headers_append(headers, kEncodingHeader, reply.encoding.c_str());
  }
  if (!reply.stream.empty()) soup_message_headers_append(headers, kStreamHeader, reply.stream.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void reject_now(WebKitURISchemeRequest* request, const std::string& text) {
  // Rejections are answered with status 400 and the message as JSON text.
  finish(request, {400, "application/json", to_json_text(text)});
}

// Finishes the request on the main thread, whichever thread answers. The request's last
// reference is dropped on the main thread too, wherever its holder goes.
ReplyFn reply_to(WebKitURISchemeRequest* request) {
  // The shared owner is copied into every Job, so the request lives until the returned function
  // and every job it scheduled have gone.
  auto owner = std::make_shared<MainThreadRef>(request);
  return [owner](Reply reply) {
    struct Job {
      std::shared_ptr<MainThreadRef> owner;
      Reply reply;
    };
    on_main_thread(
        +[](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (timeline_enabled()) {
            auto* request = WEBKIT_URI_SCHEME_REQUEST(job->owner->get());
            timeline(std::string("answered ") + webkit_uri_scheme_request_get_path(request));
          }
          finish(WEBKIT_URI_SCHEME_REQUEST(job->owner->get()), std::move(job->reply));
          return G_SOURCE_REMOVE;
        },
        new Job{owner, std::move(reply)}, +[](gpointer data) { delete static_cast<Job*>(data); });
  };
}

Headers headers_of(WebKitURISchemeRequest* request) {
  // A header name that appears twice keeps only its last value.
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out[name] = value;
  return out;
}

void handle_call(App& app, WebKitURISchemeRequest* request, std::string_view encoded) {
  // Method, name, window and access are all checked before the body is touched, so a refused call
  // never reads its body.
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    return reject_now(request, "commands are called with POST");
  }
  // E.g. "plugin%3Aapp%7Cversion" decodes to "plugin:app|version"; a failed decoding gives null.
  gchar* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
  if (!decoded || !is_valid_utf8(decoded)) {
    g_free(decoded);
    return reject_now(request, "the command name is not valid percent-encoded UTF-8");
  }
  std::string name = decoded;
  g_free(decoded);
  if (timeline_enabled()) timeline("call " + name);

  Window* window = app.window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return reject_now(request, "command " + name + " comes from an unknown web view");
  CallOrigin origin{window->label(), window->webview_label(), window->page_is_local()};
  if (auto access = app.check_access(name, origin); !access) {
    return reject_now(request, access.error());
  }

  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    // The body is already in memory: reading it does not wait. Its size, when the stream tells
    // it, is looked at before any of it is copied.
    goffset size = -1;
    // Probes the size by seeking to the end and back; if the stream cannot seek, or seeking back
    // fails, size stays -1 and only the running total below enforces the limit.
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream)) &&
        g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
      size = g_seekable_tell(G_SEEKABLE(stream));
      if (!g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr)) size = -1;
    }
    char buffer[1 << 16];
    GError* error = nullptr;
    gssize n = 0;
    // A known size over the limit refuses the call without reading; otherwise the string is
    // reserved once.
    bool too_large = size > static_cast<goffset>(kMaxBodyBytes);
    if (!too_large && size > 0) body.reserve(static_cast<size_t>(size));
    while (!too_large &&
           (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error)) > 0) {
      // Checked per 64 KiB chunk, so the limit holds even when the size was unknown.
      too_large = body.size() + static_cast<size_t>(n) > kMaxBodyBytes;
      if (!too_large) body.append(buffer, static_cast<size_t>(n));
    }
    g_object_unref(stream);
    if (too_large) return reject_now(request, "command " + name + body_too_large_text());
    // n is negative only when a read failed, and then error was set.
    if (n < 0) {
      std::string text = error->message;
      g_error_free(error);
      return reject_now(request, "the call's body could not be read: " + text);
    }
  }
  if (timeline_enabled() && !body.empty()) timeline("body read " + name);
  Headers headers = headers_of(request);
  std::string type;
  // Empty when the request has no Content-Type header.
  if (auto it = headers.find("Content-Type"); it != headers.end()) type = it->second;
  // The reply function may be called from any thread; the request is still finished on the main
  // thread.
  app.dispatch(Call(std::move(name), std::move(type), std::move(body), std::move(headers),
                    std::move(origin), reply_to(request)));
}

void serve(App& app, WebKitURISchemeRequest* request, const char* path) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(std::string(kPageOrigin) + "/")) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown address %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (timeline_enabled()) timeline(std::string("asked ") + path);
  // The leading "/" is dropped because serve_page_file expects the path without it; a failed
  // decoding leaves "", which it reads as "index.html".
  gchar* decoded = g_uri_unescape_string(path[0] == '/' ? path + 1 : path, nullptr);
  std::string relative = decoded ? decoded : "";
  g_free(decoded);
  const config::Assets& assets = app.context().assets;
  auto file = serve_page_file(relative, [&](std::string_view p) { return assets.getFile(p); });
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copied into a string because finish takes its body as a string.
  std::string body(file->bytes.begin(), file->bytes.end());
  timeline("served " + relative);
  finish(request, {200, file->content_type, std::move(body)});
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is treated as "/", the root page.
  std::string_view p = path ? path : "/";
  if (p.starts_with(kIpcPrefix)) return handle_call(app, request, p.substr(kIpcPrefix.size()));
  serve(app, request, path ? path : "/");
}

}  // namespace

void register_page_scheme(App& app, WebKitWebContext* context) {
  // The pages ask for the pieces of their answers on the main thread.
  set_taking_thread([](std::function<void()> job) {
    // Each job runs once on the main thread, and its heap copy is freed by the destroy function
    // when the source is removed.
    on_main_thread(
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace kestrolin::webview
