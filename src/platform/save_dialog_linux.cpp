// The save dialog on Linux: GTK 3's file chooser, run modally as a child of
// the editor's window, which goes on answering the window system meanwhile.
#include "platform/save_dialog.h"

// The Wayland client library is loaded at run time, as GLFW loads it, and
// nothing here links against it: every wl_ function, those called here and
// those the protocol headers call in their inline functions, is a macro for
// the function looked up then (see load_wayland below). The core
// declarations come first, the protocol headers after the macros.
#include <wayland-client-core.h>

namespace {

#define PINDLE_WAYLAND_FUNCTIONS(X) \
    X(display_get_fd)               \
    X(display_prepare_read)         \
    X(display_cancel_read)          \
    X(display_flush)                \
    X(display_create_queue)         \
    X(display_roundtrip_queue)      \
    X(event_queue_destroy)          \
    X(proxy_create_wrapper)         \
    X(proxy_wrapper_destroy)        \
    X(proxy_set_queue)              \
    X(proxy_marshal_flags)          \
    X(proxy_add_listener)           \
    X(proxy_get_version)            \
    X(proxy_destroy)                \
    X(proxy_get_user_data)          \
    X(proxy_set_user_data)

// Each function as the member of its name without the "wl_".
struct WaylandApi {
#define PINDLE_WAYLAND_MEMBER(name) decltype(&::wl_##name) name = nullptr;
    PINDLE_WAYLAND_FUNCTIONS(PINDLE_WAYLAND_MEMBER)
#undef PINDLE_WAYLAND_MEMBER
};

WaylandApi wayland_client;

}  // namespace

#define wl_display_get_fd wayland_client.display_get_fd
#define wl_display_prepare_read wayland_client.display_prepare_read
#define wl_display_cancel_read wayland_client.display_cancel_read
#define wl_display_flush wayland_client.display_flush
#define wl_display_create_queue wayland_client.display_create_queue
#define wl_display_roundtrip_queue wayland_client.display_roundtrip_queue
#define wl_event_queue_destroy wayland_client.event_queue_destroy
#define wl_proxy_create_wrapper wayland_client.proxy_create_wrapper
#define wl_proxy_wrapper_destroy wayland_client.proxy_wrapper_destroy
#define wl_proxy_set_queue wayland_client.proxy_set_queue
#define wl_proxy_marshal_flags wayland_client.proxy_marshal_flags
#define wl_proxy_add_listener wayland_client.proxy_add_listener
#define wl_proxy_get_version wayland_client.proxy_get_version
#define wl_proxy_destroy wayland_client.proxy_destroy
#define wl_proxy_get_user_data wayland_client.proxy_get_user_data
#define wl_proxy_set_user_data wayland_client.proxy_set_user_data

#include <wayland-client-protocol.h>
#include <xdg-foreign-unstable-v1-client-protocol.h>
#include <xdg-foreign-unstable-v2-client-protocol.h>

// Only for GTK's types and constants: the library itself is loaded at the
// first save (see gtk_api below), so nothing here links against it.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#define GLFW_EXPOSE_NATIVE_WAYLAND
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Every GTK, GDK, GLib and GObject function the dialog calls. Each becomes a
// member of GtkApi with the function's own name and type, looked up by that
// name.
#define PINDLE_GTK_FUNCTIONS(X)                       \
    X(gtk_disable_setlocale)                          \
    X(gtk_init_check)                                 \
    X(gtk_events_pending)                             \
    X(gtk_main_iteration)                             \
    X(gtk_widget_hide)                                \
    X(gtk_widget_destroy)                             \
    X(gtk_widget_realize)                             \
    X(gtk_widget_get_window)                          \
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
    X(gdk_set_allowed_backends)                       \
    X(gdk_set_program_class)                          \
    X(gdk_display_get_default)                        \
    X(gdk_window_set_transient_for)                   \
    X(gdk_x11_window_foreign_new_for_display)         \
    X(gdk_wayland_display_get_wl_display)             \
    X(gdk_wayland_window_get_wl_surface)              \
    X(g_set_prgname)                                  \
    X(g_free)                                         \
    X(g_path_get_basename)                            \
    X(g_filename_display_name)                        \
    X(g_file_test)                                    \
    X(g_get_user_special_dir)                         \
    X(g_get_home_dir)                                 \
    X(g_source_new)                                   \
    X(g_source_add_unix_fd)                           \
    X(g_source_query_unix_fd)                         \
    X(g_source_attach)                                \
    X(g_source_destroy)                               \
    X(g_source_unref)                                 \
    X(g_signal_connect_data)                          \
    X(g_object_unref)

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

