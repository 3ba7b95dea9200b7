// The Windows save as the system calls see it. Wine keeps neither access
// rights nor alternate data streams, so what ReplaceFileW keeps cannot be
// seen in the files; the calls are recorded instead, and the failures that
// only some file systems and setups give are made by fakes that do to the
// files what the documentation of ReplaceFileW says the system does.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "files/display_name.h"
#include "files/file_calls_win32.h"
#include "files/file_replace.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "the picture saved last time";
const std::string kNew = "the new picture";

std::string message(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category()).message();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every file in `folder` with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            files[name] = "<folder>";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// A new folder under the system's temporary folder, removed with all in it.
// Its path is where the folder really lies, as the save names it.
class TempFolder {
public:
    TempFolder() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        static int made = 0;
        const fs::path wanted = fs::path(std::wstring(temp, length)) /
                                ("pindle-save-test-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(++made));
        fs::create_directories(wanted);
        HANDLE folder = CreateFileW(wanted.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        wchar_t final_path[4096];
        const DWORD got =
            GetFinalPathNameByHandleW(folder, final_path, 4096, FILE_NAME_NORMALIZED);
        CloseHandle(folder);
        std::wstring real(final_path, got);
        if (real.rfind(L"\\\\?\\", 0) == 0) real.erase(0, 4);
        path_ = got > 0 ? fs::path(real) : wanted;
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string last_part(LPCWSTR path) {
    return path == nullptr ? "-" : fs::path(path).filename().string();
}

// Records the calls the save makes through file_calls as "<call> <names>",
// each name being the last part of a path (or of the path its handle was
// opened with); consecutive writes to one file count once. A case may put
// fakes in for ReplaceFileW, MoveFileExW and CreateFileW; `real` holds the
// system's own calls for them.
class RecordedCalls {
public:
    using Replace = BOOL (*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags);
    using Move = BOOL (*)(LPCWSTR from, LPCWSTR to, DWORD flags);
    using Create = HANDLE (*)(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                              DWORD flags);

    RecordedCalls(Replace replace = nullptr, Move move = nullptr, Create create = nullptr)
        : replace_(replace), move_(move), create_(create) {
        real = file_calls;
        current_ = this;
        file_calls.CreateFileW = [](LPCWSTR path, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                    DWORD flags, HANDLE template_file) -> HANDLE {
            HANDLE file = current_->create_
                              ? current_->create_(path, access, share, disposition, flags)
                              : real.CreateFileW(path, access, share, security, disposition,
                                                 flags, template_file);
            current_->add("CreateFileW " + last_part(path));
            if (file != INVALID_HANDLE_VALUE) current_->names_[file] = last_part(path);
            return file;
        };
        file_calls.WriteFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) -> BOOL {
            const std::string entry = "WriteFile " + current_->names_[file];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return real.WriteFile(file, data, size, written, overlapped);
        };
        file_calls.ReadFile = [](HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                                 LPOVERLAPPED overlapped) -> BOOL {
            const std::string entry = "ReadFile " + current_->names_[file];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return real.ReadFile(file, data, size, read, overlapped);
        };
        file_calls.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                                   LPVOID info, DWORD size) -> BOOL {
            current_->add("SetFileInformationByHandle " + current_->names_[file]);
            return real.SetFileInformationByHandle(file, kind, info, size);
        };
        file_calls.SetEndOfFile = [](HANDLE file) -> BOOL {
            current_->add("SetEndOfFile " + current_->names_[file]);
            return real.SetEndOfFile(file);
        };
        file_calls.FlushFileBuffers = [](HANDLE file) -> BOOL {
            current_->add("FlushFileBuffers " + current_->names_[file]);
            return real.FlushFileBuffers(file);
        };
        file_calls.CloseHandle = [](HANDLE file) -> BOOL {
            current_->add("CloseHandle " + current_->names_[file]);
            return real.CloseHandle(file);
        };
        file_calls.ReplaceFileW = [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                     DWORD flags, LPVOID exclude, LPVOID reserved) -> BOOL {
            current_->add("ReplaceFileW " + last_part(replaced) + " " + last_part(replacement) +
                          " " + last_part(backup) + " flags " + std::to_string(flags));
            if (current_->replace_) return current_->replace_(replaced, replacement, backup, flags);
            return real.ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
        };
        file_calls.MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
            current_->add("MoveFileExW " + last_part(from) + " " + last_part(to) + " flags " +
                          std::to_string(flags));
            if (current_->move_) return current_->move_(from, to, flags);
            return real.MoveFileExW(from, to, flags);
        };
        file_calls.DeleteFileW = [](LPCWSTR path) -> BOOL {
            current_->add("DeleteFileW " + last_part(path));
            return real.DeleteFileW(path);
        };
    }
    ~RecordedCalls() {
        file_calls = real;
        current_ = nullptr;
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    // The calls that begin with `call`.
    std::vector<std::string> only(const std::string& call) const {
        std::vector<std::string> found;
        for (const std::string& entry : calls) {
            if (entry.rfind(call + " ", 0) == 0) found.push_back(entry);
        }
        return found;
    }

    std::vector<std::string> calls;
    static inline FileCalls real{};

private:
    void add(const std::string& call) { calls.push_back(call); }

    static inline RecordedCalls* current_ = nullptr;
    Replace replace_;
    Move move_;
    Create create_;
    std::map<HANDLE, std::string> names_;
};

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Replaces <folder> in `text` with the folder's path as the save shows it.
std::string in_folder(std::string text, const TempFolder& folder) {
    const std::string shown = path_for_display(folder.path());
    for (auto at = text.find("<folder>"); at != std::string::npos; at = text.find("<folder>")) {
        text.replace(at, 8, shown);
    }
    return text;
}

// A failed call's answer: FALSE, with `code` for GetLastError.
BOOL fail_with(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Where the replaced file is moved when no backup name is given (1177).
std::wstring elsewhere(LPCWSTR replaced) { return std::wstring(replaced) + L".elsewhere"; }

// The documented outcomes of a failed ReplaceFileW, and a failed final move
// after it: the save never ends with neither picture. The new file is named
// new.tmp, the backup old.tmp.
TEST(FileReplaceWin32, AFailedReplaceKeepsOnePictureAtLeast) {
    struct Case {
        const char* name;
        RecordedCalls::Replace replace;
        RecordedCalls::Move move;
        // What replace_file returns, <folder> standing for the folder.
        std::string line;
        // The folder's files afterwards, with their bytes.
        std::map<std::string, std::string> files;
    };
    const Case cases[] = {
        {"ReplaceFileW succeeds", nullptr, nullptr, "", {{"target.png", kNew}}},
        // With a backup name both files keep their names; without one the
        // old file is gone. The new picture must not be thrown away.
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT, then the move fails too",
         [](LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD) -> BOOL {
             if (backup == nullptr) RecordedCalls::real.DeleteFileW(replaced);
             return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
         },
         [](LPCWSTR, LPCWSTR, DWORD) -> BOOL { return fail_with(ERROR_ACCESS_DENIED); },
         "cannot replace <folder>\\target.png: " + message(ERROR_UNABLE_TO_MOVE_REPLACEMENT) +
             "; the new picture is in <folder>\\new.tmp",
         {{"target.png", kOld}, {"new.tmp", kNew}}},
        // Against the documentation the old file is gone: the new picture
        // takes the free name.
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT with the old file gone",
         [](LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD) -> BOOL {
             RecordedCalls::real.DeleteFileW(replaced);
             return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
         },
         nullptr, "", {{"target.png", kNew}}},
        // The old file has gone to the backup name: the new picture takes
        // the free name, and the backup goes as after a replace that worked.
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT with the old file under the backup name",
         [](LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD) -> BOOL {
             RecordedCalls::real.MoveFileExW(replaced, backup, 0);
             return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
         },
         nullptr, "", {{"target.png", kNew}}},
        // The old file lies under another name, the backup's when one is
        // given: it is put back, and the new picture kept beside it.
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2",
         [](LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD) -> BOOL {
             const std::wstring aside = backup ? std::wstring(backup) : elsewhere(replaced);
             RecordedCalls::real.MoveFileExW(replaced, aside.c_str(), 0);
             return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
         },
         nullptr,
         "cannot replace <folder>\\target.png: " + message(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) +
             "; the new picture is in <folder>\\new.tmp",
         {{"target.png", kOld}, {"new.tmp", kNew}}},
        {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, and the old file cannot be put back",
         [](LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD) -> BOOL {
             const std::wstring aside = backup ? std::wstring(backup) : elsewhere(replaced);
             RecordedCalls::real.MoveFileExW(replaced, aside.c_str(), 0);
             return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
         },
         [](LPCWSTR, LPCWSTR, DWORD) -> BOOL { return fail_with(ERROR_ACCESS_DENIED); },
         "cannot replace <folder>\\target.png: " + message(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) +
             "; the old picture is in <folder>\\old.tmp, the new one in <folder>\\new.tmp",
         {{"old.tmp", kOld}, {"new.tmp", kNew}}},
        // The old file's access rights cannot be given to the new one (no
        // WRITE_DAC): told to ignore that, ReplaceFileW drops them.
        {"the access rights cannot be merged",
         [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags) -> BOOL {
             if ((flags & (REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS)) != 0) {
                 return RecordedCalls::real.ReplaceFileW(replaced, replacement, backup, flags,
                                                         nullptr, nullptr);
             }
             return fail_with(ERROR_ACCESS_DENIED);
         },
         nullptr, "cannot replace <folder>\\target.png: " + message(ERROR_ACCESS_DENIED),
         {{"target.png", kOld}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        std::string line;
        std::vector<std::string> replaces;
        {
            RecordedCalls recorded(c.replace, c.move);
            line = replace_file(folder / "target.png", bytes_of(kNew), {"new.tmp", "old.tmp"});
            replaces = recorded.only("ReplaceFileW");
        }
        EXPECT_EQ(line, in_folder(c.line, folder));
        EXPECT_EQ(folder_files(folder.path()), c.files);
        // No flag that lets the old file's access rights go, and a backup
        // name, so that the old file is never lost.
        EXPECT_EQ(replaces,
                  std::vector<std::string>{"ReplaceFileW target.png new.tmp old.tmp flags 0"});
    }
}

