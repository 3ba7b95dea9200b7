// Status lines reach a console whole, in one write each; files and pipes get
// the same bytes, flushed as before.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/line_buffer.h"

namespace {

// A C stream that records each write that reaches the other side of it, as
// the system would see them.
class RecordedStream {
public:
    RecordedStream() {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* data, size_t size) -> ssize_t {
            static_cast<RecordedStream*>(self)->writes.emplace_back(data, size);
            return static_cast<ssize_t>(size);
        };
        stream = fopencookie(this, "w", io);
    }
    ~RecordedStream() { std::fclose(stream); }
    RecordedStream(const RecordedStream&) = delete;
    RecordedStream& operator=(const RecordedStream&) = delete;

    std::FILE* stream = nullptr;
    std::vector<std::string> writes;
};

using Writes = std::vector<std::string>;

// The pieces that build one warning line, each flushed as std::cerr does.
void warning_in_pieces(std::ostream& out) {
    out << std::unitbuf << "Skipping colour " << "\"nope\"" << " in palette " << "\"été 日本\""
        << ": not a colour" << '\n';
}

TEST(LineBuffer, AConsoleGetsWholeLinesAndAFileItsFlushesAsBefore) {
    struct Case {
        const char* name;
        bool console;
        std::function<void(std::ostream&)> write;
        Writes before_exit;  // what reached the stream while the program ran
        Writes at_exit;      // and what finish() adds
    };
    const std::string line = "Skipping colour \"nope\" in palette \"été 日本\": not a colour\n";
    const Case cases[] = {
        {"console: a line built in pieces", true, warning_in_pieces, {line}, {}},
        {"file: the same pieces", false, warning_in_pieces,
         {"Skipping colour ", "\"nope\"", " in palette ", "\"été 日本\"", ": not a colour", "\n"},
         {}},
        {"console: two lines at once, the rest held until its line feed", true,
         [](std::ostream& out) { out << "a\nb\nc" << std::flush; }, {"a\nb\n"}, {"c"}},
        {"console: a line written a character at a time", true,
         [](std::ostream& out) {
             for (const char c : std::string("w: 64, h 32\n")) out.put(c).flush();
         },
         {"w: 64, h 32\n"}, {}},
        {"file: lines as they end, the rest at a flush", false,
         [](std::ostream& out) { out << "a\nb" << std::flush; }, {"a\n", "b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedStream recorded;
        LineBuffer buffer(recorded.stream, c.console);
        std::ostream out(&buffer);
        c.write(out);
        EXPECT_EQ(recorded.writes, c.before_exit);
        buffer.finish();
        Writes all = c.before_exit;
        all.insert(all.end(), c.at_exit.begin(), c.at_exit.end());
        EXPECT_EQ(recorded.writes, all);
    }
}

TEST(LineBuffer, AConsoleWriterTakesTheLinesOrLeavesThemToTheStream) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        RecordedStream recorded;
        Writes taken;
        LineBuffer buffer(recorded.stream, true, [&](std::string_view lines) {
            taken.emplace_back(lines);
            return accepted;
        });
        std::ostream out(&buffer);
        warning_in_pieces(out);
        const Writes line{"Skipping colour \"nope\" in palette \"été 日本\": not a colour\n"};
        EXPECT_EQ(taken, line);
        EXPECT_EQ(recorded.writes, accepted ? Writes{} : line);
    }
}

}  // namespace
