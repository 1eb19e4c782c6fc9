/*
 * Shows GTK file choosers and message dialogs for the dialog service's open, save and message
 * commands. Each command reads its options from the Call. It then either takes a scripted answer
 * from test_dialog_answer or shows a modal dialog, moving the Call into a heap Pending record for
 * the response callback, so handle returns before the user answers. The callback takes the Pending
 * back, answers the Call and releases the dialog. Chosen paths go through answer_paths, which
 * admits them to the file scope, when there is one, before resolving.
 */
#include "webview/services/dialog_service.h"

#include <gtk/gtk.h>

#include "common/utf8.h"
#include "config/file_scope.h"
#include "webview/app.h"
#include "webview/automation.h"
#include "webview/page_scripts.h"
#include "webview/window.h"

namespace kestrolin::webview {

namespace {

// Only a JSON true counts: a missing key, "true" as a string or 1 all give false.
bool flag(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Missing or non-string values give "", which callers read as not set.
std::string text(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "options" record; absent or null stands for {}.
Result<json> take_options(const Call& call) {
  auto options = call.take_value("options");
  if (!options) return fail(options.error());
  // Absent and null both give {}; any other non-object, e.g. 5, is refused with its JSON type
  // name.
  if (!options.value() || options.value()->is_null()) return json::object();
  if (!options.value()->is_object()) {
    return fail("command " + call.name() + ": argument options must be an object, not " +
                std::string(json_type_name(*options.value())));
  }
  return *options.value();
}

// Admits the chosen paths, then answers: a path, a list of paths, or null.
void answer_paths(App& app, Call& call, const std::vector<std::string>& paths, bool list,
                  bool folders, bool recursive) {
  // Without a file scope nothing is admitted, but the paths are still answered.
  if (config::FileScope* scope = app.file_scope()) {
    for (const std::string& path : paths) {
      // Only folder choices with recursive set go to admit_folder; every other path, a
      // non-recursive folder included, goes to admit_file.
      if (folders && recursive) {
        scope->admit_folder(path);
      } else {
        scope->admit_file(path);
      }
    }
  }
  // No path answers null even for a list; with list unset only the first of several paths is
  // answered, e.g. ["/a", "/b"] gives "/a".
  if (paths.empty()) return call.resolve(nullptr);
  if (list) return call.resolve(paths);
  call.resolve(paths.front());
}

// A test answer: a path, a list of paths, or anything else for cancel.
std::vector<std::string> test_paths(const json& answer) {
  // Non-string array elements are dropped, and any other JSON, e.g. false, gives no paths and so a
  // cancel.
  std::vector<std::string> paths;
  if (answer.is_string()) paths.push_back(answer.get<std::string>());
  if (answer.is_array()) {
    for (const auto& p : answer) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  }
  return paths;
}

// Owns the Call from the moment its dialog is shown until the response callback answers it; save
// leaves every flag false.
struct Pending {
  App* app;
  Call call;
  bool list = false;
  bool folders = false;
  bool recursive = false;
  bool confirm = false;  // a message dialog that answers a boolean
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taken back into a unique_ptr so it is freed on every response; anything but accept, such as
  // cancel or closing, leaves paths empty and answers null.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // The list and each of its strings belong to the caller, so both are freed after copying.
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  answer_paths(*pending->app, pending->call, paths, pending->list, pending->folders,
               pending->recursive);
  // Releases the chooser made in open or save; nothing uses it afterwards.
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only GTK_RESPONSE_OK confirms; Cancel or closing the window resolves false.
  if (pending->confirm) {
    pending->call.resolve(response == GTK_RESPONSE_OK);
  } else {
    pending->call.resolve(nullptr);
  }
}

GtkWindow* parent_of(App& app, const Call& call) {
  // With no window for the call's origin the dialog is shown without a parent.
  Window* window = app.window(call.origin().window);
  return window ? window->gtk_window() : nullptr;
}

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const json& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(f, "name").c_str());
    auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array()) {
      for (const json& ext : *extensions) {
        if (!ext.is_string()) continue;
        std::string e = ext.get<std::string>();
        // "*" is kept as is; any other entry becomes a suffix pattern, e.g. "png" gives "*.png".
        gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void set_default_path(GtkFileChooser* chooser, const std::string& path) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  // E.g. "/home/u/report.txt" starts in "/home/u" proposing "report.txt"; a bare "report.txt" only
  // proposes the name.
  if (path.find('/') != std::string::npos) gtk_file_chooser_set_current_folder(chooser, folder);
  // The proposed name is shown as UTF-8 text: bytes that are not UTF-8 become U+FFFD.
  gtk_file_chooser_set_current_name(chooser, decode_utf8_lossy(name).c_str());
  g_free(folder);
  g_free(name);
}

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view page_script() const override { return page_scripts::kDialog; }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command == "open") {
      open(app, call);
    } else if (command == "save") {
      save(app, call);
    } else if (command == "message") {
      message(app, call);
    } else {
      return false;
    }
    return true;
  }