// The file reaches the disk before it becomes the picture, and the old one,
// kept under the backup name by ReplaceFileW, is removed after.
TEST(FileReplaceWin32, TheFileIsOnTheDiskBeforeItBecomesThePicture) {
    struct Case {
        const char* name;
        void (*prepare)(const TempFolder& folder);
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a new file", [](const TempFolder&) {},
         {"CreateFileW target.png", "CreateFileW new.tmp", "WriteFile new.tmp",
          "FlushFileBuffers new.tmp", "CloseHandle new.tmp",
          "MoveFileExW new.tmp target.png flags 8"}},
        // The opened file is held until the replace; right before it, the
        // name is opened again to check that it still leads to that file.
        {"an existing file",
         [](const TempFolder& folder) { write_file(folder / "target.png", kOld); },
         {"CreateFileW target.png", "CreateFileW new.tmp", "WriteFile new.tmp",
          "FlushFileBuffers new.tmp", "CloseHandle new.tmp", "CloseHandle target.png",
          "CreateFileW target.png", "CloseHandle target.png",
          "ReplaceFileW target.png new.tmp old.tmp flags 0", "DeleteFileW old.tmp",
          "CreateFileW target.png", "FlushFileBuffers target.png", "CloseHandle target.png"}},
        // Written in place, as a plain write would, through the handle that
        // was opened: the old bytes read first, to be put back on a failure,
        // the new ones written over them, the end set last. (The new picture
        // is shorter: no room to reserve.)
        {"a file with a second hard link",
         [](const TempFolder& folder) {
             write_file(folder / "target.png", kOld);
             CreateHardLinkW((folder / "link.png").c_str(), (folder / "target.png").c_str(),
                             nullptr);
         },
         {"CreateFileW target.png", "ReadFile target.png", "WriteFile target.png",
          "SetEndOfFile target.png", "FlushFileBuffers target.png", "CloseHandle target.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        std::vector<std::string> calls;
        {
            RecordedCalls recorded;
            ASSERT_EQ(replace_file(folder / "target.png", bytes_of(kNew), {"new.tmp", "old.tmp"}),
                      "");
            calls = recorded.calls;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(folder_files(folder.path())["target.png"], kNew);
    }
}

// The system follows a symbolic link when a file is opened without
// FILE_FLAG_OPEN_REPARSE_POINT. Wine cannot make one, so "link.png" stands
// for a link to real.png and "dangling.png" for one to nothing: a plain
// write opens what they point to.
HANDLE open_through_links(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const fs::path name(path);
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
        if (name.filename() == "link.png") {
            return RecordedCalls::real.CreateFileW((name.parent_path() / "real.png").c_str(),
                                                   access, share, nullptr, disposition, flags,
                                                   nullptr);
        }
        if (name.filename() == "dangling.png") {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    return RecordedCalls::real.CreateFileW(path, access, share, nullptr, disposition, flags,
                                           nullptr);
}

// What is at the name is decided as a plain write of it decides: through a
// link to the file it points to, which is replaced while the link stays;
// what is no file on a disk, or may not be written, is refused and left as
// it is.
TEST(FileReplaceWin32, WhatIsAtTheNameIsDecidedAsAPlainWriteDecides) {
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\pindle-save-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0,
                                   0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        void (*prepare)(const TempFolder& folder);
        // The name saved to, in the folder; nullptr: the pipe.
        const char* saved_to;
        std::string line;
        std::map<std::string, std::string> files;
    };
    const std::string pipe_shown = path_for_display(fs::path(pipe_name));
    const Case cases[] = {
        {"a link to a file",
         [](const TempFolder& folder) {
             write_file(folder / "real.png", kOld);
             write_file(folder / "link.png", "the link");
         },
         "link.png", "", {{"real.png", kNew}, {"link.png", "the link"}}},
        {"a link to nothing",
         [](const TempFolder& folder) { write_file(folder / "dangling.png", "the link"); },
         "dangling.png", "cannot write <folder>\\dangling.png: " + message(ERROR_FILE_NOT_FOUND),
         {{"dangling.png", "the link"}}},
        {"a read-only file",
         [](const TempFolder& folder) {
             write_file(folder / "target.png", kOld);
             SetFileAttributesW((folder / "target.png").c_str(), FILE_ATTRIBUTE_READONLY);
         },
         "target.png", "cannot write <folder>\\target.png: " + message(ERROR_ACCESS_DENIED),
         {{"target.png", kOld}}},
        {"a folder",
         [](const TempFolder& folder) { fs::create_directory(folder / "target.png"); },
         "target.png", "cannot write <folder>\\target.png: " + message(ERROR_ACCESS_DENIED),
         {{"target.png", "<folder>"}}},
        {"a pipe", [](const TempFolder&) {}, nullptr,
         "cannot write " + pipe_shown + ": not a file on a disk", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        const fs::path target = c.saved_to ? folder / c.saved_to : fs::path(pipe_name);
        std::string line;
        {
            RecordedCalls recorded(nullptr, nullptr, open_through_links);
            line = replace_file(target, bytes_of(kNew), {"new.tmp", "old.tmp"});
        }
        EXPECT_EQ(line, in_folder(c.line, folder));
        EXPECT_EQ(folder_files(folder.path()), c.files);
    }
    CloseHandle(pipe);
}

// Hidden and system files stay so, as a plain write leaves them.
TEST(FileReplaceWin32, AttributesStay) {
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}}) {
        SCOPED_TRACE(attributes);
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        SetFileAttributesW((folder / "target.png").c_str(), attributes);
        ASSERT_EQ(replace_file(folder / "target.png", bytes_of(kNew), {"new.tmp", "old.tmp"}), "");
        EXPECT_EQ(folder_files(folder.path()),
                  (std::map<std::string, std::string>{{"target.png", kNew}}));
        EXPECT_EQ(GetFileAttributesW((folder / "target.png").c_str()) & attributes, attributes);
    }
}

