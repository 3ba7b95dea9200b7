// The files that make Pindle an installed program of the desktop: the
// application icon, the desktop entry, the AppStream metadata, the manual page
// and the changelog, checked with the tools that distributions check them
// with. First as this build makes them, then as the Debian package from
// `make dist` holds them; and the Windows program's icon.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "files/png_test_support.h"
#include "harness/test_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBuild = test_paths::kBuildDir;
const fs::path kPackage = test_paths::kDeb;
const fs::path kWindowsZip = test_paths::kWindowsZip;
const fs::path kSource = test_paths::kSourceDir;
const std::string kAppId = PINDLE_APP_ID;
const std::string kVersion = PINDLE_VERSION;
constexpr std::array<std::size_t, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

struct Outcome {
    int status = -1;  // the exit status, or -1 when the command did not end normally
    std::string out;  // standard output and standard error together
};

// Runs a shell command; the tools print their findings on either stream.
Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (const char c : path.string()) {
        if (c == '\'') text += "'\\''";
        else text += c;
    }
    return text + "'";
}

std::string text_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string icon_path(std::size_t size) {
    return "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/pindle.png";
}

// --- What each check looks for, shared by the build and the package -------

void expect_desktop_entry_valid(const fs::path& entry) {
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
    const Outcome validate = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(validate.status, 0) << validate.out;
    EXPECT_EQ(validate.out, "");
    // The icon by its theme name, so the desktop picks the size it needs.
    const std::vector<std::string> lines = lines_of(text_of(entry));
    std::vector<std::string> icons;
    for (const std::string& line : lines) {
        if (line.rfind("Icon=", 0) == 0) icons.push_back(line);
    }
    EXPECT_EQ(icons, std::vector<std::string>{"Icon=pindle"}) << text_of(entry);
}

void expect_metainfo_valid(const fs::path& metainfo) {
    ASSERT_TRUE(fs::is_regular_file(metainfo)) << metainfo;
    const Outcome validate = run("appstreamcli validate --no-net --pedantic " + quoted(metainfo));
    EXPECT_EQ(validate.status, 0) << validate.out;
    const std::string text = text_of(metainfo);
    for (const std::string& part :
         {"<id>" + kAppId + "</id>", "<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>",
          std::string("<project_license>MIT</project_license>"), "<release version=\"" + kVersion + "\""}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    }
    // What AppStream 1.0 asks besides (its validator fails a file without a
    // homepage, url-homepage-missing, and takes the developer's name from
    // <developer>), which the validator of Debian 12's AppStream 0.16 does
    // not check: the file must pass both.
    struct Case {
        const char* what;
        const char* pattern;
    };
    const Case cases[] = {
        {"a homepage, a web address", R"(<url type="homepage">https?://[^<\s]+</url>)"},
        {"the developer's name in <developer>", R"(<developer>\s*<name>[^<]+</name>\s*</developer>)"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(std::regex_search(text, std::regex(c.pattern))) << c.what << " in:\n" << text;
    }
}

// The page as man shows it, after man and groff have been asked to warn of
// anything they cannot set as written (as lintian asks them).
void expect_manual_page_clean(const fs::path& page) {
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    const std::string man = "LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l ";
    const Outcome warnings = run(man + "-Tutf8 -Z " + quoted(page) + " >/dev/null");
    EXPECT_EQ(warnings.status, 0) << warnings.out;
    EXPECT_EQ(warnings.out, "");

    const Outcome shown = run("LC_ALL=C.UTF-8 MANWIDTH=200 man -l " + quoted(page) + " | col -b");
    ASSERT_EQ(shown.status, 0) << shown.out;
    // Every line the program writes, where it reads from, and how it ends.
    for (const char* part : {"pindle - small pixel-art editor", "./data/palettes.json",
                             "./data/flip-horizontal.png", "./data/flip-vertical.png",
                             "./data/zoom-plus.png", "./data/zoom-minus.png", "Image saved to path",
                             "w: width, h height", "Failed to save image: error",
                             "Unable to open file: error", "Unable to parse JSON: error", "press Enter",
                             "~/.config/pindle/palettes.json", "$XDG_CONFIG_HOME/pindle/palettes.json",
                             "EXIT STATUS", "The window was closed.",
                             "The window could not be created, or the palette file stopped the start."}) {
        EXPECT_NE(shown.out.find(part), std::string::npos) << part << " in:\n" << shown.out;
    }
}

// A gzip file as Debian wants it: no stored name or time, so that a rebuild
// gives the same bytes.
void expect_reproducible_gzip(const fs::path& file) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string bytes = text_of(file);
    ASSERT_GE(bytes.size(), 10u) << file;
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x1f\x8b")) << file;
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]) & 0x08, 0) << file << " stores a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << file << " stores a time";
}

