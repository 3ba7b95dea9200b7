// The program as a whole: its window, how it ends, what it leaves behind.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ShellE2eTest : public ::testing::Test {
protected:
    XServer server_;
};

TEST_F(ShellE2eTest, OpensOneWindowTitledPindleWithAnInnerSizeOf1280x720) {
    App app(server_);
    app.start();
    ASSERT_TRUE(app.wait_for_window()) << app.report();

    EXPECT_EQ(app.window_title(), "Pindle - Pixel Editor");
    EXPECT_EQ(app.window_wm_name(), "Pindle - Pixel Editor");
    const Rect window = app.window_rect();
    EXPECT_EQ(window.width, 1280) << window;
    EXPECT_EQ(window.height, 720) << window;
}

TEST_F(ShellE2eTest, ClosingTheWindowExitsWithZeroAndPrintsNothing) {
    App app(server_);
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    EXPECT_EQ(app.out(), "");
    EXPECT_EQ(app.err(), "");
}

// Mesa's shader cache may appear under XDG_CACHE_HOME; it belongs to the
// graphics stack, not to the program.
bool written_by_graphics_stack(const std::string& line) {
    return line == ".cache/" || line.rfind(".cache/mesa_shader_cache", 0) == 0;
}

TEST_F(ShellE2eTest, StartingAndClosingWritesNoFile) {
    App app(server_);
    const std::vector<std::string> work_before = list_tree(app.work_dir());
    ASSERT_FALSE(work_before.empty());
    ASSERT_TRUE(list_tree(app.home()).empty());

    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    app.close();
    ASSERT_EQ(app.wait_for_exit(), 0) << app.report();

    EXPECT_EQ(list_tree(app.work_dir()), work_before);
    std::vector<std::string> home_written;
    for (const std::string& line : list_tree(app.home())) {
        if (written_by_graphics_stack(line)) {
            std::cout << "graphics stack wrote in HOME: " << line << '\n';
        } else {
            home_written.push_back(line);
        }
    }
    EXPECT_EQ(home_written, std::vector<std::string>{});
}

// The first line is the stop's own; the second names the file the program
// tried, from the folder it was started in, and what is wrong with its
// encoding when that is the fault.
TEST_F(ShellE2eTest, AFaultyPaletteFileStopsTheProgramWithAMessage) {
    const std::string fix = "; save it as UTF-8 without a byte-order mark)";
    struct Case {
        const char* name;
        App::Data data;
        std::function<void(const fs::path& data_dir)> prepare;
        const char* first_line_pattern;
        std::string encoding;  // after the path on the second line
    };
    const Case cases[] = {
        {"no data folder", App::Data::Missing, [](const fs::path&) {},
         R"(Unable to open file: \S.*)", ""},
        {"no palettes.json", App::Data::Copy,
         [](const fs::path& data) { fs::remove(data / "palettes.json"); },
         R"(Unable to open file: \S.*)", ""},
        {"a folder in place of palettes.json", App::Data::Copy,
         [](const fs::path& data) {
             fs::remove(data / "palettes.json");
             fs::create_directory(data / "palettes.json");
         },
         R"(Unable to open file: Is a directory)", ""},
        {"empty palettes.json", App::Data::Copy,
         [](const fs::path& data) { std::ofstream(data / "palettes.json", std::ios::trunc); },
         R"(Unable to parse JSON: EOF while parsing a value at line 1 column 0)", ""},
        {"palettes.json with a byte-order mark", App::Data::Copy,
         [](const fs::path& data) {
             std::ofstream(data / "palettes.json", std::ios::trunc) << "\xEF\xBB\xBF{\"palettes\": []}";
         },
         R"(Unable to parse JSON: expected value at line 1 column 1)",
         " (it starts with a UTF-8 byte-order mark" + fix},
        {"palettes.json in UTF-16", App::Data::Copy,
         [](const fs::path& data) {
             std::ofstream(data / "palettes.json", std::ios::trunc | std::ios::binary)
                 << std::string("\xFF\xFE{\0}\0", 6);
         },
         R"(Unable to parse JSON: expected value at line 1 column 1)",
         " (it is UTF-16 little-endian, with a byte-order mark" + fix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app(server_, c.data);
        c.prepare(app.data_dir());
        app.start();

        const std::optional<int> status = app.wait_for_exit();
        ASSERT_TRUE(status) << "still running" << app.report();
        EXPECT_NE(*status, 0) << app.report();
        const fs::path tried = fs::canonical(app.work_dir()) / "data" / "palettes.json";
        const std::string second_line = "Palette file tried: " + tried.string() + c.encoding;
        EXPECT_TRUE(std::regex_match(
            app.err(), std::regex(std::string(c.first_line_pattern) + "\n" +
                                  std::regex_replace(second_line, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                     R"(\$&)") +
                                  "\n")))
            << app.report();
        EXPECT_EQ(app.out(), "");
    }
}

TEST_F(ShellE2eTest, AMissingIconIsReportedAndTheProgramRunsOn) {
    App app(server_);
    fs::remove(app.data_dir() / "zoom-minus.png");
    app.start();

    // The first frame, which loads the icons, is on screen.
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    EXPECT_TRUE(app.running()) << app.report();
    EXPECT_NE(app.err().find("zoom-minus.png"), std::string::npos) << app.report();

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

TEST_F(ShellE2eTest, EachSkippedColourIsReportedOnOneLine) {
    App app(server_);
    std::ofstream(app.data_dir() / "palettes.json", std::ios::trunc)
        << R"({"palettes": [{"name": "Two\nLines", "palette": ["#000000", "nope", "#12\r34"]}]})";
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    EXPECT_EQ(app.err(),
              "Skipping colour \"nope\" in palette \"Two\\nLines\": not a colour\n"
              "Skipping colour \"#12\\r34\" in palette \"Two\\nLines\": not a colour\n");
}

TEST_F(ShellE2eTest, ARendererThatCannotStartIsReportedWithStatusOne) {
    App app(server_);
    app.extra_env.push_back(std::string("LD_LIBRARY_PATH=") + test_paths::kNoGlFunctionsDir);
    app.start();
    const std::optional<int> status = app.wait_for_exit();
    ASSERT_TRUE(status) << "still running" << app.report();
    EXPECT_EQ(*status, 1) << app.report();
    // ImGui's loader says its own line first.
    EXPECT_TRUE(std::regex_search(app.err(), std::regex(R"((^|\n)Error: \S[^\n]*\n$)")))
        << app.report();
    EXPECT_EQ(app.out(), "");
}

}  // namespace
}  // namespace e2e