// Makes some of the save's calls behave otherwise for one scope.
class FakedCalls {
public:
    explicit FakedCalls(void (*fake)(FileCalls& calls)) : saved_(file_calls) { fake(file_calls); }
    ~FakedCalls() { file_calls = saved_; }
    FakedCalls(const FakedCalls&) = delete;
    FakedCalls& operator=(const FakedCalls&) = delete;

private:
    FileCalls saved_;
};

// Whether `data` holds the new picture of the tests below, all 'x'.
bool is_new_picture(LPCVOID data, DWORD size) {
    return size > 0 && static_cast<const char*>(data)[0] == 'x';
}

// A file with a second hard link is written in place, as a plain write
// would; whatever fails on the way, the old picture is there after, byte
// for byte. A full disk fails at the reservation, before anything is
// overwritten; a failure after it has the old bytes put back.
TEST(FileReplaceWin32, AFailedWriteInPlaceLeavesTheOldPicture) {
    // Longer than the old picture, so that room must be reserved.
    const std::string picture(5000, 'x');
    struct Case {
        const char* name;
        void (*fake)(FileCalls& calls);
        std::string line;  // <folder> for the folder
    };
    const Case cases[] = {
        {"no room for the new length",
         [](FileCalls& calls) {
             calls.SetFileInformationByHandle = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID,
                                                   DWORD) { return fail_with(ERROR_DISK_FULL); };
         },
         "cannot write <folder>\\target.png: " + message(ERROR_DISK_FULL)},
        {"the write fails half-way",
         [](FileCalls& calls) {
             calls.WriteFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) -> BOOL {
                 if (!is_new_picture(data, size)) {
                     return ::WriteFile(file, data, size, written, overlapped);
                 }
                 if (size < 5000) return fail_with(ERROR_DISK_FULL);
                 return ::WriteFile(file, data, size / 2, written, overlapped);
             };
         },
         "cannot write <folder>\\target.png: " + message(ERROR_DISK_FULL)},
        {"the end cannot be set",
         [](FileCalls& calls) {
             static bool failed_once = false;
             failed_once = false;
             calls.SetEndOfFile = [](HANDLE file) -> BOOL {
                 if (failed_once) return ::SetEndOfFile(file);
                 failed_once = true;
                 return fail_with(ERROR_DISK_FULL);
             };
         },
         "cannot write <folder>\\target.png: " + message(ERROR_DISK_FULL)},
        {"the flush fails",
         [](FileCalls& calls) {
             static bool failed_once = false;
             failed_once = false;
             calls.FlushFileBuffers = [](HANDLE file) -> BOOL {
                 if (failed_once) return ::FlushFileBuffers(file);
                 failed_once = true;
                 return fail_with(ERROR_WRITE_FAULT);
             };
         },
         "cannot write <folder>\\target.png: " + message(ERROR_WRITE_FAULT)},
        // Written as a plain write would write it.
        {"the file system cannot reserve room",
         [](FileCalls& calls) {
             calls.SetFileInformationByHandle = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID,
                                                   DWORD) {
                 return fail_with(ERROR_INVALID_PARAMETER);
             };
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        ASSERT_TRUE(CreateHardLinkW((folder / "link.png").c_str(), (folder / "target.png").c_str(),
                                    nullptr));
        std::string line;
        std::vector<std::string> replaces;
        {
            const FakedCalls faked(c.fake);
            RecordedCalls recorded;
            line = replace_file(folder / "target.png", bytes_of(picture), {"new.tmp", "old.tmp"});
            replaces = recorded.only("ReplaceFileW");
        }
        EXPECT_EQ(line, in_folder(c.line, folder));
        EXPECT_TRUE(replaces.empty()) << "written in place";
        const std::string expected = c.line.empty() ? picture : kOld;
        EXPECT_EQ(folder_files(folder.path()),
                  (std::map<std::string, std::string>{{"link.png", expected},
                                                      {"target.png", expected}}));
    }
}

