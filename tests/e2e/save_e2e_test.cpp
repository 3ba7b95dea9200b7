// File > Save through the real GTK save dialog, driven from the keyboard.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class SaveE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder());
        app_.start();
        canvas_ = app_.wait_for_canvas();
        ASSERT_TRUE(canvas_) << app_.report();
    }

    // An empty folder to save into, so the dialog has no names to complete.
    fs::path folder() const { return app_.sandbox() / "saved"; }

    XServer server_;
    App app_{server_};
    std::optional<Rect> canvas_;
};

// Empty when `png` is the untouched start picture: 32 x 32 white, stored as
// 8-bit truecolour without alpha, not interlaced.
std::string differences_from_start_picture(const PngFile& png) {
    std::string wrong;
    if (png.bit_depth != 8) wrong += " bit depth " + std::to_string(png.bit_depth);
    if (png.color_type != 2) wrong += " colour type " + std::to_string(png.color_type);
    if (png.interlace != 0) wrong += " interlaced";
    if (png.image.width != 32 || png.image.height != 32) {
        return wrong + " size " + std::to_string(png.image.width) + "x" +
               std::to_string(png.image.height);
    }
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (png.image.at(x, y) != kWhite) {
                wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ") not white";
            }
        }
    }
    return wrong;
}

TEST_F(SaveE2eTest, TheChosenPathGetsThePictureAndOneLineOnStdout) {
    struct Case {
        const char* name;
        const char* typed;  // in folder(); empty: Enter on the proposed name
        const char* written;
    };
    const Case cases[] = {
        {"the proposed name as it stands", "", "pixel_art.png"},
        {"a name with .png", "picture.png", "picture.png"},
        {"a name without extension gets .png", "drawing", "drawing.png"},
        {"an extension in capitals", "LOUD.PNG", "LOUD.PNG"},
    };
    std::string out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string typed = *c.typed == '\0' ? "" : (folder() / c.typed).string();
        ASSERT_TRUE(save_through_dialog(app_, typed));
        ASSERT_TRUE(poll_until([&] { return app_.out().size() > out.size(); })) << app_.report();
        ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
        const std::string line = app_.out().substr(out.size());
        out = app_.out();

        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex("Image saved to (/[^\n]*)\n")))
            << "line: " << line << app_.report();
        const fs::path saved = match[1].str();
        EXPECT_EQ(saved.filename(), c.written);
        if (*c.typed != '\0') {
            EXPECT_EQ(saved, folder() / c.written);
        } else {
            // The dialog starts in a folder of the system's choosing; the
            // program runs with everything it may see inside the sandbox.
            EXPECT_EQ(saved.string().rfind(app_.sandbox().string(), 0), 0u) << saved;
        }
        std::string error;
        const std::optional<PngFile> png = read_png(saved, error);
        ASSERT_TRUE(png) << error;
        EXPECT_EQ(differences_from_start_picture(*png), "");
    }
    // Nothing but the chosen files: no temporary file left behind.
    EXPECT_EQ(list_tree(folder()).size(), 3u) << ::testing::PrintToString(list_tree(folder()));

    // The program still takes clicks: the one that opened the dialog did not
    // stay pressed.
    ASSERT_TRUE(close_menus(app_));
    const int x = canvas_->x + 30;
    const int y = canvas_->y + 30;
    app_.click(x, y);
    EXPECT_TRUE(poll_until([&] { return app_.pixel(x, y) == kBlack; })) << app_.report();

    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
    EXPECT_EQ(app_.out(), out);
    EXPECT_EQ(app_.err(), "");
}