void expect_changelog_of_this_version(const fs::path& changelog) {
    expect_reproducible_gzip(changelog);
    const Outcome parsed = run("gzip -dc " + quoted(changelog) + " | dpkg-parsechangelog -l - -S Version");
    EXPECT_EQ(parsed.status, 0) << parsed.out;
    EXPECT_EQ(parsed.out, kVersion + "\n");
}

// Each size is the one pixel design scaled by nearest neighbour.
void expect_icons(const fs::path& hicolor_root) {
    const std::optional<StoredPng> design = read_stored_png(hicolor_root / icon_path(16));
    ASSERT_TRUE(design);
    for (const std::size_t size : kIconSizes) {
        SCOPED_TRACE(size);
        const std::optional<StoredPng> icon = read_stored_png(hicolor_root / icon_path(size));
        ASSERT_TRUE(icon);
        ASSERT_EQ(icon->ihdr.width, static_cast<std::uint32_t>(size));
        ASSERT_EQ(icon->ihdr.height, static_cast<std::uint32_t>(size));
        ASSERT_EQ(icon->ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        ASSERT_EQ(icon->ihdr.bit_depth, 8);
        std::size_t wrong = 0;
        for (std::size_t y = 0; y < size; ++y) {
            for (std::size_t x = 0; x < size; ++x) {
                const std::size_t at = (y * size + x) * 4;
                const std::size_t from = (y * 16 / size * 16 + x * 16 / size) * 4;
                for (std::size_t c = 0; c < 4; ++c) wrong += icon->data[at + c] != design->data[from + c];
            }
        }
        EXPECT_EQ(wrong, 0u) << "channels off the 16-pixel design scaled by nearest neighbour";
    }
    std::set<std::array<std::uint8_t, 4>> colours;
    for (std::size_t at = 0; at + 4 <= design->data.size(); at += 4) {
        colours.insert({design->data[at], design->data[at + 1], design->data[at + 2], design->data[at + 3]});
    }
    EXPECT_GE(colours.size(), 4u) << "a drawing in a few flat colours";
}

// --- As this build makes them --------------------------------------------

TEST(PackageFilesOfThisBuild, DesktopEntryValidatesAndUsesTheThemeIcon) {
    expect_desktop_entry_valid(kBuild / "share/applications" / (kAppId + ".desktop"));
}

TEST(PackageFilesOfThisBuild, MetainfoValidates) {
    expect_metainfo_valid(kBuild / "share/metainfo" / (kAppId + ".metainfo.xml"));
}

TEST(PackageFilesOfThisBuild, ManualPageSetsWithoutWarningsAndNamesEveryConsoleLine) {
    expect_manual_page_clean(kBuild / "man/pindle.1.gz");
}

TEST(PackageFilesOfThisBuild, ChangelogIsGzippedWithoutNameOrTimeAndHasThisVersion) {
    expect_changelog_of_this_version(kBuild / "doc/changelog.gz");
}

TEST(PackageFilesOfThisBuild, IconAtEverySizeIsOnePixelDesignScaled) {
    expect_icons(kBuild);
}

// --- As the Debian package holds them -------------------------------------

class DebianPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_regular_file(kPackage)) {
            GTEST_SKIP() << kPackage << " is missing: `make dist` builds it (`make test` runs it first)";
        }
    }
};

// lintian as Debian's archive runs it. The package has no maintainer's
// address to give, so the two tags about that are all that may remain.
TEST_F(DebianPackageTest, LintianFindsNothingButTheMissingAddress) {
    const Outcome lintian = run("lintian --fail-on error,warning "
                            "--suppress-tags malformed-contact,bogus-mail-host-in-debian-changelog " +
                            quoted(kPackage));
    std::vector<std::string> findings;
    for (const std::string& line : lines_of(lintian.out)) {
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings.push_back(line);
    }
    EXPECT_TRUE(findings.empty()) << lintian.out;
    EXPECT_EQ(lintian.status, 0) << lintian.out;
}

