/*
 * Gathers stream output in pending_ and passes it on up to the last line feed. Single characters
 * and blocks both end in write_out, which gives the bytes to the console writer or the C stream
 * and then drops them. The installing function swaps the buffers in and registers the exit handler
 * that writes the remainder.
 */
#include "platform/line_buffer.h"

#include <cstdlib>
#include <iostream>
#include <utility>

LineBuffer::LineBuffer(std::FILE* stream, bool console, ConsoleWriter to_console)
    : stream_(stream), console_(console), to_console_(std::move(to_console)) {}

void LineBuffer::finish() { write_out(pending_.size()); }

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    // Eof here carries no character; returning it would report failure to the stream.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n') write_lines();
    return c;
}

std::streamsize LineBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    write_lines();
    return count;
}

int LineBuffer::sync() {
    if (console_) {
        write_lines();
    } else {
        write_out(pending_.size());
    }
    return 0;
}

void LineBuffer::write_lines() {
    // With "ab\ncd" pending, three bytes go out and "cd" waits.
    const std::size_t last = pending_.rfind('\n');
    if (last != std::string::npos) write_out(last + 1);
}

void LineBuffer::write_out(std::size_t count) {
    if (count == 0) return;
    const std::string_view lines(pending_.data(), count);
    if (!console_ || !to_console_ || !to_console_(lines)) {
        std::fwrite(lines.data(), 1, lines.size(), stream_);
        std::fflush(stream_);
    }
    // Comes after the write, as `lines` is a view into pending_.
    pending_.erase(0, count);
}

namespace {

LineBuffer* g_out = nullptr;
LineBuffer* g_err = nullptr;

void finish_lines() {
    std::cout.flush();
    std::cerr.flush();
    // On a console the flushes above keep back an unfinished line, which goes out here.
    g_out->finish();
    g_err->finish();
}

}  // namespace

LineBuffer* use_line_buffers(bool out_is_console, bool err_is_console,
                             LineBuffer::ConsoleWriter out_writer,
                             LineBuffer::ConsoleWriter err_writer) {
    // Text already in stdout's own buffer goes out first, since a console writer bypasses that
    // buffer and would overtake it.
    std::fflush(stdout);
    g_out = new LineBuffer(stdout, out_is_console, std::move(out_writer));
    g_err = new LineBuffer(stderr, err_is_console, std::move(err_writer));
    std::cout.rdbuf(g_out);
    std::cerr.rdbuf(g_err);
    std::atexit(finish_lines);
    return g_err;
}