TEST_F(SaveE2eTest, EscapeCancelsWithoutWritingOrPrintingAnything) {
    const std::vector<std::string> work_before = list_tree(app_.work_dir());

    XWindow dialog = 0;
    ASSERT_TRUE(open_save_dialog(app_, dialog));
    // A name typed and then thrown away must not be written either.
    app_.key_in(dialog, "ctrl+a");
    app_.type_in(dialog, (folder() / "cancelled.png").string());
    // The typed folder is listed for completion in the background.
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    app_.key_in(dialog, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << "the dialog stayed open" << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();

    EXPECT_EQ(list_tree(folder()), std::vector<std::string>{});
    EXPECT_EQ(list_tree(app_.work_dir()), work_before);
    EXPECT_EQ(app_.out(), "");
    EXPECT_EQ(app_.err(), "");

    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
    EXPECT_EQ(app_.out(), "");
}

// Clicks on the editor while the dialog is open reach its window, as GTK runs
// the dialog beside it; they paint nothing, then or once the dialog is gone,
// and clicks after it work as ever.
TEST_F(SaveE2eTest, ClicksWhileTheDialogIsOpenPaintNothing) {
    XWindow dialog = 0;
    ASSERT_TRUE(open_save_dialog(app_, dialog));
    const Rect window = app_.window_rect();
    // The dialog opens over the canvas; moved to its right, as a user would
    // drag it, it leaves the canvas to click.
    const int move_to = window.x + canvas_->right() + 20;
    app_.xdotool({"windowmove", std::to_string(dialog), std::to_string(move_to),
                  std::to_string(window.y)});
    ASSERT_TRUE(poll_until([&] { return app_.rect_of(dialog).x == move_to; }))
        << "the dialog stays at " << app_.rect_of(dialog) << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    const Rect shown = app_.rect_of(dialog);
    // The dialog's rectangle in window coordinates, with a margin for its frame.
    const Rect covered{shown.x - window.x - 10, shown.y - window.y - 10, shown.width + 20,
                       shown.height + 20};
    const auto free = [&](int x, int y) {
        return x < covered.x || x >= covered.right() || y < covered.y || y >= covered.bottom();
    };
    std::vector<std::pair<int, int>> spots;
    for (int y = canvas_->y + 8; y < canvas_->bottom() - 8 && spots.size() < 6; y += 40) {
        for (int x = canvas_->x + 8; x < canvas_->right() - 8 && spots.size() < 6; x += 40) {
            if (free(x, y) && x < window.width && y < window.height) spots.emplace_back(x, y);
        }
    }
    ASSERT_GE(spots.size(), 3u) << "the dialog " << shown << " leaves too little of the canvas "
                                << *canvas_ << " to click" << app_.report();
    // The last one is kept for the click after the dialog.
    const std::pair<int, int> after = spots.back();
    spots.pop_back();
    for (const auto& [x, y] : spots) app_.click(x, y);
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();

    app_.key_in(dialog, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << "the dialog stayed open" << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    const Image shot = app_.save_screenshot("after-dialog");
    for (const auto& [x, y] : spots) {
        EXPECT_EQ(shot.at(x, y), kWhite) << "a click at (" << x << ", " << y
                                         << ") made while the dialog was open painted";
    }

    // As after any save, a click beside the canvas first leaves the menu bar;
    // then a click paints.
    ASSERT_TRUE(close_menus(app_));
    app_.click(after.first, after.second);
    EXPECT_TRUE(poll_until([&] { return app_.pixel(after.first, after.second) == kBlack; }))
        << "a click after the dialog painted nothing" << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    const Image last = app_.screenshot();
    for (const auto& [x, y] : spots) EXPECT_EQ(last.at(x, y), kWhite) << x << ", " << y;
    EXPECT_EQ(app_.out(), "");
    EXPECT_EQ(app_.err(), "");
}

// File > Save onto a file that exists: the path typed, Enter, and GTK's
// question whether to replace it answered with "Replace".
::testing::AssertionResult replace_through_dialog(App& app, const fs::path& path) {
    XWindow dialog = 0;
    const ::testing::AssertionResult opened = open_save_dialog(app, dialog);
    if (!opened) return opened;
    app.key_in(dialog, "ctrl+a");
    app.type_in(dialog, path.string());
    if (!app.wait_until_idle()) return ::testing::AssertionFailure() << "never idle";
    app.key_in(dialog, "Return");
    XWindow question = 0;
    const bool asked = poll_until([&] {
        for (const XWindow window : app.other_windows()) {
            if (window != dialog) question = window;
        }
        return question != 0;
    });
    if (!asked) {
        return ::testing::AssertionFailure() << "GTK did not ask before replacing " << path
                                             << app.report();
    }
    if (!app.wait_until_idle()) return ::testing::AssertionFailure() << "never idle";
    app.key_in(question, "alt+r");
    if (!app.wait_until_no_other_window()) {
        return ::testing::AssertionFailure() << "the dialog stayed open after Replace"
                                             << app.report();
    }
    return ::testing::AssertionSuccess();
}

// As the user, not root: a file the user may not write is refused as a plain
// write would refuse it, even though GTK asked and the folder would let a new
// file replace it; a file the user may write is written, as the same file,
// even where no new file can be made beside it.
TEST(SaveAsUserE2eTest, SavesSucceedAndFailWhereAPlainWriteWould) {
    XServer server;
    App app(server);
    const fs::path saved = app.sandbox() / "saved";
    const fs::path locked = app.sandbox() / "locked";
    fs::create_directory(saved);
    fs::create_directory(locked);
    const auto write = [](const fs::path& path) { std::ofstream(path) << "old picture"; };
    write(saved / "read-only.png");
    write(saved / "linked.png");
    fs::create_hard_link(saved / "linked.png", saved / "other-name.png");
    write(locked / "mine.png");
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto read_write = read_only | fs::perms::owner_write;
    fs::permissions(saved / "read-only.png", read_only, fs::perm_options::replace);
    fs::permissions(saved / "linked.png", read_write, fs::perm_options::replace);
    fs::permissions(locked / "mine.png", read_write, fs::perm_options::replace);
    if (geteuid() == 0) {
        app.open_to_unprivileged_user();
        give_to_unprivileged_user(app.work_dir());
        give_to_unprivileged_user(saved);
        give_to_unprivileged_user(locked);
        // The folder is root's again; the file in it stays the user's.
        ASSERT_EQ(lchown(locked.c_str(), 0, 0), 0);
        app.command = as_unprivileged_user(test_paths::kProgram);
    }
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec,
                    fs::perm_options::replace);

    struct Case {
        const char* name;
        fs::path path;
        bool written;  // else refused with "Permission denied"
        fs::perms mode;
    };
    const Case cases[] = {
        {"read-only file in a writable folder", saved / "read-only.png", false, read_only},
        {"writable file in a read-only folder", locked / "mine.png", true, read_write},
        {"file with a second hard link", saved / "linked.png", true, read_write},
    };
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    std::string out;
    std::string err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> folder_before = list_tree(c.path.parent_path());
        struct stat before {};
        ASSERT_EQ(stat(c.path.c_str(), &before), 0);

        ASSERT_TRUE(replace_through_dialog(app, c.path));
        ASSERT_TRUE(poll_until([&] {
            return app.out().size() > out.size() || app.err().size() > err.size();
        })) << app.report();
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const std::string new_out = app.out().substr(out.size());
        const std::string new_err = app.err().substr(err.size());
        out = app.out();
        err = app.err();

        struct stat after {};
        ASSERT_EQ(stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::all, c.mode);
        if (!c.written) {
            EXPECT_EQ(new_out, "");
            EXPECT_EQ(new_err, "Failed to save image: cannot write " + c.path.string() +
                                   ": Permission denied\n");
            EXPECT_EQ(list_tree(c.path.parent_path()), folder_before) << "the file is as it was";
            continue;
        }
        EXPECT_EQ(new_out, "Image saved to " + c.path.string() + "\n");
        EXPECT_EQ(new_err, "");
        std::string error;
        const std::optional<PngFile> png = read_png(c.path, error);
        EXPECT_TRUE(png) << error;
        if (png) {
            EXPECT_EQ(differences_from_start_picture(*png), "");
        }
        // No temporary file is left beside it, and the file's other name
        // shows the new picture too.
        for (const auto& entry : fs::directory_iterator(c.path.parent_path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".pindle-save-", 0), 0u)
                << entry.path();
        }
        if (c.path.filename() == "linked.png") {
            EXPECT_TRUE(read_png(saved / "other-name.png", error)) << error;
        }
    }
    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