 private:
  static void open(App& app, Call& call) {
    auto options = take_options(call);
    if (!options) return call.reject(options.error());
    const json& o = options.value();
    bool multiple = flag(o, "multiple"), folders = flag(o, "directory");
    bool recursive = flag(o, "recursive");
    // A scripted answer replaces the chooser entirely and still goes through answer_paths, so its
    // paths are admitted too.
    if (auto answer = test_dialog_answer("open", o)) {
      return answer_paths(app, call, test_paths(*answer), multiple, folders, recursive);
    }
    std::string title = text(o, "title");
    if (title.empty()) title = folders ? "Select Folder" : "Open File";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent_of(app, call),
        folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The Call is moved out here, so nothing after this line may use it.
    auto* pending = new Pending{&app, std::move(call), multiple, folders, recursive};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void save(App& app, Call& call) {
    auto options = take_options(call);
    if (!options) return call.reject(options.error());
    const json& o = options.value();
    // defaultPath is checked with path_fault before any answer, the scripted one included.
    if (std::string start = text(o, "defaultPath"); !start.empty()) {
      if (auto fault = path_fault(start)) {
        return call.reject("command " + call.name() + ": option defaultPath " + *fault);
      }
    }
    if (auto answer = test_dialog_answer("save", o)) {
      return answer_paths(app, call, test_paths(*answer), false, false, false);
    }
    std::string title = text(o, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? "Save File" : title.c_str(), parent_of(app, call),
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // GTK asks before replacing an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    auto filters = o.find("filters");
    if (filters != o.end()) add_filters(fc, *filters);
    set_default_path(fc, text(o, "defaultPath"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new Pending{&app, std::move(call)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void message(App& app, Call& call) {
    auto message = call.take_string("message");
    if (!message) return call.reject(message.error());
    auto kind = call.take_value("kind");
    auto buttons = call.take_value("buttons");
    auto title = call.take_value("title");
    // A missing or non-string kind means "info"; buttons default to "Ok".
    std::string kind_text =
        kind.value() && kind.value()->is_string() ? kind.value()->get<std::string>() : "info";
    std::string buttons_text = buttons.value() && buttons.value()->is_string()
                                   ? buttons.value()->get<std::string>()
                                   : "Ok";
    // Only "Ok" and "OkCancel" are accepted; e.g. "YesNo" is refused before any dialog.
    if (buttons_text != "Ok" && buttons_text != "OkCancel") {
      return call.reject("command " + call.name() + ": the buttons " + buttons_text +
                         " are not supported (Ok or OkCancel)");
    }
    bool confirm = buttons_text == "OkCancel";
    json request = {{"message", message.value()}, {"kind", kind_text}, {"buttons", buttons_text}};
    // The scripted answer sees message, kind and buttons; for a confirm only a JSON true confirms.
    if (auto answer = test_dialog_answer("message", request)) {
      if (confirm) return call.resolve(answer->is_boolean() && answer->get<bool>());
      return call.resolve(nullptr);
    }
    // Unknown kinds show as info; with OkCancel the question type replaces the kind, so "error"
    // with OkCancel gets the question icon.
    GtkMessageType type = kind_text == "error"     ? GTK_MESSAGE_ERROR
                          : kind_text == "warning" ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
    // Passing the message through "%s" keeps any "%" in it from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_of(app, call), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : type, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
        "%s", message.value().c_str());
    std::string title_text = title.value() && title.value()->is_string()
                                 ? title.value()->get<std::string>()
                                 : app.context().config.productName;
    gtk_window_set_title(GTK_WINDOW(dialog), title_text.c_str());
    auto* pending = new Pending{&app, std::move(call)};
    pending->confirm = confirm;
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::unique_ptr<Service> dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace kestrolin::webview
