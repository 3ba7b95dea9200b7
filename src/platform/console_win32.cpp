#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <streambuf>
#include <string>

#include <windows.h>

namespace {

// A stream buffer for std::cout or std::cerr that hands on whole lines. To a
// console they go as UTF-16 through WriteConsoleW: the C runtime writes a
// console a byte at a time, and the console then shows each byte of a letter
// outside ASCII as a replacement character. To a file or a pipe the bytes go
// unchanged through the C runtime's stream, so they keep their order with
// what the libraries write there themselves.
class LineBuffer : public std::streambuf {
public:
    LineBuffer(std::FILE* stream, DWORD which) : stream_(stream), handle_(GetStdHandle(which)) {
        DWORD mode = 0;
        console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
                   GetConsoleMode(handle_, &mode) != 0;
    }

    bool console() const { return console_; }

    // At exit: the rest of a line that never got its line feed.
    void finish() { write_out(pending_.size()); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n') write_lines();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        write_lines();
        return count;
    }

    // std::cerr flushes after every insertion: a console still gets whole
    // lines only, a file or a pipe everything so far, as before.
    int sync() override {
        if (console_) {
            write_lines();
        } else {
            write_out(pending_.size());
        }
        return 0;
    }

private:
    void write_lines() {
        const std::size_t last = pending_.rfind('\n');
        if (last != std::string::npos) write_out(last + 1);
    }

    void write_out(std::size_t count) {
        if (count == 0) return;
        if (!console_ || !write_console(pending_.data(), count)) {
            std::fwrite(pending_.data(), 1, count, stream_);
            std::fflush(stream_);
        }
        pending_.erase(0, count);
    }

    bool write_console(const char* utf8, std::size_t count) {
        const int length = static_cast<int>(count);
        const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
        if (wide_length <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide.data(), wide_length);
        const wchar_t* rest = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle_, rest, left, &written, nullptr) || written == 0) {
                return rest != wide.data();  // a line half written is not written again
            }
            rest += written;
            left -= written;
        }
        return true;
    }

    std::FILE* stream_;
    HANDLE handle_;
    bool console_ = false;
    std::string pending_;
};

// Never destroyed: std::cout and std::cerr are flushed after every static
// object of the program is gone.
LineBuffer* g_out = nullptr;
LineBuffer* g_err = nullptr;

void finish_lines() {
    std::cout.flush();
    std::cerr.flush();
    g_out->finish();
    g_err->finish();
}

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
    std::fflush(stdout);
    g_out = new LineBuffer(stdout, STD_OUTPUT_HANDLE);
    g_err = new LineBuffer(stderr, STD_ERROR_HANDLE);
    std::cout.rdbuf(g_out);
    std::cerr.rdbuf(g_err);
    std::atexit(finish_lines);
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
