// The save dialog on Linux: GTK 3's file chooser, run modally without a parent.
#include "platform/save_dialog.h"

// Only for GTK's types and constants: the library itself is loaded at the
// first save (see gtk_api below), so nothing here links against it.
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Every GTK, GLib and GObject function the dialog calls. Each becomes a member
// of GtkApi with the function's own name and type, looked up by that name.
#define PINDLE_GTK_FUNCTIONS(X)                       \
    X(gtk_disable_setlocale)                          \
    X(gtk_init_check)                                 \
    X(gtk_events_pending)                             \
    X(gtk_main_iteration)                             \
    X(gtk_widget_hide)                                \
    X(gtk_widget_destroy)                             \
    X(gtk_dialog_run)                                 \
    X(gtk_dialog_add_buttons)                         \
    X(gtk_dialog_set_default_response)                \
    X(gtk_message_dialog_new)                         \
    X(gtk_file_chooser_dialog_new)                    \
    X(gtk_file_chooser_add_filter)                    \
    X(gtk_file_chooser_set_do_overwrite_confirmation) \
    X(gtk_file_chooser_set_current_name)              \
    X(gtk_file_chooser_set_current_folder)            \
    X(gtk_file_chooser_get_filename)                  \
    X(gtk_file_filter_new)                            \
    X(gtk_file_filter_set_name)                       \
    X(gtk_file_filter_add_pattern)                    \
    X(g_free)                                         \
    X(g_path_get_basename)                            \
    X(g_filename_display_name)                        \
    X(g_file_test)                                    \
    X(g_get_user_special_dir)                         \
    X(g_get_home_dir)

struct GtkApi {
#define PINDLE_GTK_MEMBER(name) decltype(&::name) name = nullptr;
    PINDLE_GTK_FUNCTIONS(PINDLE_GTK_MEMBER)
#undef PINDLE_GTK_MEMBER
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    function = reinterpret_cast<Function>(symbol);
    return true;
}

// GTK is loaded and initialised on first use only: linking it would load some
// sixty libraries at every start, and a program that never saves never needs
// them nor a display connection for GTK. A failed start is remembered: every
// later save then behaves like a cancelled dialog. The library stays loaded
// for good, as GTK cannot be unloaded safely.
const GtkApi* gtk_api() {
    static const GtkApi* const api = []() -> const GtkApi* {
        static GtkApi loaded;
        void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        // Looking up through GTK's handle also finds GLib and GObject, which
        // GTK itself depends on.
        const bool complete = true
#define PINDLE_GTK_RESOLVE(name) &&resolve(library, #name, loaded.name)
            PINDLE_GTK_FUNCTIONS(PINDLE_GTK_RESOLVE);
#undef PINDLE_GTK_RESOLVE
        if (!complete) return nullptr;
        // Keeps GTK from switching the process to the user's locale, which
        // would change how the rest of the program formats numbers.
        loaded.gtk_disable_setlocale();
        if (loaded.gtk_init_check(nullptr, nullptr) != TRUE) return nullptr;
        return &loaded;
    }();
    return api;
}

#undef PINDLE_GTK_FUNCTIONS

// Plain casts rather than GTK_DIALOG() and the like: those check the type at
// run time through GObject, and the widgets here come straight from the
// constructors of those very types.
GtkDialog* as_dialog(GtkWidget* widget) {
    return reinterpret_cast<GtkDialog*>(widget);
}

// Destroyed dialogs stay on screen until GTK has handled the resulting events;
// no GTK main loop runs between saves, so they are drained here.
void drain_gtk_events(const GtkApi& gtk) {
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration();
}

bool has_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension.
    return dot != std::string::npos && dot != 0;
}

