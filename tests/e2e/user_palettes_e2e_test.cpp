// The installed program with the user's own palettes: the launcher gives the
// program ${XDG_CONFIG_HOME:-~/.config}/pindle/palettes.json when it exists
// and the shipped file otherwise, in a private folder of its own that goes
// when the program ends; the save dialog still starts in Pictures.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr Color kShippedRed{0xFF, 0x00, 0x4D};  // PICO-8's red, in the shipped file
constexpr Color kMine{0x12, 0xAB, 0x34};
constexpr Color kOther{0x56, 0x34, 0xCD};

std::string palette_file_of(Color color) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", color.r, color.g, color.b);
    return std::string("{\"palettes\": [{\"name\": \"Mine\", \"palette\": [\"") + hex + "\"]}]}\n";
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The installed layout, in a folder whose name has spaces: the launcher in
// bin/, the program and its data in lib/pindle/.
struct Installed {
    TempDir root{"pindle user palettes "};
    fs::path launcher = root.path() / "bin" / "pindle";

    Installed() {
        fs::create_directories(root.path() / "bin");
        fs::create_directories(root.path() / "lib" / "pindle");
        fs::copy_file(test_paths::kLauncher, launcher);
        fs::copy_file(test_paths::kProgram, root.path() / "lib" / "pindle" / "pindle");
        fs::copy(fs::path(test_paths::kSourceDir) / "data", root.path() / "lib" / "pindle" / "data",
                 fs::copy_options::recursive);
        // As a package installs it: everyone may read and run it, only root
        // may change it.
        const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(root.path(), everyone, fs::perm_options::replace);
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            fs::permissions(entry.path(), everyone, fs::perm_options::replace);
        }
    }
};

// The launcher's folders in the runtime folder (GTK may keep its own there).
std::vector<fs::path> run_folders(const App& app) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(app.runtime_dir())) {
        if (entry.path().filename().string().rfind("pindle.", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// Nothing of the launcher's is left once the program has ended.
bool run_folder_gone(const App& app) {
    return poll_until([&] { return run_folders(app).empty(); });
}

bool shows_swatch(App& app, Color color) {
    const Image shot = app.screenshot();
    return !find_areas(shot, Rect{0, 0, 200, shot.height}, color, 0, 12, 12).empty();
}

TEST(UserPalettesE2eTest, TheUsersFileWhenThereIsOneElseTheShippedOne) {
    enum class Config { Unset, Elsewhere, Relative };
    struct Case {
        const char* name;
        Config config;           // XDG_CONFIG_HOME
        bool in_home_config;     // a file of kMine in ~/.config/pindle
        bool elsewhere;          // a file of kOther in "<sandbox>/my config/pindle"
        Color shown;
        Color not_shown;
    };
    const Case cases[] = {
        {"no file of the user's", Config::Unset, false, false, kShippedRed, kMine},
        {"~/.config/pindle/palettes.json", Config::Unset, true, false, kMine, kShippedRed},
        {"XDG_CONFIG_HOME, with a space", Config::Elsewhere, true, true, kOther, kMine},
        {"XDG_CONFIG_HOME without a file there", Config::Elsewhere, true, false, kShippedRed, kMine},
        {"a relative XDG_CONFIG_HOME is ignored", Config::Relative, true, false, kMine, kShippedRed},
    };
    Installed installed;
    XServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app(server, App::Data::Missing);
        const fs::path elsewhere = app.sandbox() / "my config";
        if (c.in_home_config) write_file(app.home() / ".config/pindle/palettes.json", palette_file_of(kMine));
        if (c.elsewhere) write_file(elsewhere / "pindle/palettes.json", palette_file_of(kOther));
        switch (c.config) {
        case Config::Unset: app.command = {"/usr/bin/env", "-u", "XDG_CONFIG_HOME"}; break;
        case Config::Elsewhere: app.command = {"/usr/bin/env", "XDG_CONFIG_HOME=" + elsewhere.string()}; break;
        case Config::Relative: app.command = {"/usr/bin/env", "XDG_CONFIG_HOME=my config"}; break;
        }
        app.command.push_back(installed.launcher.string());
        app.start();
        ASSERT_TRUE(app.wait_for_canvas()) << app.report();
        EXPECT_TRUE(shows_swatch(app, c.shown)) << "no swatch of " << c.shown << app.report();
        EXPECT_FALSE(shows_swatch(app, c.not_shown)) << "a swatch of " << c.not_shown << app.report();
        EXPECT_EQ(app.err(), "");
        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
        EXPECT_TRUE(run_folder_gone(app)) << "left behind in " << app.runtime_dir();
    }
}

// A stop names the file the user wrote, not the link the launcher made.
TEST(UserPalettesE2eTest, AStopNamesTheUsersFile) {
    Installed installed;
    XServer server;
    App app(server, App::Data::Missing);
    const fs::path file = app.home() / ".config/pindle/palettes.json";
    write_file(file, "{\"palettes\": [\n");
    app.command = {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", installed.launcher.string()};
    app.start();
    const std::optional<int> status = app.wait_for_exit();
    ASSERT_TRUE(status) << app.report();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(app.err().rfind("Unable to parse JSON: ", 0), 0u) << app.report();
    EXPECT_NE(app.err().find("\nPalette file tried: " + file.string() + "\n"), std::string::npos)
        << app.report();
    EXPECT_TRUE(run_folder_gone(app)) << "left behind in " << app.runtime_dir();
}

// The folder goes even when the program cannot clean up after itself.
TEST(UserPalettesE2eTest, TheRunFolderGoesWhenTheProgramIsKilled) {
    Installed installed;
    XServer server;
    App app(server, App::Data::Missing);
    app.command = {installed.launcher.string()};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    EXPECT_EQ(run_folders(app).size(), 1u) << "the program runs in a folder of the runtime folder";
    ASSERT_EQ(kill(app.pid(), SIGKILL), 0);
    EXPECT_EQ(app.wait_for_exit(), 128 + SIGKILL);
    EXPECT_TRUE(run_folder_gone(app)) << "left behind in " << app.runtime_dir();
}

// A plain Enter in the save dialog saves into Pictures, as it did when the
// program ran in its install folder: never into the folder that goes.
TEST(UserPalettesE2eTest, ThePlainEnterOfTheSaveDialogSavesInPictures) {
    struct Case {
        const char* name;
        bool as_root;
    };
    std::vector<Case> cases = {{"as the user", false}};
    if (geteuid() == 0) cases.push_back({"as root, who may write any folder", true});
    Installed installed;
    XServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app(server, App::Data::Missing);
        fs::create_directory(app.home() / "Pictures");
        if (geteuid() == 0 && !c.as_root) {
            app.open_to_unprivileged_user();
            give_to_unprivileged_user(app.work_dir());
            app.command = as_unprivileged_user(installed.launcher.string());
        } else {
            app.command = {installed.launcher.string()};
        }
        app.start();
        ASSERT_TRUE(app.wait_for_canvas()) << app.report();
        ASSERT_TRUE(save_through_dialog(app, ""));
        ASSERT_TRUE(poll_until([&] { return !app.out().empty() || !app.err().empty(); })) << app.report();
        const fs::path expected = app.home() / "Pictures" / "pixel_art.png";
        EXPECT_EQ(app.out(), "Image saved to " + expected.string() + "\n") << app.report();
        EXPECT_TRUE(fs::is_regular_file(expected));
        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
        EXPECT_TRUE(run_folder_gone(app)) << "left behind in " << app.runtime_dir();
    }
}

}  // namespace
}  // namespace e2e