// A write that reports success with nothing written ends the save instead
// of being tried for ever, whether the picture goes to a new file or in
// place. The fake gives up after many tries, so that a save that keeps
// trying ends too, with the picture written.
TEST(FileReplaceWin32, AWriteThatWritesNothingEndsTheSave) {
    static int tries = 0;
    for (const bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "in place" : "to a new file");
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        std::map<std::string, std::string> files{{"target.png", kOld}};
        if (hard_link) {
            ASSERT_TRUE(CreateHardLinkW((folder / "link.png").c_str(),
                                        (folder / "target.png").c_str(), nullptr));
            files["link.png"] = kOld;
        }
        tries = 0;
        std::string line;
        {
            const FakedCalls nothing([](FileCalls& calls) {
                calls.WriteFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                     LPOVERLAPPED overlapped) -> BOOL {
                    if (!is_new_picture(data, size) || ++tries > 1000) {
                        return ::WriteFile(file, data, size, written, overlapped);
                    }
                    *written = 0;
                    return TRUE;
                };
            });
            line = replace_file(folder / "target.png", bytes_of(std::string(5000, 'x')),
                                {"new.tmp", "old.tmp"});
        }
        EXPECT_EQ(line, in_folder("cannot write <folder>\\target.png: " + message(ERROR_WRITE_FAULT),
                                  folder));
        EXPECT_EQ(tries, 1) << "tried again";
        EXPECT_EQ(folder_files(folder.path()), files);
    }
}

