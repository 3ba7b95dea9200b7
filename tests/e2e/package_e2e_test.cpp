// The Debian package that `make dist` builds, unpacked as dpkg would lay it
// out but into a folder of its own: its launcher, started from another
// folder, must find the program and its data.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kPackage = test_paths::kDeb;

// Standard output of a shell command, or nothing when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    return text;
}

std::string quoted(const fs::path& path) {
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

class PackageE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_regular_file(kPackage)) {
            GTEST_SKIP() << kPackage << " is missing: `make dist` builds it (`make test` runs it first)";
        }
    }
};

// The libraries the program loads itself, which dpkg-shlibdeps cannot see:
// GTK for the save dialog, and what GLFW (linked in) loads for X11 and for
// Wayland. GLFW itself is no package's.
TEST_F(PackageE2eTest, DependsOnWhatTheProgramLoads) {
    struct Case {
        const char* field;
        const char* package;
    };
    const Case cases[] = {
        {"Depends", "libspng0"},           {"Depends", "libgtk-3-0"},
        {"Depends", "libx11-6"},           {"Depends", "libxrandr2"},
        {"Depends", "libxinerama1"},       {"Depends", "libxcursor1"},
        {"Depends", "libxi6"},             {"Depends", "libegl1"},
        {"Depends", "libwayland-client0"}, {"Depends", "libwayland-cursor0"},
        {"Depends", "libwayland-egl1"},    {"Depends", "libxkbcommon0"},
        {"Recommends", "libdecor-0-0"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> field =
            output_of("dpkg-deb -f " + quoted(kPackage) + " " + c.field);
        ASSERT_TRUE(field) << c.field;
        EXPECT_NE(field->find(c.package), std::string::npos)
            << c.package << " in " << c.field << ": " << *field;
    }
    const std::optional<std::string> depends =
        output_of("dpkg-deb -f " + quoted(kPackage) + " Depends");
    ASSERT_TRUE(depends);
    EXPECT_EQ(depends->find("libglfw"), std::string::npos) << *depends;
}

TEST_F(PackageE2eTest, LauncherStartedFromAnotherFolderOpensTheWindowWithThePalettes) {
    const TempDir root("pindle-deb-");
    ASSERT_TRUE(output_of("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path())));
    for (const char* file : {"usr/bin/pindle", "usr/lib/pindle/pindle",
                             "usr/lib/pindle/data/palettes.json",
                             "usr/share/applications/org.pindle.pindle.desktop",
                             "usr/share/doc/pindle/copyright"}) {
        EXPECT_TRUE(fs::is_regular_file(root.path() / file)) << file;
    }

    XServer server;
    // The working folder has no data folder: only the launcher can lead the
    // program to its own.
    App app(server, App::Data::Missing);
    app.command = {(root.path() / "usr/bin/pindle").string()};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    EXPECT_EQ(app.window_title(), "Pindle - Pixel Editor");

    // The palettes' swatches in the left panel: PICO-8's red and Game Boy's
    // darkest green, each a square of about 20 points.
    const Image shot = app.save_screenshot("started");
    const Rect left_panel{0, 0, 200, shot.height};
    for (const Color swatch : {Color{0xFF, 0x00, 0x4D}, Color{0x0F, 0x38, 0x0F}}) {
        EXPECT_FALSE(find_areas(shot, left_panel, swatch, 0, 12, 12).empty())
            << "no swatch of " << swatch << app.report();
    }
    EXPECT_EQ(app.err(), "");

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

}  // namespace
}  // namespace e2e
