#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/line_buffer.h"

namespace {

// The console handle of a standard stream, or nothing when the stream goes
// to a file or a pipe.
HANDLE console_of(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

// Whole lines to a console, as UTF-16: the C runtime writes a console a byte
// at a time, and the console then shows each byte of a letter outside ASCII
// as a replacement character.
LineBuffer::ConsoleWriter writer_for(HANDLE console) {
    return [console](std::string_view lines) {
        const int length = static_cast<int>(lines.size());
        const int wide_length = MultiByteToWideChar(CP_UTF8, 0, lines.data(), length, nullptr, 0);
        if (wide_length <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, lines.data(), length, wide.data(), wide_length);
        const wchar_t* rest = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (WriteConsoleW(console, rest, left, &written, nullptr) == 0 || written == 0) {
                return rest != wide.data();  // a line half written is not written again
            }
            rest += written;
            left -= written;
        }
        return true;
    };
}

LineBuffer* g_err = nullptr;

// Wine runs a program started from a shell on a Unix terminal in a console
// of its own too, but gives that console a hidden window.
bool on_unix_terminal() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr &&
           IsWindowVisible(GetConsoleWindow()) == 0;
}

}  // namespace

void set_up_console() {
    // For what the libraries write through the C runtime themselves.
    SetConsoleOutputCP(CP_UTF8);
    // In text mode the C runtime writes every "\n" as "\r\n", into pipes and
    // files too; each line must end in a bare line feed, as everywhere else.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const HANDLE out = console_of(STD_OUTPUT_HANDLE);
    const HANDLE err = console_of(STD_ERROR_HANDLE);
    g_err = use_line_buffers(out != nullptr, err != nullptr, writer_for(out), writer_for(err));
}

void hold_console_after_failure() {
    // A console opened for this program alone has it as its only process and
    // a window of its own; a command prompt's console also holds the prompt.
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1 || GetConsoleWindow() == nullptr ||
        on_unix_terminal()) {
        return;
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (g_err == nullptr || !g_err->console() || input == nullptr ||
        input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
        return;
    }
    std::cerr << "Press Enter to close this window.\n" << std::flush;
    // Only a key pressed after the question counts.
    FlushConsoleInputBuffer(input);
    SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    wchar_t typed[64];
    DWORD count = 0;
    while (ReadConsoleW(input, typed, 64, &count, nullptr) != 0 && count > 0) {
        if (std::wmemchr(typed, L'\r', count) != nullptr || std::wmemchr(typed, L'\n', count) != nullptr) {
            break;
        }
    }
}
