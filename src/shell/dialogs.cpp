// File and message dialogs, the URL opener and "reveal in folder" for the
// page. Dialogs are modal to the window and answer asynchronously.
#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "lib/test_overrides.h"
#include "shell/gtk_shell_impl.h"
#include "shell/log_facility.h"

namespace tavimor::shell {
namespace {

// Returns the fallback when options is not an object or the member is missing or not a string.
std::string text_option(const Json& options, const char* key, const std::string& fallback = "") {
    if (!options.is_object()) return fallback;
    auto it = options.find(key);
    return (it != options.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// True only for a real JSON true; a string "true" or the number 1 gives false.
bool bool_option(const Json& options, const char* key) {
    if (!options.is_object()) return false;
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Each object in "filters" becomes one named GTK filter, named "Files" when it has no name;
// entries that are not objects or strings are skipped.
void add_filters(GtkFileChooser* chooser, const Json& options) {
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
    for (const auto& filter : options["filters"]) {
        if (!filter.is_object()) continue;
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, text_option(filter, "name", "Files").c_str());
        if (filter.contains("extensions") && filter["extensions"].is_array()) {
            for (const auto& ext : filter["extensions"]) {
                if (!ext.is_string()) continue;
                const std::string e = ext.get<std::string>();
                // "*" matches every file name, not only names that have an extension.
                if (e == "*") {
                    gtk_file_filter_add_pattern(f, "*");
                    continue;
                }
                // Case-insensitive pattern: "wav" -> "*.[wW][aA][vV]".
                std::string pattern = "*.";
                // Non-letters are copied unchanged, so "mp3" becomes "*.[mM][pP]3".
                for (char c : e) {
                    if (g_ascii_isalpha(c)) {
                        pattern += '[';
                        pattern += g_ascii_tolower(c);
                        pattern += g_ascii_toupper(c);
                        pattern += ']';
                    } else {
                        pattern += c;
                    }
                }
                gtk_file_filter_add_pattern(f, pattern.c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, f);
    }
}

// Allocated per dialog and owned by its response handler, which calls done once and deletes it.
struct PendingDialog {
    std::function<void(Reply)> done;
    bool multiple = false;
};

}  // namespace

#if TAVIMOR_TEST_AUTOMATION
// Test build: a file named by TAVIMOR_TEST_DIALOG_ANSWERS holds a JSON list of
// answers (a path, a list of paths, or null for Cancel); each file dialog
// takes the next one instead of asking a person. Read afresh on every dialog
// so that a test can append answers as it goes; past the list's end, Cancel.
bool GtkServices::answer_from_test_file(bool save, const Json& options, const std::function<void(Reply)>& done) {
    // Without the override, the real dialog is shown.
    const auto file = TAVIMOR_TEST_OVERRIDE("TAVIMOR_TEST_DIALOG_ANSWERS");
    if (!file) return false;
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions: a missing file or invalid JSON yields a value that is not an
    // array, so the dialog answers Cancel.
    Json answers = Json::parse(text.str(), nullptr, false);
    Json answer = nullptr;
    if (answers.is_array() && answered_dialogs_ < answers.size()) answer = answers[answered_dialogs_];
    // The counter advances past the list's end too, so answers appended later are matched to later
    // dialogs by position.
    ++answered_dialogs_;
    shell_log(LogLevel::Info, "shell::dialog",
              std::string("test answer to the ") + (save ? "save" : "open") + " dialog " + options.dump() + ": " +
                  answer.dump());
    // Always a success; a null answer stands for Cancel.
    done(Reply::success(answer));
    return true;
}
#endif

void GtkServices::file_dialog(bool save, const Json& options, std::function<void(Reply)> done) {
#if TAVIMOR_TEST_AUTOMATION
    if (answer_from_test_file(save, options, done)) return;
#endif
    const bool directory = bool_option(options, "directory");
    // Save takes precedence over "directory", which only turns an open dialog into a folder
    // picker.
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = text_option(options, "title", save ? "Save" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), shell_.window, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Several files can be picked only in an open dialog; a save dialog ignores "multiple".
    auto* pending = new PendingDialog{std::move(done), !save && bool_option(options, "multiple")};
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    // A folder as defaultPath opens there; a file path in a save dialog opens its folder, when
    // that exists, and suggests its base name; in an open dialog it preselects the file.
    if (const std::string def = text_option(options, "defaultPath"); !def.empty()) {
        if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(def.c_str());
            gchar* base = g_path_get_basename(def.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    // The unary + turns the captureless lambda into the plain function pointer that G_CALLBACK
    // needs.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                         auto* pending = static_cast<PendingDialog*>(p);
                         Json answer = nullptr;
                         // Any response but Accept, including closing the dialog, answers null,
                         // meaning Cancel.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                             if (pending->multiple) {
                                 answer = Json::array();
                                 GSList* files = gtk_file_chooser_get_filenames(c);
                                 for (GSList* it = files; it; it = it->next) {
                                     // Each name is copied into the JSON before the list and its
                                     // strings are freed.
                                     answer.push_back(static_cast<const char*>(it->data));
                                 }
                                 g_slist_free_full(files, g_free);
                             } else if (gchar* name = gtk_file_chooser_get_filename(c)) {
                                 answer = name;
                                 g_free(name);
                             }
                         }
                         // The reply is delivered before pending is deleted; the dialog object
                         // created above is released last.
                         pending->done(Reply::success(answer));
                         delete pending;
                         g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkServices::message_dialog(const std::string& kind, const Json& options, std::function<void(Reply)> done) {
    const std::string level = text_option(options, "kind", "info");
    // The "kind" option sets the icon: "error" and "warning" win; otherwise "message" shows info
    // and ask or confirm shows a question.
    const GtkMessageType type = level == "error" ? GTK_MESSAGE_ERROR : level == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "message"                                    ? GTK_MESSAGE_INFO
                                                                                       : GTK_MESSAGE_QUESTION;
    const GtkButtonsType buttons = kind == "ask" ? GTK_BUTTONS_YES_NO : kind == "confirm" ? GTK_BUTTONS_OK_CANCEL
                                                                                           : GTK_BUTTONS_OK;
    // The message is passed through "%s" so that its text is never read as a format string.
    GtkWidget* dialog = gtk_message_dialog_new(shell_.window, GTK_DIALOG_MODAL, type, buttons, "%s",
                                               text_option(options, "message").c_str());
    if (auto title = text_option(options, "title"); !title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new PendingDialog{std::move(done), false};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         auto* pending = static_cast<PendingDialog*>(p);
                         // Yes or OK answers true; No, Cancel and closing the dialog answer false.
                         const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
                         pending->done(Reply::success(yes));
                         delete pending;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

Status GtkServices::open_url(const std::string& url) {
    GErrorSlot error;
    // On failure, the GLib error's message is used, or a stock text when there is none.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
        return Err("Failed to open " + url + ": " + error.message_or("no application can open it"));
    }
    return {};
}

Status GtkServices::reveal_item_in_dir(const std::string& path) {
    // The temporary GFile is released once its URI has been taken.
    gchar* uri = g_file_get_uri(GObjectPtr<GFile>(g_file_new_for_path(path.c_str())).get());
    // The desktop's file manager selects the item when it offers the
    // FileManager1 interface; otherwise its folder is opened.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    bool shown = false;
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        // NO_AUTO_START keeps the call from launching a service that is not running; it waits up
        // to 2000 ms, and any error or timeout leaves result null.
        GVariant* result = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            nullptr);
        if (result) {
            shown = true;
            g_variant_unref(result);
        }
    }
    g_free(uri);
    if (shown) return {};
    // Fallback: the containing folder is opened in the default application for its URI.
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* folder_uri = g_file_get_uri(GObjectPtr<GFile>(g_file_new_for_path(dir)).get());
    GErrorSlot error;
    const bool ok = g_app_info_launch_default_for_uri(folder_uri, nullptr, error.out());
    g_free(folder_uri);
    g_free(dir);
    // The error text is empty when GLib supplied no message.
    if (!ok) return Err("Failed to reveal " + path + ": " + error.message_or(""));
    return {};
}

}  // namespace tavimor::shell