// lintian's informational and pedantic checks too, among them the
// hardening of the program (bind now, fortified functions).
TEST_F(DebianPackageTest, LintianPedanticFindsNothingButTheMissingAddress) {
    const Outcome lintian = run("lintian -I --pedantic --fail-on error,warning,info,pedantic "
                                "--suppress-tags malformed-contact,bogus-mail-host-in-debian-changelog " +
                                quoted(kPackage));
    // Every finding is a line "<letter>: <package>...": E, W, I, P, X (experimental) or O.
    std::vector<std::string> findings;
    for (const std::string& line : lines_of(lintian.out)) {
        if (std::regex_search(line, std::regex("^[A-Z]: "))) findings.push_back(line);
    }
    EXPECT_TRUE(findings.empty()) << lintian.out;
    EXPECT_EQ(lintian.status, 0) << lintian.out;
}

// The program as Debian builds its packages (dpkg-buildflags with all
// hardening), read from the packaged file itself.
TEST_F(DebianPackageTest, ProgramIsBuiltWithDebiansHardeningFlags) {
    const TempFolder root;
    const Outcome unpack = run("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path()));
    ASSERT_EQ(unpack.status, 0) << unpack.out;
    const std::string program = quoted(root.path() / "usr/lib/pindle/pindle");
    const Outcome header = run("LC_ALL=C readelf -W -h -l -d " + program);
    ASSERT_EQ(header.status, 0) << header.out;
    const Outcome symbols = run("LC_ALL=C readelf -W --dyn-syms " + program);
    ASSERT_EQ(symbols.status, 0) << symbols.out;
    struct Case {
        const char* name;
        const Outcome& from;
        const char* pattern;
    };
    const Case cases[] = {
        {"position independent (PIE)", header, "Type:\\s+DYN "},
        {"relocations read-only after start (RELRO)", header, "GNU_RELRO"},
        {"bound at start (BIND_NOW)", header, "\\(FLAGS\\)\\s+BIND_NOW|\\(FLAGS_1\\)\\s+Flags:.* NOW"},
        {"fortified functions (_FORTIFY_SOURCE)", symbols, " __[a-z_]+_chk(@|\\s|$)"},
        {"stack protector", symbols, " __stack_chk_fail"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(std::regex_search(c.from.out, std::regex(c.pattern))) << c.name << ":\n" << c.from.out;
    }
}

// The GNU build ID that `readelf -n` shows for a program, or "" without one.
std::string build_id(const fs::path& program) {
    const Outcome notes = run("LC_ALL=C readelf -W -n " + quoted(program));
    std::smatch match;
    if (notes.status != 0 || !std::regex_search(notes.out, match, std::regex("Build ID: ([0-9a-f]+)"))) return "";
    return match[1];
}

// The package ships the program the tests run: the release build's own
// linked file, stripped, which keeps the build ID the link gave it.
TEST_F(DebianPackageTest, ProgramIsTheTestedProgramStripped) {
    const TempFolder root;
    const Outcome unpack = run("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path()));
    ASSERT_EQ(unpack.status, 0) << unpack.out;
    const fs::path shipped = root.path() / "usr/lib/pindle/pindle";
    const fs::path tested = kBuild / "pindle";
    const std::string tested_id = build_id(tested);
    ASSERT_NE(tested_id, "") << tested << " has no GNU build ID";
    EXPECT_EQ(build_id(shipped), tested_id) << "the packaged program is not " << tested << "; run `make dist` again";

    const Outcome sections = run("LC_ALL=C readelf -W -S " + quoted(shipped));
    ASSERT_EQ(sections.status, 0) << sections.out;
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << "not stripped:\n" << sections.out;
}

TEST_F(DebianPackageTest, HoldsTheIconMetainfoManualPageAndChangelogThatValidateTogether) {
    const TempFolder root;
    const Outcome unpack = run("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path()));
    ASSERT_EQ(unpack.status, 0) << unpack.out;
    const fs::path usr = root.path() / "usr";

    EXPECT_TRUE(fs::is_regular_file(usr / "bin/pindle"));
    expect_desktop_entry_valid(usr / "share/applications" / (kAppId + ".desktop"));
    expect_metainfo_valid(usr / "share/metainfo" / (kAppId + ".metainfo.xml"));
    expect_manual_page_clean(usr / "share/man/man1/pindle.1.gz");
    expect_changelog_of_this_version(usr / "share/doc/pindle/changelog.gz");
    expect_icons(usr);

    // The metadata, its desktop entry and the icon as a software centre
    // finds them together in the installed tree.
    const Outcome tree = run("appstreamcli validate-tree --no-net --pedantic " + quoted(root.path()));
    EXPECT_EQ(tree.status, 0) << tree.out;
}

// --- The Windows program in its zip ----------------------------------------

// The .exe's icon resource holds each image of the .ico that the build packs
// from the same design (the resource compiler copies the images as they are).
TEST(WindowsZipTest, ProgramCarriesTheApplicationIconAtEverySize) {
    if (!fs::is_regular_file(kWindowsZip)) {
        GTEST_SKIP() << kWindowsZip << " is missing: `make dist` builds it (`make test` runs it first)";
    }
    const TempFolder folder;
    const std::string inside = kWindowsZip.stem().string() + "/pindle.exe";
    const Outcome exe = run("python3 -c 'import sys, zipfile; "
                            "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
                            quoted(kWindowsZip) + " " + quoted(fs::path(inside)));
    ASSERT_EQ(exe.status, 0) << inside << " not read from " << kWindowsZip << ":\n" << exe.out;
    const Outcome made = run("python3 " + quoted(kSource / "scripts/make_windows_icon.py") + " " +
                             quoted(folder / "pindle.ico"));
    ASSERT_EQ(made.status, 0) << made.out;

    const std::string ico = text_of(folder / "pindle.ico");
    const auto number = [&](std::size_t at, std::size_t bytes) {
        std::size_t value = 0;
        for (std::size_t i = bytes; i-- > 0;) value = value << 8 | static_cast<unsigned char>(ico.at(at + i));
        return value;
    };
    const std::size_t count = number(4, 2);
    std::set<std::size_t> sides;
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::size_t at = 6 + 16 * entry;
        const std::size_t side = number(at, 1) == 0 ? 256 : number(at, 1);
        sides.insert(side);
        const std::string image = ico.substr(number(at + 12, 4), number(at + 8, 4));
        EXPECT_NE(exe.out.find(image), std::string::npos) << "the " << side << "-pixel icon is not in pindle.exe";
    }
    EXPECT_EQ(sides, (std::set<std::size_t>{16, 24, 32, 48, 64, 256}));
}

// Address space layout randomisation over the whole 64-bit space and no
// code run from data pages, as the PE header of pindle.exe says.
TEST(WindowsZipTest, ProgramIsMarkedForHighEntropyAslrAndDep) {
    if (!fs::is_regular_file(kWindowsZip)) {
        GTEST_SKIP() << kWindowsZip << " is missing: `make dist` builds it (`make test` runs it first)";
    }
    const std::string inside = kWindowsZip.stem().string() + "/pindle.exe";
    const Outcome exe = run("python3 -c 'import sys, zipfile; "
                            "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
                            quoted(kWindowsZip) + " " + quoted(fs::path(inside)));
    ASSERT_EQ(exe.status, 0) << inside << " not read from " << kWindowsZip << ":\n" << exe.out;
    const std::string& image = exe.out;
    const auto number = [&](std::size_t at, std::size_t bytes) {
        std::size_t value = 0;
        for (std::size_t i = bytes; i-- > 0;) value = value << 8 | static_cast<unsigned char>(image.at(at + i));
        return value;
    };
    ASSERT_GE(image.size(), 0x40u);
    ASSERT_EQ(image.substr(0, 2), "MZ");
    const std::size_t pe = number(0x3C, 4);
    ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
    const std::size_t coff = pe + 4;
    const std::size_t optional = coff + 20;
    ASSERT_EQ(number(optional, 2), 0x20Bu) << "a 64-bit (PE32+) image";
    EXPECT_EQ(number(coff + 18, 2) & 0x0001, 0u) << "relocations stripped: the image cannot move";
    // The base relocation table (data directory 5) lets the loader move it.
    EXPECT_NE(number(optional + 112 + 5 * 8 + 4, 4), 0u) << "no base relocations";
    const std::size_t characteristics = number(optional + 70, 2);
    struct Flag {
        const char* name;
        std::size_t bit;
    };
    for (const Flag flag : {Flag{"HIGH_ENTROPY_VA", 0x0020}, Flag{"DYNAMIC_BASE", 0x0040}, Flag{"NX_COMPAT", 0x0100}}) {
        EXPECT_NE(characteristics & flag.bit, 0u) << flag.name << " not set in DllCharacteristics 0x" << std::hex
                                                  << characteristics;
    }
}

}  // namespace