// GTK only confirms the name that was typed; once ".png" has been added the
// file might exist after all, so the user is asked again.
bool confirm_replace(const GtkApi& gtk, const std::string& path) {
    gchar* base = gtk.g_path_get_basename(path.c_str());
    gchar* shown = gtk.g_filename_display_name(base);
    GtkWidget* message = gtk.gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        "A file named \"%s\" already exists. Do you want to replace it?", shown);
    gtk.g_free(shown);
    gtk.g_free(base);
    gtk.gtk_dialog_add_buttons(as_dialog(message), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                               GTK_RESPONSE_ACCEPT, nullptr);
    gtk.gtk_dialog_set_default_response(as_dialog(message), GTK_RESPONSE_CANCEL);
    const gint response = gtk.gtk_dialog_run(as_dialog(message));
    gtk.gtk_widget_destroy(message);
    drain_gtk_events(gtk);
    return response == GTK_RESPONSE_ACCEPT;
}

// The folder of the running program itself, as the kernel knows it: the
// environment or a launcher could say anything.
std::optional<std::filesystem::path> program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program.parent_path();
}

// GTK starts a save in the working folder, which is the right place but in
// two cases: the program's own folder (an installed program runs there, as
// it reads ./data/ there), where a plain Enter would write the picture among
// the program's files, and a folder the user cannot write, where it could
// only fail. There the chooser starts in the user's pictures folder, or
// their home folder if there is none. A folder that nobody may write counts
// as one the user cannot write even for root, who could: the launcher runs
// the program in such a folder, which goes when the program ends.
bool working_folder_is_no_place_to_save() {
    if (faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) return true;
    struct stat folder {};
    if (stat(".", &folder) == 0 && (folder.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    const std::optional<std::filesystem::path> own = program_folder();
    std::error_code error;
    return own && std::filesystem::equivalent(".", *own, error);
}

void start_where_the_user_can_save(const GtkApi& gtk, GtkFileChooser* chooser) {
    if (!working_folder_is_no_place_to_save()) return;
    const auto is_folder = [&](const std::string& path) {
        return !path.empty() && gtk.g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
    };
    const gchar* configured = gtk.g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    const gchar* home_folder = gtk.g_get_home_dir();
    const std::string home = home_folder != nullptr ? home_folder : "";
    // The desktop names the pictures folder in ~/.config/user-dirs.dirs;
    // where that file is missing, a "Pictures" folder in home is meant.
    std::string folder = configured != nullptr ? configured : "";
    if (!is_folder(folder)) folder = home.empty() ? "" : home + "/Pictures";
    if (!is_folder(folder)) folder = home;
    if (!folder.empty()) gtk.gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

class GtkSaveDialog : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose_png_path() override {
        const GtkApi* api = gtk_api();
        if (api == nullptr) return std::nullopt;
        const GtkApi& gtk = *api;

        GtkWidget* dialog = gtk.gtk_file_chooser_dialog_new(
            "Save Image", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
            "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
        GtkFileFilter* filter = gtk.gtk_file_filter_new();
        gtk.gtk_file_filter_set_name(filter, "PNG");
        gtk.gtk_file_filter_add_pattern(filter, "*.png");
        gtk.gtk_file_filter_add_pattern(filter, "*.PNG");
        gtk.gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
        gtk.gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        start_where_the_user_can_save(gtk, chooser);
        gtk.gtk_file_chooser_set_current_name(chooser, "pixel_art.png");

        std::string path;
        if (gtk.gtk_dialog_run(as_dialog(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* chosen = gtk.gtk_file_chooser_get_filename(chooser)) {
                path = chosen;
                gtk.g_free(chosen);
            }
        }
        // Hidden first, so work the chooser still has queued (such as listing
        // the folder) finishes before the widget goes.
        gtk.gtk_widget_hide(dialog);
        drain_gtk_events(gtk);
        gtk.gtk_widget_destroy(dialog);
        drain_gtk_events(gtk);
        if (path.empty()) return std::nullopt;

        if (!has_extension(path)) {
            path += ".png";
            if (gtk.g_file_test(path.c_str(), G_FILE_TEST_EXISTS) &&
                !confirm_replace(gtk, path)) {
                return std::nullopt;
            }
        }
        // The bytes as the system gave them: a folder's name need not be
        // UTF-8, and the file must be written at that very name.
        return std::filesystem::path(path);
    }
};

}  // namespace

std::unique_ptr<SaveDialog> make_native_save_dialog() {
    return std::make_unique<GtkSaveDialog>();
}