// A well-known SID in memory that LocalFree takes, as GetSecurityInfo gives
// its answer.
PSID local_sid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    PSID sid = LocalAlloc(LMEM_FIXED, size);
    CreateWellKnownSid(type, nullptr, sid, &size);
    return sid;
}

// Who owns what, for the fake GetSecurityInfo below: each file's owner by
// the last part of its name; a name not listed has no owner to tell.
std::map<std::string, WELL_KNOWN_SID_TYPE> owners;

DWORD WINAPI fake_owner(HANDLE file, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*,
                        PACL*, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
    wchar_t path[4096];
    const DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED);
    const std::string name = fs::path(std::wstring(path, length)).filename().string();
    const auto found = owners.find(name);
    if (found == owners.end()) return ERROR_ACCESS_DENIED;
    *owner = local_sid(found->second);
    *descriptor = *owner;
    return ERROR_SUCCESS;
}

// ReplaceFileW hands on the access rights but not the owner: a file whose
// new one would have another owner (the saver, over another account's file
// in a shared folder) is written in place, which keeps it. The new file's
// owner is read before it holds a byte, and it is taken away again.
TEST(FileReplaceWin32, AFileOfAnotherOwnerIsWrittenInPlace) {
    struct Case {
        const char* name;
        std::map<std::string, WELL_KNOWN_SID_TYPE> owners;
        bool replaced;
    };
    const Case cases[] = {
        {"the same owner", {{"target.png", WinLocalSystemSid}, {"new.tmp", WinLocalSystemSid}},
         true},
        {"another owner", {{"target.png", WinLocalServiceSid}, {"new.tmp", WinLocalSystemSid}},
         false},
        {"the old file's owner cannot be read", {{"new.tmp", WinLocalSystemSid}}, false},
        // A file system that keeps no owners (FAT) has none to lose.
        {"no owners", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        owners = c.owners;
        std::string line;
        std::vector<std::string> replaces;
        std::vector<std::string> deletes;
        {
            const FakedCalls faked([](FileCalls& calls) { calls.GetSecurityInfo = fake_owner; });
            RecordedCalls recorded;
            line = replace_file(folder / "target.png", bytes_of(kNew), {"new.tmp", "old.tmp"});
            replaces = recorded.only("ReplaceFileW");
            deletes = recorded.only("DeleteFileW");
        }
        EXPECT_EQ(line, "");
        EXPECT_EQ(replaces.size(), c.replaced ? 1u : 0u);
        if (!c.replaced) {
            EXPECT_EQ(deletes, std::vector<std::string>{"DeleteFileW new.tmp"});
        }
        EXPECT_EQ(folder_files(folder.path()),
                  (std::map<std::string, std::string>{{"target.png", kNew}}));
    }
    owners.clear();
}

// Where the new file may not be made, or its first name is taken, the save
// goes on as a plain write would: in place when the folder takes no new
// file (the user may write the file, not create one beside it), and at the
// next free name when one is taken, never through or over what is there.
TEST(FileReplaceWin32, WhereTheNewFileCannotBeMadeAtItsName) {
    struct Case {
        const char* name;
        RecordedCalls::Create create;
        std::vector<std::string> names;
        std::map<std::string, std::string> files;
        const char* replace;  // the ReplaceFileW call, or none
    };
    const Case cases[] = {
        {"the folder takes no new file",
         [](LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) -> HANDLE {
             if (disposition == CREATE_NEW) {
                 SetLastError(ERROR_ACCESS_DENIED);
                 return INVALID_HANDLE_VALUE;
             }
             return RecordedCalls::real.CreateFileW(path, access, share, nullptr, disposition,
                                                    flags, nullptr);
         },
         {"new.tmp", "old.tmp"}, {{"target.png", kNew}}, nullptr},
        {"the first name is taken", nullptr, {"taken.tmp", "new.tmp", "old.tmp"},
         {{"target.png", kNew}, {"taken.tmp", "left over"}},
         "ReplaceFileW target.png new.tmp old.tmp flags 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file(folder / "target.png", kOld);
        write_file(folder / "taken.tmp", "left over");
        std::string line;
        std::vector<std::string> replaces;
        {
            RecordedCalls recorded(nullptr, nullptr, c.create);
            line = replace_file(folder / "target.png", bytes_of(kNew), c.names);
            replaces = recorded.only("ReplaceFileW");
        }
        EXPECT_EQ(line, "");
        EXPECT_EQ(replaces, c.replace ? std::vector<std::string>{c.replace}
                                      : std::vector<std::string>{});
        std::map<std::string, std::string> files = c.files;
        files["taken.tmp"] = "left over";
        EXPECT_EQ(folder_files(folder.path()), files);
    }
}

// Where the fake below moves the saved file away and puts another at its
// name.
fs::path take_over;

// The replace replaces the file that was opened, and no other that took its
// name meanwhile: its file ID is checked again right before.
TEST(FileReplaceWin32, AFileThatTookTheNameMeanwhileIsNotReplaced) {
    TempFolder folder;
    write_file(folder / "target.png", kOld);
    take_over = folder / "target.png";
    std::string line;
    {
        const FakedCalls moving([](FileCalls& calls) {
            calls.FlushFileBuffers = [](HANDLE file) -> BOOL {
                if (!take_over.empty()) {
                    MoveFileExW(take_over.c_str(), (take_over.parent_path() / "moved.png").c_str(),
                                0);
                    write_file(take_over, "someone else's");
                    take_over.clear();
                }
                return ::FlushFileBuffers(file);
            };
        });
        line = replace_file(folder / "target.png", bytes_of(kNew), {"new.tmp", "old.tmp"});
    }
    EXPECT_EQ(line, in_folder("cannot replace <folder>\\target.png: it was moved or replaced "
                              "meanwhile",
                              folder));
    EXPECT_EQ(folder_files(folder.path()),
              (std::map<std::string, std::string>{{"moved.png", kOld},
                                                  {"target.png", "someone else's"}}));
}

}  // namespace
