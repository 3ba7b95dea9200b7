// Where the program's own controls are, found in screenshots of its window by
// the colours of ImGui's dark theme and by where light text lies, so a change
// of font size or spacing does not move a click off its target.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"

namespace e2e {

// The theme's colours as they land on the window's dark background.
inline constexpr Color kButtonColor{35, 69, 109};
inline constexpr Color kFrameColor{29, 47, 73};  // check boxes, sliders, number fields
inline constexpr Color kPopupColor{20, 20, 20};  // an open drop-down menu
inline constexpr Color kMenuBarColor{36, 36, 36};
inline constexpr Color kActiveTitleColor{41, 74, 122};  // title bar of the focused window
inline constexpr Color kSliderGrabColor{61, 133, 224};
// Blending over slightly different backgrounds moves a channel by one or two.
inline constexpr int kThemeTolerance = 3;

// Widest gap between two letters of one word in the menus.
inline constexpr int kLetterGap = 5;

// The menu titles, left to right: "File", "Edit", "image", "View".
enum class Menu { File = 0, Edit = 1, Image = 2, View = 3 };

// Clicks an empty part of the right panel, which closes any open drop-down.
::testing::AssertionResult close_menus(App& app);

// Opens `menu` by clicking its title unless it is already open, and returns
// the lines of its entries, top to bottom (separators are not lines).
::testing::AssertionResult open_menu(App& app, Menu menu, std::vector<Rect>& entries);

// Opens `menu`, checks it has `expected_entries` lines and clicks line `entry`.
::testing::AssertionResult click_menu_entry(App& app, Menu menu, int entry, int expected_entries);

// File > Save: clicks the entry and waits for the save dialog to be drawn
// and done listing its folder.
::testing::AssertionResult open_save_dialog(App& app, XWindow& dialog);

// File > Save, then types `typed` into the dialog's name field over the
// proposed name (unless it is empty) and presses Enter; returns once the
// dialog has gone.
::testing::AssertionResult save_through_dialog(App& app, const std::string& typed);

}  // namespace e2e
