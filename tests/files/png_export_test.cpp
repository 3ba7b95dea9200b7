/*
 * Checks how a pixel picture is exported as PNG, from the path given by the save dialog to the
 * bytes on disk and the line printed for the user. Most tests put a picture in the editor, let a
 * fake dialog answer with a path, call save_png, then read the file back and compare it along with
 * the printed text and what else lies in the folder. Tests that depend on file permissions run the
 * save inside without_root and get both output texts back as one string. The fixture's two streams
 * keep growing between saves, so a loop has to empty them before it compares again. Some tests
 * skip the dialog and call name_for_display, replace_file or picture_rgb_buffer directly.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "files/png_export.h"
#include "platform/save_dialog.h"
#include "attribute_test_support.h"
#include "png_test_support.h"
#include "unprivileged_linux_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the same prepared answer on each call, so a test needs no window. An empty answer stands
// for a cancelled dialog.
class FakeSaveDialog : public SaveDialog {
public:
    explicit FakeSaveDialog(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
    std::optional<fs::path> choose_png_path() override {
        // Counted so that save_to can prove one save asks for a path exactly once, even when the
        // answer is a cancel.
        ++calls;
        return answer_;
    }
    int calls = 0;

private:
    std::optional<fs::path> answer_;
};

// A colour that differs for every position of a picture up to 128 x 128, so a
// swapped axis or a shifted row shows.
Rgb pattern(std::uint64_t x, std::uint64_t y) {
    // Up to 128 x 128 the channels stay within a byte without wrapping: x = 127 gives red 255 and
    // y = 127 gives green 254. Red alone identifies the column and green alone the row; blue mixes
    // both, so for (2, 1) it is 2 ^ 2 = 0.
    return Rgb{static_cast<std::uint8_t>(x * 2 + 1), static_cast<std::uint8_t>(y * 2),
               static_cast<std::uint8_t>(x ^ (y << 1))};
}

// Fills the rows and sets the size fields to match them. The two are stored apart, which lets a
// test change width and height afterwards without touching the rows.
void paint_pattern(PixelEditor& editor, std::uint64_t width, std::uint64_t height) {
    // The outer vector holds rows, so a pixel is addressed as pixels[y][x]. Using assign drops
    // whatever an earlier, larger picture left behind.
    editor.pixels.assign(height, std::vector<Rgb>(width));
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) editor.pixels[y][x] = pattern(x, y);
    }
    editor.width = width;
    editor.height = height;
}

// GoogleTest builds a new fixture for each test, so folder, editor and streams start fresh per
// test, but not per round of a loop inside one test.
class PngExportTest : public ::testing::Test {
protected:
    // Saves the fixture's editor with a dialog that answers `path`, adding the printed text to
    // `out` and `err`. An empty path plays a cancelled dialog, and even then the dialog must have
    // been asked once.
    void save_to(const std::optional<fs::path>& path) {
        FakeSaveDialog dialog(path);
        save_png(editor, dialog, out, err);
        EXPECT_EQ(dialog.calls, 1);
    }

    // The file must be an 8-bit truecolour PNG without interlacing or
    // ancillary chunks, holding `expected` at every pixel.
    void expect_png(const fs::path& path, std::uint32_t width, std::uint32_t height,
                    const std::function<Rgb(std::uint32_t, std::uint32_t)>& expected) {
        // The ASSERT checks in this helper end only the helper, not the test that called it; the
        // test is still marked as failed and goes on with its next check.
        const std::optional<StoredPng> png = read_stored_png(path);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->ihdr.width, width);
        EXPECT_EQ(png->ihdr.height, height);
        EXPECT_EQ(png->ihdr.bit_depth, 8);
        EXPECT_EQ(png->ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
        EXPECT_EQ(png->ihdr.interlace_method, SPNG_INTERLACE_NONE);
        // Must hold before the loops below index the data: three bytes per pixel and no padding,
        // so 5 x 3 gives 45 bytes.
        ASSERT_EQ(png->data.size(), std::size_t{width} * height * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Rows lie one after another from the top. In a 5 x 3 picture pixel (4, 2) starts
                // at (2 * 5 + 4) * 3 = 42 and ends at byte 44, the last one. The multiplication is
                // done in size_t, so it does not overflow in 32 bits.
                const std::size_t at = (std::size_t{y} * width + x) * 3;
                const Rgb actual{png->data[at], png->data[at + 1], png->data[at + 2]};
                const Rgb want = expected(x, y);
                // An ASSERT, so the first wrong pixel ends the comparison; a shifted 128 x 128
                // picture would otherwise report up to 16384 failures.
                ASSERT_TRUE(actual == want)
                    << "pixel (" << x << ", " << y << ") is " << int{actual.r} << ","
                    << int{actual.g} << "," << int{actual.b} << " instead of " << int{want.r}
                    << "," << int{want.g} << "," << int{want.b};
            }
        }
        const std::vector<std::string> chunks = png_chunk_types(path);
        // A header, at least one data chunk and the end chunk make three. Stopping here also keeps
        // front() and back() away from an empty list.
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        // Looks at everything between the first and the last chunk, so a text, time or gamma chunk
        // would fail here. The image data may be split over several IDAT chunks.
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
    }

    // Compares the whole stream, not its last line, so text from an earlier save must have been
    // cleared before. `path` is the one chosen in the dialog, which for a link is the link itself.
    void expect_saved(const fs::path& path) {
        EXPECT_EQ(out.str(), "Image saved to " + path.string() + "\n");
        EXPECT_EQ(err.str(), "");
    }

    TempFolder folder;
    // Left as constructed, this is a 32 x 32 white picture, which many tests use as it is.
    PixelEditor editor;
    std::ostringstream out;
    std::ostringstream err;
};

// Covers the plainest save, with an untouched editor. The folder listing at the end also shows
// that no temporary file stays beside the picture.
TEST_F(PngExportTest, StartPictureIsA32By32WhitePng) {
    const fs::path path = folder / "pixel_art.png";
    save_to(path.string());
    expect_png(path, 32, 32, [](std::uint32_t, std::uint32_t) { return kWhite; });
    expect_saved(path);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pixel_art.png"});
}

// The one-row and one-column pictures expose swapped width and height, and 5 x 3 has rows of 15
// bytes, so padding to a multiple of four would shift the second row. 128 x 128 is the largest
// size at which the pattern still has a different colour for each pixel.
TEST_F(PngExportTest, PaintedPicturesAreWrittenPixelForPixel) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"32x32", 32, 32}, {"128x1", 128, 1}, {"1x128", 1, 128},
        {"5x3", 5, 3},     {"1x1", 1, 1},     {"128x128", 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paint_pattern(editor, c.width, c.height);
        const fs::path path = folder / (std::string(c.name) + ".png");
        // Only `out` is emptied, because each of these saves must leave `err` empty; an error from
        // one round would still show in the next.
        out.str("");
        save_to(path.string());
        expect_png(path, c.width, c.height, pattern);
        expect_saved(path);
    }
}

TEST_F(PngExportTest, SizeFieldsDifferingFromTheStoredPictureNeverReachPastIt) {
    // After a cancelled resize, width and height no longer match the rows.
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
    };
    const Case cases[] = {
        {"both larger: black beyond", 40, 35},
        {"both smaller: cropped", 20, 10},
        {"wider but shorter", 128, 3},
        {"narrower but taller", 1, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repainted each round so the stored rows are a full 32 x 32 again; the next two lines
        // then change only the size fields.
        paint_pattern(editor, 32, 32);
        editor.width = c.width;
        editor.height = c.height;
        // The same name serves each round, so all saves after the first also go over an existing
        // picture of another size.
        const fs::path path = folder / "resized.png";
        out.str("");
        save_to(path.string());
        expect_png(path, static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                   [](std::uint32_t x, std::uint32_t y) {
                       // The size fields decide the size of the PNG, and the rows only supply
                       // colours. With 128 x 3, columns 0 to 31 carry the pattern, columns 32 to
                       // 127 are black and rows 3 to 31 are left out.
                       return x < 32 && y < 32 ? pattern(x, y) : kBlack;
                   });
        expect_saved(path);
        // Exporting must not grow or cut the stored rows to fit the size fields.
        EXPECT_EQ(editor.pixels.size(), 32u);
    }
}

TEST_F(PngExportTest, ExtensionPicksTheFormatWhateverItsCase) {
    // A folder whose own name ends in .png, for the last case: a search for the last dot in the
    // whole path would wrongly find an extension there.
    fs::create_directory(folder / "shots.png");
    struct Case {
        const char* name;
        const char* error;  // nullptr: written as PNG
    };
    const Case cases[] = {
        {"upper.PNG", nullptr},
        {"mixed.Png", nullptr},
        {"two.dots.png", nullptr},
        {"picture.bmp", "unsupported image format \"bmp\""},
        {"picture.png.jpg", "unsupported image format \"jpg\""},
        {"picture", "no file extension"},
        {"picture.", "no file extension"},
        // The dot in the folder's name is no extension of the file.
        {"shots.png/picture", "no file extension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        out.str("");
        // Unlike in the tests where each save succeeds, error text is expected here, so both
        // streams must start empty in each round.
        err.str("");
        save_to(path.string());
        if (c.error == nullptr) {
            expect_png(path, 32, 32, [](std::uint32_t, std::uint32_t) { return kWhite; });
            expect_saved(path);
            // Removing the written picture leaves the folder as it was before, so the checks after
            // the branch hold for accepted and refused names alike.
            fs::remove(path);
        } else {
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), std::string("Failed to save image: ") + c.error + "\n");
        }
        // For a refused name this proves that nothing was created, neither the file nor a
        // temporary one, in the folder or in shots.png.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"shots.png"});
        EXPECT_TRUE(fs::is_empty(folder / "shots.png"));
    }
}

TEST_F(PngExportTest, CancelledDialogWritesAndPrintsNothing) {
    // The empty answer is a choice by the user and not a failure, so neither stream may get a
    // line. save_to still checks that the dialog was asked.
    save_to(std::nullopt);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(folder.entries().empty());
}

// A dialog that cannot be shown at all, as GTK that cannot open its display.
class BrokenSaveDialog : public SaveDialog {
public:
    std::optional<fs::path> choose_png_path() override {
        // The text of this exception must come out unchanged at the end of the failure line.
        throw std::runtime_error("GTK cannot open display :7");
    }
};

// A save whose dialog cannot be shown is no cancel: it ends in the failure
// line with the dialog's reason, and writes nothing.
TEST_F(PngExportTest, ADialogThatCannotBeShownPrintsTheFailure) {
    // Called without save_to, which would build a FakeSaveDialog of its own. An exception that
    // escaped save_png would fail this test as well.
    BrokenSaveDialog dialog;
    save_png(editor, dialog, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Failed to save image: GTK cannot open display :7\n");
    EXPECT_TRUE(folder.entries().empty());
}

// Names of the entries directly inside `dir`, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // A directory iterator promises no order, so the names are sorted to make lists comparable
    // with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// Each path fails when the new file is to be created, for three different reasons of the system.
// The message names the folder and not the file, as it is the folder that stands in the way.
TEST_F(PngExportTest, UncreatableFileIsReportedAndNothingIsLeftBehind) {
    // Open to the unprivileged user whatever the umask, so that only the
    // missing write permission of "read-only" holds the save back.
    fs::permissions(folder.path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    write_file_bytes(folder / "plain-file", "not a folder");
    fs::create_directory(folder / "read-only");
    // Gives mode 0555: the folder can still be listed and entered, but nothing can be created in
    // it. The save runs inside without_root because root is not held back by missing write bits.
    fs::permissions(folder / "read-only", fs::perms::all & ~(fs::perms::owner_write |
                                                              fs::perms::group_write |
                                                              fs::perms::others_write));
    struct Case {
        const char* name;
        std::string path;
        std::string expected_error;
    };
    const Case cases[] = {
        {"missing folder", (folder / "missing" / "a.png").string(),
         "cannot create file in " + (folder / "missing").string() +
             ": No such file or directory"},
        {"parent is a file", (folder / "plain-file" / "a.png").string(),
         "cannot create file in " + (folder / "plain-file").string() + ": Not a directory"},
        {"folder without write permission", (folder / "read-only/a.png").string(),
         "cannot create file in " + (folder / "read-only").string() + ": Permission denied"},
    };
    // A freshly constructed editor holds the same start picture as the fixture's, so it serves as
    // the reference for the check after the loop.
    const PixelEditor before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard output, then a line with "|", then standard error.
        const std::string printed = without_root([&] {
            // Streams local to this save, whose texts are joined and returned as one string. The
            // fixture's `out` and `err` stay empty through the loop, which the final save relies
            // on.
            std::ostringstream child_out;
            std::ostringstream child_err;
            FakeSaveDialog dialog(c.path);
            save_png(editor, dialog, child_out, child_err);
            return child_out.str() + "|\n" + child_err.str();
        });
        // The leading "|" shows that nothing went to standard output before the failure line on
        // standard error.
        EXPECT_EQ(printed, "|\nFailed to save image: " + c.expected_error + "\n");
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"plain-file", "read-only"}));
        EXPECT_TRUE(fs::is_empty(folder / "read-only"));
        // The plain file that was used as if it were a folder must keep its content.
        EXPECT_EQ(read_file_bytes(folder / "plain-file"), "not a folder");
    }
    EXPECT_EQ(editor.pixels, before.pixels);

    // The editor goes on: the next save to a good place works.
    save_to((folder / "a.png").string());
    expect_saved(folder / "a.png");
}

TEST_F(PngExportTest, SavingAgainReplacesTheFileAndKeepsItsPermissions) {
    const fs::path path = folder / "pixel_art.png";
    save_to(path.string());
    // Mode 0640, set by hand after the first save, so the second save has a particular mode to
    // carry over.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // One changed pixel is enough to prove that the second save really wrote the new picture.
    editor.pixels[0][0] = Rgb{1, 2, 3};
    out.str("");
    save_to(path.string());
    expect_png(path, 32, 32, [](std::uint32_t x, std::uint32_t y) {
        return x == 0 && y == 0 ? Rgb{1, 2, 3} : kWhite;
    });
    expect_saved(path);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pixel_art.png"});
    // The mask keeps the nine permission bits of 0777 and drops the set-id and sticky bits.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// What a plain write of the file would do decides every save: a file the user
// may not write is refused and kept; one the user may write is written even
// where no new file can be made beside it, and stays the same file for its
// other hard links and its owner. Elsewhere the file is replaced by a new one.
TEST_F(PngExportTest, SavesSucceedAndFailWhereAPlainWriteWould) {
    const bool root = geteuid() == 0;
    // Hands a path to the user who saves, which only root can do. Without root the test's own user
    // made the files and also saves them, so there is nothing to change.
    const auto owned_by_user = [&](const fs::path& path) {
        if (root) {
            ASSERT_EQ(lchown(path.c_str(), kSavingUser, kSavingUser), 0) << path;
        }
    };
    // Sets the bits exactly, whatever the umask left when the file was made.
    const auto mode = [](const fs::path& path, fs::perms perms) {
        fs::permissions(path, perms, fs::perm_options::replace);
    };
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // read_only is 0444, so this is 0644; folder_read_only below is 0555, which leaves the files
    // inside reachable but lets nobody without root create or rename one.
    const auto read_write = read_only | fs::perms::owner_write;
    const auto everyone_all = fs::perms::all;
    const auto folder_read_only = fs::perms::all & ~(fs::perms::owner_write |
                                                     fs::perms::group_write |
                                                     fs::perms::others_write);
    // Open to the unprivileged user whatever the umask.
    fs::permissions(folder.path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);

    // Told apart by the file's inode number: InPlace keeps the number, Replaced gets another one,
    // and Refused leaves content and modification time alone as well.
    enum class Outcome { Refused, InPlace, Replaced };
    struct Case {
        const char* name;
        bool needs_root;  // someone other than the user must own a file
        // Makes folder/<name>/ and the file picture.png in it.
        std::function<void(const fs::path& dir, const fs::path& file)> prepare;
        Outcome outcome;
        fs::perms file_mode;  // after the save
    };
    const Case cases[] = {
        {"read-only file in a writable folder", false,
         [&](const fs::path& dir, const fs::path& file) {
             // The user could create and rename files in this folder, so only the missing write
             // bit on the file itself can refuse the save. Going by the folder alone would replace
             // a write-protected picture.
             owned_by_user(dir);
             write_file_bytes(file, "old picture");
             owned_by_user(file);
             mode(file, read_only);
         },
         Outcome::Refused, read_only},
        {"writable file in a read-only folder", false,
         [&](const fs::path& dir, const fs::path& file) {
             write_file_bytes(file, "old picture");
             owned_by_user(file);
             mode(file, read_write);
             // Comes last, because without root the file could not be created once the folder is
             // read-only. The user may still write the file but cannot put a new one beside it,
             // which leaves writing in place.
             mode(dir, folder_read_only);
         },
         Outcome::InPlace, read_write},
        {"file with a second hard link", false,
         [&](const fs::path& dir, const fs::path& file) {
             owned_by_user(dir);
             write_file_bytes(file, "old picture");
             owned_by_user(file);
             mode(file, read_write);
             // Replacing picture.png would leave other-name.png with the old picture. Only writing
             // in place keeps both names on one file.
             fs::create_hard_link(file, dir / "other-name.png");
         },
         Outcome::InPlace, read_write},
        {"someone else's file the user may write", true,
         [&](const fs::path& dir, const fs::path& file) {
             owned_by_user(dir);
             write_file_bytes(file, "old picture");
             // Mode 0666 on a file still owned by root, as it was not handed to the user. A new
             // file made by the user would belong to the user, so the owner is kept only by
             // writing in place.
             mode(file, everyone_all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                         fs::perms::others_exec));
         },
         Outcome::InPlace, fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::group_write |
                               fs::perms::others_read | fs::perms::others_write},
        {"a file of another group the user may write", true,
         [&](const fs::path& dir, const fs::path& file) {
             owned_by_user(dir);
             write_file_bytes(file, "old picture");
             // The user owns the file but its group stays 0. A replacement has to keep that group,
             // so the expected outcome is a write in place.
             ASSERT_EQ(lchown(file.c_str(), kSavingUser, 0), 0);
             mode(file, read_write | fs::perms::group_write);
         },
         Outcome::InPlace, read_write | fs::perms::group_write},
        {"the user's writable file in the user's folder", false,
         [&](const fs::path& dir, const fs::path& file) {
             // Nothing stands against a replacement here: the folder is writable, the file has one
             // name, and owner and group are the user's own. This is the case that shows the other
             // outcomes are exceptions.
             owned_by_user(dir);
             write_file_bytes(file, "old picture");
             owned_by_user(file);
             mode(file, read_write);
         },
         Outcome::Replaced, read_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These cases need a file owned by another user or group, which cannot be set up without
        // root.
        if (c.needs_root && !root) continue;
        // The case name becomes the folder name, so names must be distinct and contain no slash.
        const fs::path dir = folder / c.name;
        fs::create_directory(dir);
        const fs::path file = dir / "picture.png";
        c.prepare(dir, file);
        // Taken after prepare and before the save, so the comparison starts from the state the
        // user meets. The word struct is needed, as stat is also the name of a function.
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const std::vector<std::string> entries_before = entries_of(dir);

        // Standard output, then a line with "|", then standard error.
        const std::string printed = without_root([&] {
            std::ostringstream child_out;
            std::ostringstream child_err;
            FakeSaveDialog dialog(file.string());
            save_png(editor, dialog, child_out, child_err);
            return child_out.str() + "|\n" + child_err.str();
        });

        // Open again, so the folder can go when the test ends.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        // Compared with the earlier listing instead of a fixed one, because the hard link case has
        // two entries.
        EXPECT_EQ(entries_of(dir), entries_before) << "no file left behind";
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.file_mode);
        EXPECT_EQ(after.st_uid, before.st_uid) << "the owner stays";
        EXPECT_EQ(after.st_gid, before.st_gid) << "the group stays";
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(printed, "|\nFailed to save image: cannot write " + file.string() +
                                   ": Permission denied\n");
            EXPECT_EQ(read_file_bytes(file), "old picture");
            // The time is compared down to the nanosecond, so opening the file and writing back
            // the same bytes would show too.
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            continue;
        }
        EXPECT_EQ(printed, "Image saved to " + file.string() + "\n|\n");
        expect_png(file, 32, 32, [](std::uint32_t, std::uint32_t) { return kWhite; });
        if (c.outcome == Outcome::InPlace) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
            // Stays 2 in the hard link case; unlinking one name during the save would lower it.
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            // Reads the file through each name in the folder, so the second hard link must show
            // the new picture as well.
            for (const std::string& name : entries_before) {
                EXPECT_EQ(read_file_bytes(dir / name), read_file_bytes(file)) << name;
            }
        } else {
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
        }
    }
}

// A replaced file keeps everything a plain write of it keeps: its exact mode
// bits, its ACL (whose mask is the group's mode bits) and its extended
// attributes, and gains no right it did not have. Where that cannot be had
// for a new file, the file is written in place. As the user, not root: root
// may set and read what the user may not.
TEST_F(PngExportTest, AReplacedFileKeepsItsModeAclAndAttributes) {
    // Where the folder cannot hold such attributes the test is skipped with the reason, so the
    // checks below do not fail because of the file system.
    if (const std::string why = attribute_support(folder.path()); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Appears only as a number inside ACL entries; no file here is given to this user.
    constexpr std::uint32_t kOtherUser = 1234;
    const bool root = geteuid() == 0;
    // Open to the unprivileged user whatever the umask.
    fs::permissions(folder.path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    const std::string acl = "system.posix_acl_access";
    // A default ACL belongs to a folder and is handed to files created in it, while the access ACL
    // above governs the file it is set on.
    const std::string default_acl = "system.posix_acl_default";
    // -rw-rw----+ with user:1234:rw- and group::r--: the mask rw- shows as
    // the group's mode bits.
    const std::string named_user_acl =
        acl_value({{kAclUserObj, 6}, {kAclUser, 6, kOtherUser}, {kAclGroupObj, 4},
                   {kAclMask, 6}, {kAclOther, 0}});
    // Grants everything to everyone, so a new file that kept any of what it inherits here would
    // show up against the old file's narrower rights.
    const std::string folder_grants_all =
        acl_value({{kAclUserObj, 7}, {kAclUser, 7, kOtherUser}, {kAclGroupObj, 7},
                   {kAclMask, 7}, {kAclOther, 7}});

    struct Case {
        const char* name;
        // Sets up folder/<name>/picture.png, already holding "old picture".
        std::function<void(const fs::path& dir, const fs::path& file)> prepare;
        // Tells whether the inode number must change. Mode, attributes, owner and group must stay
        // the same either way.
        bool replaced;  // else written in place
    };
    const Case cases[] = {
        {"an ACL entry for another user",
         [&](const fs::path&, const fs::path& file) {
             // Only the file gets this ACL. A replacement has to copy it, or the named user would
             // lose access.
             ASSERT_TRUE(set_attribute(file, acl, named_user_acl)) << std::strerror(errno);
         },
         true},
        {"a user attribute",
         [&](const fs::path&, const fs::path& file) {
             ASSERT_TRUE(set_attribute(file, "user.test", "1")) << std::strerror(errno);
         },
         true},
        {"an ACL and two attributes",
         [&](const fs::path&, const fs::path& file) {
             ASSERT_TRUE(set_attribute(file, "user.test", "1"));
             ASSERT_TRUE(set_attribute(file, "user.xdg.origin.url", "https://example.org/a"));
             ASSERT_TRUE(set_attribute(file, acl, named_user_acl));
         },
         true},
        {"mode 0640",
         [&](const fs::path&, const fs::path& file) { fs::permissions(file, fs::perms(0640)); },
         true},
        {"mode 0604",
         [&](const fs::path&, const fs::path& file) { fs::permissions(file, fs::perms(0604)); },
         true},
        // A new file would inherit the folder's ACL, which the old one lacks:
        // the other user would gain access.
        {"no ACL in a folder that hands one down",
         [&](const fs::path& dir, const fs::path& file) {
             fs::permissions(file, fs::perms(0640));
             // Set after the file was made, so the old file has not inherited the folder's ACL but
             // a new one would. The replacement must get rid of it to end with plain 0640.
             ASSERT_TRUE(set_attribute(dir, default_acl, folder_grants_all));
         },
         true},
        {"an ACL of its own in a folder that hands another down",
         [&](const fs::path& dir, const fs::path& file) {
             ASSERT_TRUE(set_attribute(file, acl, named_user_acl));
             // Both ACLs are present, and the file's own must win over the one a new file inherits
             // from the folder.
             ASSERT_TRUE(set_attribute(dir, default_acl, folder_grants_all));
         },
         true},
        // Only the owner's write bit: the user may not read the attribute,
        // so no new file can carry it.
        {"a write-only file with an attribute",
         [&](const fs::path&, const fs::path& file) {
             ASSERT_TRUE(set_attribute(file, "user.test", "1"));
             // Mode 0200 lets the owner write but not read, so this is the one case in the table
             // that expects the inode number to stay.
             fs::permissions(file, fs::perms(0200));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder / c.name;
        fs::create_directory(dir);
        const fs::path file = dir / "picture.png";
        write_file_bytes(file, "old picture");
        // A fixed starting mode, independent of the umask; some cases then narrow it in prepare.
        fs::permissions(file, fs::perms(0644));
        c.prepare(dir, file);
        // Done after prepare, which runs as root here. From then on the saving user owns both, so
        // a replacement is possible as far as folder and owner go.
        if (root) {
            ASSERT_EQ(lchown(dir.c_str(), kSavingUser, kSavingUser), 0);
            ASSERT_EQ(lchown(file.c_str(), kSavingUser, kSavingUser), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        // Taken last, after the changes of prepare and of the owner, so it describes exactly what
        // the save finds.
        const std::map<std::string, std::string> attributes_before = attributes_of(file);

        const std::string printed = without_root([&] {
            std::ostringstream child_out;
            std::ostringstream child_err;
            FakeSaveDialog dialog(file);
            save_png(editor, dialog, child_out, child_err);
            return child_out.str() + "|\n" + child_err.str();
        });

        EXPECT_EQ(printed, "Image saved to " + file.string() + "\n|\n");
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        // The mask 07777 also covers the set-id and sticky bits, unlike the 0777 used in the tests
        // above. On a file with an ACL the group digit is the mask, so losing the ACL may show
        // here too.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777)
            << std::oct << "mode " << (after.st_mode & 07777) << " instead of "
            << (before.st_mode & 07777);
        // Maps are compared as a whole, so an attribute that was lost, changed or gained, such as
        // an inherited ACL, fails the check.
        EXPECT_EQ(attributes_of(file), attributes_before);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.replaced) {
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
        } else {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
        EXPECT_EQ(entries_of(dir), std::vector<std::string>{"picture.png"})
            << "no file left behind";
        // The write-only case could not be read back without this. It has to come after the mode
        // was compared, because it changes the mode.
        fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
        expect_png(file, 32, 32, [](std::uint32_t, std::uint32_t) { return kWhite; });
    }
}

// A name the system cannot show as text is still a name: the file is
// written at its very bytes, and the line says which, with the bytes that
// are no text written as \xFF escapes, so the line is one line of UTF-8.
TEST_F(PngExportTest, AnyFolderNameIsSavedToAndNamedInTheLine) {
    struct Case {
        const char* name;
        std::string folder_name;  // made in the test's folder, except "missing"
        // Written with a doubled backslash, so for the single byte 0xFF this holds the four
        // characters \xFF.
        std::string shown;
        bool missing;
    };
    const Case cases[] = {
        {"a byte that is no UTF-8", "\xFF", "\\xFF", false},
        {"Latin-1 text", "Bilder f\xFCr Anna", "Bilder f\\xFCr Anna", false},
        {"UTF-8 text stays text", "\xC3\x96lfarbe \xF0\x9F\x8E\xA8", "\xC3\x96lfarbe \xF0\x9F\x8E\xA8",
         false},
        {"a line feed", "two\nlines", "two\\x0Alines", false},
        {"a missing folder", "\xFEgone", "\\xFEgone", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.str("");
        err.str("");
        const fs::path dir = folder.path() / c.folder_name;
        if (!c.missing) fs::create_directory(dir);
        // Passes the path object with its raw bytes; escaping belongs to the printed line and must
        // never reach the name used on disk.
        save_to(dir / "pixel_art.png");
        // Only the case's own folder name is expected in escaped form; the path of the temporary
        // folder goes in as it is.
        const std::string shown_dir = folder.path().string() + "/" + c.shown;
        if (c.missing) {
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), "Failed to save image: cannot create file in " + shown_dir +
                                     ": No such file or directory\n");
            continue;
        }
        EXPECT_EQ(out.str(), "Image saved to " + shown_dir + "/pixel_art.png\n");
        EXPECT_EQ(err.str(), "");
        // Opens the picture under the raw name, so a file written to a folder with the escaped
        // name would not be found.
        expect_png(dir / "pixel_art.png", 32, 32,
                   [](std::uint32_t, std::uint32_t) { return kWhite; });
        EXPECT_EQ(entries_of(dir), std::vector<std::string>{"pixel_art.png"});
    }
}

TEST(NameForDisplay, ShowsTextAsItIsAndEverythingElseAsEscapes) {
    struct Case {
        const char* name;
        // Some literals in the table are split, as in "\xFF" "b", because a hex escape takes in
        // every hex digit that follows and would swallow the b.
        std::string bytes;
        // Escapes go byte by byte: the cut sequence E2 82 becomes \xE2\x82. Valid UTF-8 can be
        // escaped too: C2 9B is the control character U+009B, while C2 A0, just past that range,
        // stays as text. As a backslash is left alone, a name that really contains the characters
        // \xFF looks the same as an escaped byte.
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "/home/me/pixel_art.png", "/home/me/pixel_art.png"},
        {"text in any script", "/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D/\xE7\x94\xBB.png",
         "/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D/\xE7\x94\xBB.png"},
        {"a lone byte", "/a\xFF" "b", "/a\\xFFb"},
        {"a cut sequence", "/\xE2\x82", "/\\xE2\\x82"},
        {"an overlong slash", "/\xC0\xAF", "/\\xC0\\xAF"},
        {"a surrogate", "/\xED\xA0\x80", "/\\xED\\xA0\\x80"},
        {"past U+10FFFF", "/\xF4\x90\x80\x80", "/\\xF4\\x90\\x80\\x80"},
        {"control characters", std::string("a\tb\rc\x7F\x1B[0m", 10), "a\\x09b\\x0Dc\\x7F\\x1B[0m"},
        {"a title and a clear screen", "e\x1B]0;owned\x07\x1B[2Jx", "e\\x1B]0;owned\\x07\\x1B[2Jx"},
        {"C1 CSI and OSC, each byte", "/a\xC2\x9B" "2J/\xC2\x9D" "0;t", "/a\\xC2\\x9B2J/\\xC2\\x9D0;t"},
        {"the first and last of C1", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"the no-break space, just past C1, stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"a backslash stays", "a\\b", "a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view type selects the form of name_for_display: bytes here, wide code units in the
        // loop further down.
        EXPECT_EQ(name_for_display(std::string_view(c.bytes)), c.shown);
    }

    struct WideCase {
        const char* name;
        // Surrogates are built from numbers, since a literal cannot hold a lone one. The pair D83C
        // DFA8 means 0x10000 + (0x3C << 10) + 0x3A8 = U+1F3A8, which is F0 9F 8E A8 in UTF-8.
        std::wstring units;
        std::string shown;
    };
    const WideCase wide_cases[] = {
        {"plain", L"C:\\Users\\me\\pixel_art.png", "C:\\Users\\me\\pixel_art.png"},
        {"a pair of surrogates", std::wstring{L'a', wchar_t(0xD83C), wchar_t(0xDFA8)},
         "a\xF0\x9F\x8E\xA8"},
        {"a lone high surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\\u{D800}b"},
        {"a lone low surrogate at the end", std::wstring{L'a', wchar_t(0xDC00)}, "a\\u{DC00}"},
        {"a line feed", L"a\nb", "a\\x0Ab"},
        {"escape and DEL", std::wstring{L'a', wchar_t(0x1B), L'[', wchar_t(0x7F)}, "a\\x1B[\\x7F"},
        {"C1 CSI and OSC, each code unit", std::wstring{L'a', wchar_t(0x9B), L'b', wchar_t(0x9D)},
         "a\\x9Bb\\x9D"},
        {"the first and last of C1", std::wstring{wchar_t(0x80), wchar_t(0x9F)}, "\\x80\\x9F"},
        {"Latin-1 text", L"f\u00FCr", "f\xC3\xBCr"},
    };
    for (const WideCase& c : wide_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_for_display(std::wstring_view(c.units)), c.shown);
    }
}

// Holds the process's file size limit low for one scope, so writing a file
// fails half-way as on a full disk, for root as for anyone else.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit must be read before it is lowered, as the destructor puts back exactly
        // this value.
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Past the limit the kernel would also send SIGXFSZ, which ends the
        // process unless ignored; ignored, the write fails with EFBIG.
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved_;
        // Only the soft limit goes down. The hard limit is copied unchanged, since a process
        // without root could not raise it again afterwards.
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() {
        // The limit goes back first and the signal handler second, so there is no moment at which
        // the low limit is in force while SIGXFSZ could end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = SIG_DFL;
};

TEST_F(PngExportTest, FailedWriteLeavesTheExistingFileAsItWas) {
    const fs::path path = folder / "pixel_art.png";
    // Something recognisable that is no PNG, so any change to the old file shows in a plain
    // comparison.
    write_file_bytes(path, "the picture saved last time");
    // 128 x 128 pixels of noise: the PNG takes about 48 KB, far past the limit.
    paint_pattern(editor, 128, 128);
    // A fixed start value gives the same noise on each run. Noise hardly compresses, so the file
    // stays near the raw 128 * 128 * 3 = 49152 bytes; the regular pattern might have shrunk a
    // great deal.
    std::uint32_t noise = 12345;
    for (auto& row : editor.pixels) {
        for (Rgb& pixel : row) {
            // Unsigned arithmetic wraps at 32 bits by definition. The colours come from the upper
            // three bytes, as the lowest bits of such a generator repeat after a few steps.
            noise = noise * 1664525u + 1013904223u;
            pixel = Rgb{static_cast<std::uint8_t>(noise >> 24),
                        static_cast<std::uint8_t>(noise >> 16),
                        static_cast<std::uint8_t>(noise >> 8)};
        }
    }
    {
        // Needs a name, because an unnamed object would end at once and lift the limit before the
        // save. The surrounding block lifts it again before the checks run.
        const FileSizeLimit limit(4096);
        save_to(path.string());
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "Failed to save image: cannot write " + path.string() + ": File too large\n");
    // The error appears only after part of the data was written, so the old picture survives only
    // if the new bytes do not go into it directly.
    EXPECT_EQ(read_file_bytes(path), "the picture saved last time");
    // The half-written temporary file must have been removed.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pixel_art.png"});
}

TEST_F(PngExportTest, FolderInTheWayOfTheTargetIsReportedAndKept) {
    const fs::path path = folder / "taken.png";
    fs::create_directory(path);
    // Shows later that the folder was neither emptied nor swapped for a picture. Its name ends in
    // .png, so the save gets past the extension check and fails at the folder itself.
    write_file_bytes(path / "inside", "kept");
    save_to(path.string());
    EXPECT_EQ(out.str(), "");
    // Opened as a plain write opens it, the folder gives what a plain write
    // of it gives.
    EXPECT_EQ(err.str(), "Failed to save image: cannot write " + path.string() + ": Is a directory\n");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"taken.png"});
    EXPECT_EQ(read_file_bytes(path / "inside"), "kept");
}

TEST_F(PngExportTest, SavingOntoALinkUpdatesTheFileItPointsToAndKeepsTheLink) {
    struct Link {
        const char* at;
        const char* points_to;  // relative to the link's folder, or absolute from "/"
    };
    struct Case {
        const char* name;
        std::vector<Link> links;  // the first is the path chosen in the dialog
        const char* target;       // where the picture must end up
        bool target_exists;
    };
    const Case cases[] = {
        {"relative link in the same folder", {{"link.png", "real.png"}}, "real.png", true},
        {"absolute link to another folder", {{"links/link.png", "/pictures/real.png"}},
         "pictures/real.png", true},
        {"relative link up into another folder", {{"links/link.png", "../pictures/real.png"}},
         "pictures/real.png", true},
        {"chain of two links",
         {{"links/first.png", "second.png"}, {"links/second.png", "../pictures/real.png"}},
         "pictures/real.png", true},
        {"link to a file not made yet", {{"links/link.png", "../pictures/new.png"}},
         "pictures/new.png", false},
    };
    const auto permissions = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, because the cases reuse the same names for links and
        // pictures.
        TempFolder root;
        fs::create_directory(root / "links");
        fs::create_directory(root / "pictures");
        const fs::path target = root / c.target;
        if (c.target_exists) {
            write_file_bytes(target, "the old picture");
            fs::permissions(target, permissions);
        }
        for (const Link& link : c.links) {
            const std::string to = link.points_to;
            // A leading slash is moved below the temporary folder: "/pictures/real.png" becomes an
            // absolute path ending in pictures/real.png there. Other texts are stored as they are
            // and resolved from the link's own folder, so the link may be made before its target
            // exists.
            fs::create_symlink(to[0] == '/' ? (root.path() / to.substr(1)).string() : to,
                               root / link.at);
        }
        const fs::path chosen = root / c.links.front().at;

        out.str("");
        err.str("");
        save_to(chosen.string());
        // The printed line names the link the user chose and not the file it leads to.
        expect_saved(chosen);
        expect_png(target, 32, 32, [](std::uint32_t, std::uint32_t) { return kWhite; });
        if (c.target_exists) {
            // The mode of the old target must carry over, also when it was reached through a link
            // in another folder.
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, permissions);
        }
        for (const Link& link : c.links) {
            // symlink_status looks at the link itself. A save that renamed its new file over the
            // chosen path would leave a regular file here.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / link.at))) << link.at;
        }
        // No temporary file is left behind anywhere.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            // Links to files are counted as files too, so the chain case must end with 2 links + 1
            // picture = 3.
            if (!entry.is_directory()) ++files;
        }
        EXPECT_EQ(files, c.links.size() + 1);
    }
}

// replace_file takes the target, the bytes and a list of temporary names to try in the target's
// folder, and returns an empty text on success or else the error. A taken name must be passed
// over, whatever occupies it.
TEST(ReplaceFile, LeftoverAtATemporaryNameIsNeverFollowedOrTruncated) {
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    struct Case {
        const char* name;
        // Following the first planted link would overwrite "victim", and following the second
        // would create "planted"; the content checks and the folder listings below catch these.
        std::function<void(const TempFolder&)> plant;  // puts something at "taken.tmp"
    };
    const Case cases[] = {
        {"a file", [](const TempFolder& f) { write_file_bytes(f / "taken.tmp", "leftover"); }},
        {"a link to another file",
         [](const TempFolder& f) { fs::create_symlink(f / "victim", f / "taken.tmp"); }},
        {"a link to a file that is not there yet",
         [](const TempFolder& f) { fs::create_symlink(f / "planted", f / "taken.tmp"); }},
        {"a folder", [](const TempFolder& f) { fs::create_directory(f / "taken.tmp"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file_bytes(folder / "target.png", "old");
        write_file_bytes(folder / "victim", "someone else's file");
        c.plant(folder);
        // Listed after planting, so it includes the leftover. Equality later means that free.tmp
        // is gone again and nothing new has appeared.
        const auto planted_entries = folder.entries();
        // Uses symlink_status so that a link counts as a link. The content is read only for a
        // regular file, as reading through the link would show another file or fail.
        const auto leftover_status = fs::symlink_status(folder / "taken.tmp");
        const std::string leftover =
            fs::is_regular_file(leftover_status) ? read_file_bytes(folder / "taken.tmp") : "";

        // The next name is free: the save goes through there.
        EXPECT_EQ(replace_file(folder / "target.png", bytes, {"taken.tmp", "free.tmp"}), "");
        EXPECT_EQ(read_file_bytes(folder / "target.png"), "new");
        EXPECT_EQ(folder.entries(), planted_entries);
        EXPECT_EQ(read_file_bytes(folder / "victim"), "someone else's file");
        EXPECT_EQ(fs::symlink_status(folder / "taken.tmp").type(), leftover_status.type());
        if (fs::is_regular_file(leftover_status)) {
            EXPECT_EQ(read_file_bytes(folder / "taken.tmp"), leftover);
        }

        // No name is free: the save fails and changes nothing.
        write_file_bytes(folder / "target.png", "old");
        // Both attempts meet the same taken name, so the list runs out and the error of the system
        // is passed on. The target was set back to "old" just before, as the first half had
        // replaced it.
        EXPECT_EQ(replace_file(folder / "target.png", bytes, {"taken.tmp", "taken.tmp"}),
                  "cannot create file in " + folder.path().string() + ": File exists");
        EXPECT_EQ(read_file_bytes(folder / "target.png"), "old");
        EXPECT_EQ(folder.entries(), planted_entries);
        EXPECT_EQ(read_file_bytes(folder / "victim"), "someone else's file");
        if (fs::is_regular_file(leftover_status)) {
            EXPECT_EQ(read_file_bytes(folder / "taken.tmp"), leftover);
        }
    }
}

// Pins down the byte order handed on for encoding: 3 x 2 pixels give 18 bytes, and row 1 starts at
// byte 9 with no padding. Its last pixel (2, 1) is red 2 * 2 + 1 = 5, green 2 and blue 2 ^ 2 = 0.
TEST(PictureRgbBuffer, HoldsRowsTopToBottomThreeBytesPerPixel) {
    PixelEditor editor;
    paint_pattern(editor, 3, 2);
    const std::vector<std::uint8_t> expected = {
        1, 0, 0, 3, 0, 1, 5, 0, 2,  // row 0
        1, 2, 2, 3, 2, 3, 5, 2, 0,  // row 1
    };
    EXPECT_EQ(picture_rgb_buffer(editor), expected);
}

}  // namespace
