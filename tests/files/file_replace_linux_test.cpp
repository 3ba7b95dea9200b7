// The order in which a save reaches the disk: the file is flushed before the
// rename makes it the picture, and the folder after it, so that a power cut
// at any moment leaves either the old picture or the new one. No test can cut
// the power, so the system calls are recorded instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/file_calls_linux.h"
#include "files/png_export.h"
#include "png_test_support.h"

namespace fs = std::filesystem;

namespace {

// Every call the save makes through file_calls, as "<call> <name>", the name
// being the last part of the path the call (or the open of its descriptor)
// was given. Consecutive writes to one file count once.
class RecordedCalls {
public:
    RecordedCalls() : saved_(file_calls) {
        current_ = this;
        file_calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = current_->saved_.open(path, flags, mode);
            if (fd >= 0) current_->names_[fd] = fs::path(path).filename().string();
            current_->add("open " + fs::path(path).filename().string());
            return fd;
        };
        file_calls.write = [](int fd, const void* data, size_t size) {
            const std::string entry = "write " + current_->names_[fd];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return current_->saved_.write(fd, data, size);
        };
        file_calls.fsync = [](int fd) {
            current_->add("fsync " + current_->names_[fd]);
            return current_->saved_.fsync(fd);
        };
        file_calls.close = [](int fd) {
            current_->add("close " + current_->names_[fd]);
            return current_->saved_.close(fd);
        };
        file_calls.rename = [](const char* from, const char* to) {
            current_->add("rename " + fs::path(from).filename().string() + " " +
                          fs::path(to).filename().string());
            return current_->saved_.rename(from, to);
        };
    }
    ~RecordedCalls() {
        file_calls = saved_;
        current_ = nullptr;
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    std::vector<std::string> calls;

private:
    void add(const std::string& call) { calls.push_back(call); }

    static inline RecordedCalls* current_ = nullptr;
    FileCalls saved_;
    std::map<int, std::string> names_;
};

TEST(FileReplaceOrder, TheFileIsOnTheDiskBeforeItBecomesThePicture) {
    const std::vector<std::uint8_t> bytes(5000, 'x');
    struct Case {
        const char* name;
        // Prepares the folder; "target.png" is saved to.
        void (*prepare)(const TempFolder& folder);
        std::vector<std::string> calls;
    };
    // <folder>: the folder's own name, which TempFolder picks.
    const std::vector<std::string> replaced = {
        "open new.tmp",  "write new.tmp", "fsync new.tmp", "close new.tmp",
        "rename new.tmp target.png",      "open <folder>", "fsync <folder>", "close <folder>",
    };
    const Case cases[] = {
        {"a new file", [](const TempFolder&) {}, replaced},
        {"an existing file",
         [](const TempFolder& folder) { write_file_bytes(folder / "target.png", "old"); },
         replaced},
        // Written in place: the same file must reach the disk before the
        // save reports success.
        {"a file with a second hard link",
         [](const TempFolder& folder) {
             write_file_bytes(folder / "target.png", "old");
             fs::create_hard_link(folder / "target.png", folder / "link.png");
         },
         {"open target.png", "write target.png", "fsync target.png", "close target.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        std::vector<std::string> expected = c.calls;
        for (std::string& call : expected) {
            const auto at = call.find("<folder>");
            if (at != std::string::npos) call.replace(at, 8, folder.path().filename().string());
        }
        std::vector<std::string> calls;
        {
            RecordedCalls recorded;
            ASSERT_EQ(replace_file(folder / "target.png", bytes, {"new.tmp"}), "");
            calls = recorded.calls;
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(read_file_bytes(folder / "target.png"), std::string(5000, 'x'));
    }
}

}  // namespace
