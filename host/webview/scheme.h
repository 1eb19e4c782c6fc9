#pragma once
// The kestrolin:// scheme: page files from the embedded table, and the command channel
// (POST /__ipc/<name>), whose calls carry the requesting web view's window as their origin.

typedef struct _WebKitWebContext WebKitWebContext;

namespace kestrolin::webview {

class App;

void register_page_scheme(App& app, WebKitWebContext* context);

}  // namespace kestrolin::webview