bool on_wayland() { return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND; }

// Looks up the Wayland client library's functions, from the library GLFW
// has loaded already; false when the program runs on X11 or one is missing.
bool load_wayland() {
    static const bool loaded = [] {
        if (!on_wayland()) return false;
        void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        return true
#define PINDLE_WAYLAND_RESOLVE(name) &&resolve(library, "wl_" #name, wayland_client.name)
            PINDLE_WAYLAND_FUNCTIONS(PINDLE_WAYLAND_RESOLVE);
#undef PINDLE_WAYLAND_RESOLVE
    }();
    return loaded;
}

#undef PINDLE_WAYLAND_FUNCTIONS

// Xlib's XEventsQueued, from the library GLFW has loaded already (the
// program links against no X library); null where it is missing.
decltype(&::XEventsQueued) x11_events_queued() {
    static const decltype(&::XEventsQueued) function = [] {
        decltype(&::XEventsQueued) found = nullptr;
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) resolve(library, "XEventsQueued", found);
        return found;
    }();
    return function;
}

// GTK loaded and started, or why it could not be.
struct GtkStart {
    const GtkApi* api = nullptr;
    std::string failure;  // when api is null
};

// The display GTK is to open, as the user would name it.
std::string display_name() {
    const char* name = std::getenv(on_wayland() ? "WAYLAND_DISPLAY" : "DISPLAY");
    if (name != nullptr && *name != '\0') return name;
    return on_wayland() ? "wayland-0" : "(none named)";
}

// GTK is loaded and initialised on first use only: linking it would load some
// sixty libraries at every start, and a program that never saves never needs
// them nor a display connection for GTK. A failed start is remembered: every
// later save fails for the same reason. The library stays loaded for good,
// as GTK cannot be unloaded safely.
const GtkStart& gtk_start() {
    static const GtkStart start = []() -> GtkStart {
        static GtkApi loaded;
        void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            return {nullptr, std::string("cannot load GTK 3: ") + (why != nullptr ? why : "")};
        }
        // Looking up through GTK's handle also finds GDK, GLib and GObject,
        // which GTK itself depends on.
        const char* missing = nullptr;
        const auto find = [&](const char* name, auto& function) {
            if (missing == nullptr && !resolve(library, name, function)) missing = name;
        };
#define PINDLE_GTK_RESOLVE(name) find(#name, loaded.name);
        PINDLE_GTK_FUNCTIONS(PINDLE_GTK_RESOLVE)
#undef PINDLE_GTK_RESOLVE
        if (missing != nullptr) return {nullptr, std::string("GTK 3 has no ") + missing};
        // Keeps GTK from switching the process to the user's locale, which
        // would change how the rest of the program formats numbers.
        loaded.gtk_disable_setlocale();
        // The dialog goes to the window system the editor's window is on,
        // whatever GTK would choose, since it becomes that window's child.
        loaded.gdk_set_allowed_backends(on_wayland() ? "wayland" : "x11");
        // The desktop knows the dialog's windows by the program's desktop
        // id, as it knows the editor's: the Wayland app_id and both parts of
        // the X11 WM_CLASS. GTK derives the class from the name as it
        // starts, with a capital first letter, so the class is set after.
        loaded.g_set_prgname(PINDLE_APP_ID);
        if (loaded.gtk_init_check(nullptr, nullptr) != TRUE) {
            return {nullptr, "GTK cannot open display " + display_name()};
        }
        loaded.gdk_set_program_class(PINDLE_APP_ID);
        return {&loaded, {}};
    }();
    return start;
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

// An event queue of its own on a connection: objects on it keep their
// events out of the queue that GLFW or GTK dispatch. The requests made
// through it are sent before it goes.
class PrivateQueue {
public:
    explicit PrivateQueue(wl_display* display)
        : display_(display), queue_(wl_display_create_queue(display)) {}
    ~PrivateQueue() {
        wl_display_flush(display_);
        wl_event_queue_destroy(queue_);
    }
    PrivateQueue(const PrivateQueue&) = delete;
    PrivateQueue& operator=(const PrivateQueue&) = delete;

