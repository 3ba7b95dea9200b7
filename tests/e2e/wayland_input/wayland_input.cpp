// The Wayland tests' input device: a pointer and a keyboard that a test
// drives line by line on standard input, through whichever of the two
// protocols the compositor offers for that:
//   KWin  org_kde_kwin_fake_input (with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
//   sway  zwlr_virtual_pointer_v1 and zwp_virtual_keyboard_v1
// It prints "ready fake-input" or "ready wlr" once connected, and answers
// every command with "ok" once the compositor has handled it (a round trip),
// or with "error: ..." on a command it cannot do. Commands:
//   move X Y          the pointer to X, Y in the compositor's logical global
//                     coordinates (whole units; sway maps them onto the
//                     output of --extent W H, which it needs)
//   press / release   the primary button (BTN_LEFT)
//   click             press and release
//   key CODE          an evdev key code pressed and released
//   keydown CODE / keyup CODE
//   remove-pointer    sway: the virtual pointer goes away
//   add-pointer       sway: a new virtual pointer
//   remove-keyboard   sway: the virtual keyboard goes away
// Leaving (end of input or "quit") disconnects, which in KWin removes the
// fake device from the seat.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;
    zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const auto bind = [&](const wl_interface* type, std::uint32_t highest) {
        return wl_registry_bind(registry, name, type, version < highest ? version : highest);
    };
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == nullptr) {
        globals.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        globals.fake_input = static_cast<org_kde_kwin_fake_input*>(
            bind(&org_kde_kwin_fake_input_interface, 4));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        globals.pointer_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals.keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

std::uint32_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The "us" layout, whose key codes are the evdev ones plus 8, as the text
// the virtual keyboard protocol takes in a file; -1 when it cannot be made.
int us_keymap(std::uint32_t& size) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return -1;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)
                                   : nullptr;
    int fd = -1;
    if (text != nullptr) {
        size = static_cast<std::uint32_t>(std::strlen(text) + 1);
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) != static_cast<ssize_t>(size)) {
            close(fd);
            fd = -1;
        }
    }
    std::free(text);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fd;
}

class Device {
public:
    Device(const Globals& globals, std::uint32_t width, std::uint32_t height)
        : globals_(globals), width_(width), height_(height) {}

    // Makes the devices; the kind made, or nothing when the compositor offers
    // neither protocol.
    const char* open() {
        if (globals_.fake_input != nullptr) {
            org_kde_kwin_fake_input_authenticate(globals_.fake_input, "Pindle tests",
                                                 "input for the end-to-end tests");
            return "fake-input";
        }
        if (globals_.pointer_manager == nullptr || globals_.keyboard_manager == nullptr ||
            globals_.seat == nullptr) {
            return nullptr;
        }
        add_pointer();
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            globals_.keyboard_manager, globals_.seat);
        std::uint32_t size = 0;
        const int fd = us_keymap(size);
        if (fd < 0) return nullptr;
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        close(fd);
        return "wlr";
    }

    // Runs one command line; the error, or empty when done.
    std::string run(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "move") {
            double x = 0.0;
            double y = 0.0;
            if (!(in >> x >> y)) return "move takes X Y";
            return move(x, y);
        }
        if (verb == "press" || verb == "release") return button(verb == "press");
        if (verb == "click") {
            std::string error = button(true);
            return error.empty() ? button(false) : error;
        }
        if (verb == "key" || verb == "keydown" || verb == "keyup") {
            std::uint32_t code = 0;
            if (!(in >> code)) return verb + " takes an evdev key code";
            std::string error;
            if (verb != "keyup") error = key(code, true);
            if (error.empty() && verb != "keydown") error = key(code, false);
            return error;
        }
        if (verb == "remove-pointer") {
            if (pointer_ == nullptr) return "no virtual pointer to remove";
            zwlr_virtual_pointer_v1_destroy(pointer_);
            pointer_ = nullptr;
            return "";
        }
        if (verb == "add-pointer") {
            if (globals_.pointer_manager == nullptr) return "the compositor has no virtual pointer";
            if (pointer_ == nullptr) add_pointer();
            return "";
        }
        if (verb == "remove-keyboard") {
            if (keyboard_ == nullptr) return "no virtual keyboard to remove";
            zwp_virtual_keyboard_v1_destroy(keyboard_);
            keyboard_ = nullptr;
            return "";
        }
        return "unknown command: " + line;
    }

private:
    void add_pointer() {
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.pointer_manager,
                                                                          globals_.seat);
    }

    std::string move(double x, double y) {
        if (globals_.fake_input != nullptr) {
            org_kde_kwin_fake_input_pointer_motion_absolute(
                globals_.fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
            return "";
        }
        if (pointer_ == nullptr) return "no virtual pointer";
        if (width_ == 0 || height_ == 0) return "sway needs --extent W H";
        if (x < 0.0 || y < 0.0) return "the position lies outside the output";
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), static_cast<std::uint32_t>(x),
                                                static_cast<std::uint32_t>(y), width_, height_);
        zwlr_virtual_pointer_v1_frame(pointer_);
        return "";
    }

    std::string button(bool down) {
        const std::uint32_t state =
            down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
        if (globals_.fake_input != nullptr) {
            org_kde_kwin_fake_input_button(globals_.fake_input, BTN_LEFT, state);
            return "";
        }
        if (pointer_ == nullptr) return "no virtual pointer";
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), BTN_LEFT, state);
        zwlr_virtual_pointer_v1_frame(pointer_);
        return "";
    }

    std::string key(std::uint32_t code, bool down) {
        const std::uint32_t state =
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
        if (globals_.fake_input != nullptr) {
            org_kde_kwin_fake_input_keyboard_key(globals_.fake_input, code, state);
            return "";
        }
        if (keyboard_ == nullptr) return "no virtual keyboard";
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, state);
        return "";
    }

    const Globals& globals_;
    std::uint32_t width_;
    std::uint32_t height_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (argc == 4 && std::strcmp(argv[1], "--extent") == 0) {
        width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    } else if (argc != 1) {
        std::cerr << "usage: " << argv[0] << " [--extent WIDTH HEIGHT]\n";
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::cerr << "cannot connect to the Wayland display\n";
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    Device device(globals, width, height);
    const char* kind = device.open();
    if (kind == nullptr || wl_display_roundtrip(display) < 0) {
        std::cerr << "the compositor offers no fake input and no virtual pointer and keyboard\n";
        return 1;
    }
    std::cout << "ready " << kind << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (line == "quit") break;
        const std::string error = device.run(line);
        if (wl_display_roundtrip(display) < 0) {
            std::cout << "error: the connection to the compositor failed" << std::endl;
            return 1;
        }
        std::cout << (error.empty() ? "ok" : "error: " + error) << std::endl;
    }
    wl_display_disconnect(display);
    return 0;
}
