// Where the save dialog starts. A plain Enter saves in the working folder,
// unless that is the program's own folder (an installed program is started
// in its install folder) or cannot be written: then it saves into the user's
// Pictures folder, or else their home folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

TEST(StartFolderE2eTest, EnterSavesInTheWorkingFolderUnlessItIsTheProgramsOwnOrReadOnly) {
    enum class Work {
        Writable,  // an ordinary folder of the user's
        ReadOnly,  // as an install folder is to its user
        Program,   // the program lies in it, and the user may write there
    };
    struct Case {
        const char* name;
        Work work;
        bool pictures_configured;  // in ~/.config/user-dirs.dirs
        bool pictures_exists;
        const char* saved_in;  // below HOME, or "." for the working folder
    };
    const Case cases[] = {
        {"Pictures folder", Work::ReadOnly, true, true, "Pictures"},
        {"Pictures configured but missing", Work::ReadOnly, true, false, ""},
        {"no Pictures folder configured", Work::ReadOnly, false, false, ""},
        {"Pictures not configured but there", Work::ReadOnly, false, true, "Pictures"},
        {"the program's own folder", Work::Program, false, true, "Pictures"},
        {"the program's own folder, no Pictures", Work::Program, false, false, ""},
        {"a writable working folder stays", Work::Writable, true, true, "."},
    };
    XServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app(server);
        if (c.pictures_configured) {
            fs::create_directories(app.home() / ".config");
            std::ofstream(app.home() / ".config" / "user-dirs.dirs")
                << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
        }
        if (c.pictures_exists) fs::create_directory(app.home() / "Pictures");
        fs::path program = test_paths::kProgram;
        if (c.work == Work::Program) {
            program = app.work_dir() / "pindle";
            fs::copy_file(test_paths::kProgram, program);
        }
        // Readable by everyone whatever the umask, and read-only for its
        // owner, which holds back anyone but root.
        const auto readable = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        if (c.work == Work::ReadOnly) {
            fs::permissions(app.work_dir(), readable, fs::perm_options::replace);
            fs::permissions(app.data_dir(), readable, fs::perm_options::replace);
        }
        if (geteuid() == 0) {
            // The sandbox is the user's but for a read-only working folder.
            app.open_to_unprivileged_user();
            if (c.work != Work::ReadOnly) give_to_unprivileged_user(app.work_dir());
            app.command = as_unprivileged_user(program.string());
        } else {
            app.command = {program.string()};
        }
        const std::vector<std::string> work_before = list_tree(app.work_dir());

        app.start();
        ASSERT_TRUE(app.wait_for_canvas()) << app.report();
        ASSERT_TRUE(save_through_dialog(app, ""));
        ASSERT_TRUE(poll_until([&] { return !app.out().empty() || !app.err().empty(); }))
            << app.report();
        ASSERT_TRUE(app.wait_until_idle()) << app.report();

        const fs::path folder = std::string(c.saved_in) == "." ? app.work_dir()
                                                               : app.home() / c.saved_in;
        const fs::path expected = folder / "pixel_art.png";
        EXPECT_EQ(app.out(), "Image saved to " + expected.lexically_normal().string() + "\n")
            << app.report();
        EXPECT_EQ(app.err(), "");
        std::string error;
        const std::optional<PngFile> png = read_png(expected, error);
        EXPECT_TRUE(png) << error;
        struct stat info {};
        if (png && stat(expected.c_str(), &info) == 0) {
            EXPECT_EQ(png->image.width, 32);
            if (geteuid() == 0) {
                EXPECT_EQ(info.st_uid, kUnprivilegedUser) << "written by the user";
            }
        }
        if (folder != app.work_dir()) {
            EXPECT_EQ(list_tree(app.work_dir()), work_before);
        }

        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    }
}

// The package as the user may have it: unpacked into a folder of their own,
// which they may write. Its launcher starts the program in its own folder;
// a plain Enter must not put the picture among the program's files.
TEST(StartFolderE2eTest, TheUnpackedPackageSavesAPlainEnterInPicturesNotBesideTheProgram) {
    const fs::path package = test_paths::kDeb;
    if (!fs::is_regular_file(package)) {
        GTEST_SKIP() << package << " is missing: `make dist` builds it (`make test` runs it first)";
    }
    XServer server;
    App app(server, App::Data::Missing);
    const fs::path unpacked = app.sandbox() / "unpacked";
    fs::create_directory(unpacked);
    const std::string unpack = "dpkg-deb -x '" + package.string() + "' '" + unpacked.string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    const fs::path launcher = unpacked / "usr/bin/pindle";
    const fs::path program_folder = unpacked / "usr/lib/pindle";
    fs::create_directory(app.home() / "Pictures");
    if (geteuid() == 0) {
        app.open_to_unprivileged_user();
        give_to_unprivileged_user(app.work_dir());
        give_to_unprivileged_user(unpacked);
        app.command = as_unprivileged_user(launcher.string());
    } else {
        app.command = {launcher.string()};
    }
    const std::vector<std::string> program_files = list_tree(program_folder);

    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    ASSERT_TRUE(save_through_dialog(app, ""));
    ASSERT_TRUE(poll_until([&] { return !app.out().empty() || !app.err().empty(); }))
        << app.report();
    ASSERT_TRUE(app.wait_until_idle()) << app.report();

    const fs::path expected = app.home() / "Pictures" / "pixel_art.png";
    EXPECT_EQ(app.out(), "Image saved to " + expected.lexically_normal().string() + "\n")
        << app.report();
    EXPECT_EQ(app.err(), "");
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(list_tree(program_folder), program_files) << "nothing written beside the program";

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

}  // namespace
}  // namespace e2e