    wl_display* display() const { return display_; }
    // Sends the requests made so far and handles their answers.
    void roundtrip() const { wl_display_roundtrip_queue(display_, queue_); }

    // The first of `interfaces` that the compositor offers, bound on this
    // queue; a null proxy if it offers none of them.
    struct Bound {
        void* proxy = nullptr;
        const wl_interface* interface = nullptr;
    };
    Bound bind_first(std::initializer_list<const wl_interface*> interfaces) const {
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
        wl_registry* registry = wl_display_get_registry(wrapper);
        struct Offer {
            std::uint32_t name;
            const wl_interface* interface;
        };
        struct Search {
            std::initializer_list<const wl_interface*> wanted;
            std::vector<Offer> offered;
        } search{interfaces, {}};
        static const wl_registry_listener listener = {
            [](void* data, wl_registry*, uint32_t name, const char* offered, uint32_t) {
                auto& found = *static_cast<Search*>(data);
                for (const wl_interface* interface : found.wanted) {
                    if (std::strcmp(offered, interface->name) == 0) {
                        found.offered.push_back({name, interface});
                    }
                }
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, &search);
        roundtrip();
        Bound bound;
        for (const wl_interface* interface : interfaces) {
            for (const Offer& offer : search.offered) {
                if (bound.proxy == nullptr && offer.interface == interface) {
                    bound = {wl_registry_bind(registry, offer.name, interface, 1), interface};
                }
            }
        }
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        return bound;
    }

private:
    wl_display* display_;
    wl_event_queue* queue_;
};

// The editor's window exported on GLFW's connection (xdg-foreign), with the
// handle under which another connection can import it, for as long as this
// lives. The protocol comes in two versions that work alike, and a
// compositor may offer either (KWin the second, mutter only the first).
class WaylandExport {
public:
    WaylandExport(wl_display* display, wl_surface* surface) : queue_(display) {
        const PrivateQueue::Bound exporter =
            queue_.bind_first({&zxdg_exporter_v2_interface, &zxdg_exporter_v1_interface});
        if (exporter.interface == &zxdg_exporter_v2_interface) {
            auto* exporter_v2 = static_cast<zxdg_exporter_v2*>(exporter.proxy);
            exported_v2_ = zxdg_exporter_v2_export_toplevel(exporter_v2, surface);
            zxdg_exporter_v2_destroy(exporter_v2);
            static const zxdg_exported_v2_listener listener = {
                [](void* data, zxdg_exported_v2*, const char* handle) {
                    *static_cast<std::string*>(data) = handle;
                }};
            zxdg_exported_v2_add_listener(exported_v2_, &listener, &handle_);
        } else if (exporter.interface == &zxdg_exporter_v1_interface) {
            auto* exporter_v1 = static_cast<zxdg_exporter_v1*>(exporter.proxy);
            exported_v1_ = zxdg_exporter_v1_export(exporter_v1, surface);
            zxdg_exporter_v1_destroy(exporter_v1);
            static const zxdg_exported_v1_listener listener = {
                [](void* data, zxdg_exported_v1*, const char* handle) {
                    *static_cast<std::string*>(data) = handle;
                }};
            zxdg_exported_v1_add_listener(exported_v1_, &listener, &handle_);
        } else {
            return;
        }
        queue_.roundtrip();
    }
    ~WaylandExport() {
        if (exported_v2_ != nullptr) zxdg_exported_v2_destroy(exported_v2_);
        if (exported_v1_ != nullptr) zxdg_exported_v1_destroy(exported_v1_);
    }

