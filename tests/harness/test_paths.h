// Paths of this clone and its build folder, for the tests and benchmarks.
// cmake/test_paths.cmake writes them into one source file of the build
// folder, so that no other file's compile names the clone.
#pragma once

namespace test_paths {

extern const char kSourceDir[];         // the clone
extern const char kBuildDir[];          // its build folder
extern const char kProgram[];           // the program as built
extern const char kDeb[];               // the Debian package of `make dist`
extern const char kWindowsZip[];        // the Windows zip of `make dist`
extern const char kLauncher[];          // the launcher script as configured
extern const char kDesktopEntry[];      // the desktop entry as configured
extern const char kIconFolder[];        // the hicolor icons as built
extern const char kNoGlFunctionsDir[];  // holds a libGL.so with no GL function in it
extern const char kTestFontconfig[];    // fontconfig file of the text tests' fixed fonts
extern const char kWaylandInput[];      // the Wayland tests' input client, empty if not built

}  // namespace test_paths
