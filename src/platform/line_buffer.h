// The stream buffer under std::cout and std::cerr: status lines go on whole.
#pragma once

#include <cstdio>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

// Holds what is written until its line feed, then hands the whole line on in
// one write, so a line on a console never shows half written or cut into
// pieces between the parts that build it. To a file or a pipe every flush
// still writes everything so far, as the C stream alone would; the bytes are
// the same either way. They go through the C stream, keeping their order
// with what libraries write there, unless `to_console` takes them: a console
// that needs another form of the text than bytes (it returns false when it
// could not, and the bytes go to the C stream after all).
class LineBuffer : public std::streambuf {
public:
    using ConsoleWriter = std::function<bool(std::string_view lines)>;

    LineBuffer(std::FILE* stream, bool console, ConsoleWriter to_console = {});

    bool console() const { return console_; }

    // At exit: the rest of a line that never got its line feed.
    void finish();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    // std::cerr flushes after every insertion.
    int sync() override;

private:
    void write_lines();
    void write_out(std::size_t count);

    std::FILE* stream_;
    bool console_;
    ConsoleWriter to_console_;
    std::string pending_;
};

// Puts a LineBuffer under std::cout and std::cerr, each told whether its
// stream is a console, and has what is left written at exit. The buffers are
// never destroyed: the streams are flushed after every static object is gone.
// Returns the one under std::cerr.
LineBuffer* use_line_buffers(bool out_is_console, bool err_is_console,
                             LineBuffer::ConsoleWriter out_writer = {},
                             LineBuffer::ConsoleWriter err_writer = {});