    // Empty when the compositor has no xdg-foreign.
    const std::string& handle() const { return handle_; }

private:
    PrivateQueue queue_;  // first made, last gone
    zxdg_exported_v2* exported_v2_ = nullptr;  // one of the two, or neither
    zxdg_exported_v1* exported_v1_ = nullptr;
    std::string handle_;
};

// An exported window imported on another connection (GTK's) as the parent
// of one of its windows, for as long as this lives, through whichever
// version of xdg-foreign the compositor offers.
class WaylandImport {
public:
    WaylandImport(wl_display* display, const std::string& handle, wl_surface* child)
        : queue_(display) {
        const PrivateQueue::Bound importer =
            queue_.bind_first({&zxdg_importer_v2_interface, &zxdg_importer_v1_interface});
        if (importer.interface == &zxdg_importer_v2_interface) {
            auto* importer_v2 = static_cast<zxdg_importer_v2*>(importer.proxy);
            imported_v2_ = zxdg_importer_v2_import_toplevel(importer_v2, handle.c_str());
            zxdg_importer_v2_destroy(importer_v2);
            zxdg_imported_v2_set_parent_of(imported_v2_, child);
        } else if (importer.interface == &zxdg_importer_v1_interface) {
            auto* importer_v1 = static_cast<zxdg_importer_v1*>(importer.proxy);
            imported_v1_ = zxdg_importer_v1_import(importer_v1, handle.c_str());
            zxdg_importer_v1_destroy(importer_v1);
            zxdg_imported_v1_set_parent_of(imported_v1_, child);
        } else {
            return;
        }
        wl_display_flush(queue_.display());
    }
    ~WaylandImport() {
        if (imported_v2_ != nullptr) zxdg_imported_v2_destroy(imported_v2_);
        if (imported_v1_ != nullptr) zxdg_imported_v1_destroy(imported_v1_);
    }

private:
    PrivateQueue queue_;  // first made, last gone
    zxdg_imported_v2* imported_v2_ = nullptr;  // one of the two, or neither
    zxdg_imported_v1* imported_v1_ = nullptr;
};

// A GLib source on the editor's connection to the window system: whenever
// something arrives for the window while a dialog runs GTK's loop, the
// owner's serve_window handles it. Events that another reader has already
// taken off the connection (Wayland's queue, Xlib's) wait without the
// connection being readable, and on Wayland requests (a pong) wait to be
// sent: the source looks at both before the loop sleeps.
struct ServeSource {
    GSource source;
    const GtkApi* gtk;
    wl_display* wayland_display;  // one of the two
    Display* x11_display;
    decltype(&::XEventsQueued) events_queued;
    gpointer fd_tag;
    const std::function<void()>* serve;
};

gboolean serve_source_prepare(GSource* source, gint* timeout) {
    const auto* self = reinterpret_cast<ServeSource*>(source);
    *timeout = -1;
    if (self->wayland_display != nullptr) {
        if (wl_display_prepare_read(self->wayland_display) != 0) return TRUE;
        wl_display_cancel_read(self->wayland_display);
        wl_display_flush(self->wayland_display);
        return FALSE;
    }
    // Events can wait in the connection's queues with nothing left to read
    // on its socket: Xlib's, and below it XCB's, into which a reply's
    // reader (Mesa, in a swap of the buffers) takes whatever arrived with
    // the reply. Those are counted too, which QLength alone does not do.
    if (self->events_queued == nullptr) return QLength(self->x11_display) > 0;
    return self->events_queued(self->x11_display, QueuedAfterReading) > 0;
}

gboolean serve_source_check(GSource* source) {
    const auto* self = reinterpret_cast<ServeSource*>(source);
    return self->gtk->g_source_query_unix_fd(source, self->fd_tag) != 0;
}

gboolean serve_source_dispatch(GSource* source, GSourceFunc, gpointer) {
    const auto* self = reinterpret_cast<ServeSource*>(source);
    (*self->serve)();
    // A connection that has gone stays ready for good: GLFW has been told
    // once, and the source is done.
    const GIOCondition ready = self->gtk->g_source_query_unix_fd(source, self->fd_tag);
    return (ready & (G_IO_HUP | G_IO_ERR)) != 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

GSourceFuncs serve_source_funcs = {serve_source_prepare, serve_source_check,
                                   serve_source_dispatch, nullptr, nullptr, nullptr};

// What makes GTK's dialogs children of the editor's window and keeps that
// window served while they are open; one for each save.
class DialogParent {
public:
    DialogParent(const GtkApi& gtk, const DialogOwner& owner) : gtk_(gtk), owner_(owner) {
        if (owner_.window == nullptr) return;
        GdkDisplay* display = gtk_.gdk_display_get_default();
        const bool wayland = on_wayland();
        if (wayland) {
            if (!load_wayland()) return;
            export_.emplace(glfwGetWaylandDisplay(), glfwGetWaylandWindow(owner_.window));
            gtk_display_ = gtk_.gdk_wayland_display_get_wl_display(display);
        } else {
            x11_parent_ = gtk_.gdk_x11_window_foreign_new_for_display(
                display, glfwGetX11Window(owner_.window));
        }
        if (!owner_.serve_window) return;
        source_ = gtk_.g_source_new(&serve_source_funcs, sizeof(ServeSource));
        auto* serve = reinterpret_cast<ServeSource*>(source_);
        serve->gtk = &gtk_;
        serve->serve = &owner_.serve_window;
        serve->wayland_display = wayland ? glfwGetWaylandDisplay() : nullptr;
        serve->x11_display = wayland ? nullptr : glfwGetX11Display();
        serve->events_queued = wayland ? nullptr : x11_events_queued();
        const int fd = wayland ? wl_display_get_fd(serve->wayland_display)
                               : ConnectionNumber(serve->x11_display);
        serve->fd_tag = gtk_.g_source_add_unix_fd(
            source_, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        gtk_.g_source_attach(source_, nullptr);
    }
    ~DialogParent() {
        imports_.clear();
        export_.reset();
        if (x11_parent_ != nullptr) gtk_.g_object_unref(x11_parent_);
        if (source_ != nullptr) {
            gtk_.g_source_destroy(source_);
            gtk_.g_source_unref(source_);
        }
    }
    DialogParent(const DialogParent&) = delete;
    DialogParent& operator=(const DialogParent&) = delete;

    // Makes `dialog`, not yet shown, a child of the editor's window. On X11
    // the hint is set before the window is mapped, so that a window manager
    // places it as a dialog of the editor; on Wayland the dialog's toplevel
    // only exists once it is shown, so it is adopted then.
    void adopt(GtkWidget* dialog) {
        if (x11_parent_ != nullptr) {
            gtk_.gtk_widget_realize(dialog);
            gtk_.gdk_window_set_transient_for(gtk_.gtk_widget_get_window(dialog), x11_parent_);
        }
        if (export_ && !export_->handle().empty()) {
            gtk_.g_signal_connect_data(
                dialog, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                    static_cast<DialogParent*>(self)->adopt_shown(widget);
                }),
                this, nullptr, static_cast<GConnectFlags>(0));
        }
    }

private:
    void adopt_shown(GtkWidget* dialog) {
        wl_surface* surface =
            gtk_.gdk_wayland_window_get_wl_surface(gtk_.gtk_widget_get_window(dialog));
        if (surface == nullptr) return;
        imports_.emplace_back(
            std::make_unique<WaylandImport>(gtk_display_, export_->handle(), surface));
    }

    const GtkApi& gtk_;
    const DialogOwner& owner_;
    std::optional<WaylandExport> export_;
    wl_display* gtk_display_ = nullptr;
    std::vector<std::unique_ptr<WaylandImport>> imports_;
    GdkWindow* x11_parent_ = nullptr;
    GSource* source_ = nullptr;
};

bool has_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension.
    return dot != std::string::npos && dot != 0;
}

// GTK only confirms the name that was typed; once ".png" has been added the
// file might exist after all, so the user is asked again.
bool confirm_replace(const GtkApi& gtk, DialogParent& parent, const std::string& path) {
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
    parent.adopt(message);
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
    explicit GtkSaveDialog(DialogOwner owner) : owner_(std::move(owner)) {}

    std::optional<std::filesystem::path> choose_png_path() override {
        const GtkStart& start = gtk_start();
        if (start.api == nullptr) throw std::runtime_error(start.failure);
        const GtkApi& gtk = *start.api;
        DialogParent parent(gtk, owner_);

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
        parent.adopt(dialog);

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
                !confirm_replace(gtk, parent, path)) {
                return std::nullopt;
            }
        }
        // The bytes as the system gave them: a folder's name need not be
        // UTF-8, and the file must be written at that very name.
        return std::filesystem::path(path);
    }

private:
    DialogOwner owner_;
};

}  // namespace

std::unique_ptr<SaveDialog> make_native_save_dialog(DialogOwner owner) {
    return std::make_unique<GtkSaveDialog>(std::move(owner));
}