// Started in a folder whose name is no UTF-8 (here the byte 0xFF), a plain
// Enter in the dialog saves there, at the folder's very bytes, and the line
// names it with the byte written as \xFF. As the user, not root.
TEST(SaveAsUserE2eTest, AFolderNameThatIsNoTextIsSavedTo) {
    XServer server;
    App app(server);
    const fs::path started_in = app.work_dir() / "\xFF";
    fs::create_directory(started_in);
    // The program reads ./data/ where it is started.
    fs::create_directory_symlink(app.data_dir(), started_in / "data");
    std::vector<std::string> program = {test_paths::kProgram};
    if (geteuid() == 0) {
        app.open_to_unprivileged_user();
        give_to_unprivileged_user(app.work_dir());
        program = as_unprivileged_user(test_paths::kProgram);
    }
    // The shell changes folder and hands over to the program; setpriv, not
    // the user's shell, starts it, as in the other tests as the user, so
    // the build folder need not be open to that user on the way.
    app.command = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                   started_in.string()};
    app.command.insert(app.command.end(), program.begin(), program.end());

    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    ASSERT_TRUE(save_through_dialog(app, ""));
    ASSERT_TRUE(poll_until([&] { return !app.out().empty() || !app.err().empty(); }))
        << "no line at all" << app.report();
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    EXPECT_EQ(app.out(), "Image saved to " + app.work_dir().string() + "/\\xFF/pixel_art.png\n")
        << app.report();
    EXPECT_EQ(app.err(), "");
    std::string error;
    const std::optional<PngFile> png = read_png(started_in / "pixel_art.png", error);
    ASSERT_TRUE(png) << error;
    EXPECT_EQ(differences_from_start_picture(*png), "");

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

}  // namespace
}  // namespace e2e
