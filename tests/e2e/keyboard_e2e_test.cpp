// The real program driven by keys alone: Tab, Shift+Tab, F10, arrows, Space,
// Enter and Escape reach every control; the pointer only rests where the
// canvas's keyboard click paints.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

// ImGui's focus mark (the same blue as a hovered button, so the pointer is
// parked off the controls before looking for it).
constexpr Color kFocusMarkColor{66, 150, 250};
// PICO-8's second colour, the first palette's swatch right of its black.
constexpr Color kPicoNavy{0x1D, 0x2B, 0x53};

class KeyboardE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<Rect> canvas = start_with_pointer_parked(app_);
        ASSERT_TRUE(canvas) << app_.report();
        canvas_ = *canvas;
    }

    // Each key on its own, as a user types them, and the program idle after
    // each: GLFW takes a release and a press of one key that follow each
    // other within 20 ms for a held key's repeat.
    void keys(const std::string& key, int times = 1) {
        for (int i = 0; i < times; ++i) {
            app_.key(key);
            ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
        }
    }

    Rect left_panel() const { return {0, 0, canvas_.x - 8, app_.window_rect().height}; }

    // Window coordinates of the middle of picture pixel (x, y).
    int pixel_x(int x, int side) const { return canvas_.x + x * side + side / 2; }
    int pixel_y(int y, int side) const { return canvas_.y + y * side + side / 2; }

    XServer server_;
    App app_{server_};
    Rect canvas_;
};

TEST_F(KeyboardE2eTest, ColourZoomMirrorFlipResizeAndSaveByKeysAlone) {
    // F10 puts the focus on "File"; four Tabs on to the colour editor, the
    // left panel's first item, and three more past "Add to Palette" and the
    // saved colours to the first palette; one right, and Space picks it.
    keys("F10");
    keys("Tab", 7);
    keys("Right");
    keys("space");
    // The swatch and the colour editor's button above both show it.
    ASSERT_TRUE(poll_until([&] {
        return find_areas(app_.screenshot(), left_panel(), kPicoNavy, 0, 10, 10).size() == 2;
    })) << "the current colour did not become PICO-8's navy" << app_.report();
    app_.save_screenshot("01-colour-picked");

    // Back from "File": the right panel's items end to start, zoom out the
    // eleventh. From 20 to 19 points a pixel.
    keys("F10");
    keys("shift+Tab", 11);
    keys("space");
    constexpr int kSide = 19;
    ASSERT_TRUE(poll_until([&] {
        const std::optional<Rect> white = find_white_block(app_.screenshot(), 100);
        return white && white->height == 32 * kSide && white->width == 32 * kSide;
    })) << "the canvas did not shrink to 32 x 19 pixels" << app_.report();
    app_.save_screenshot("02-zoomed-out");

    // On past "Actual Pixels", the flips and "No Mirror" to "Mirror
    // Horizontally".
    keys("Tab", 5);
    keys("space");

    // The canvas's keyboard click paints under the resting pointer: (2, 5)
    // and its mirror (29, 5).
    app_.move_pointer(pixel_x(2, kSide), pixel_y(5, kSide));
    keys("Tab", 5);  // "Mirror Vertically", "Mirror Both", "Show Grid", "🎨 Fill", the canvas
    keys("space");
    ASSERT_TRUE(poll_until([&] {
        return app_.pixel(pixel_x(2, kSide), pixel_y(5, kSide)) == kPicoNavy &&
               app_.pixel(pixel_x(29, kSide), pixel_y(5, kSide)) == kPicoNavy;
    })) << "no mirrored pair painted at row 5" << app_.report();
    app_.save_screenshot("03-painted-mirrored");

    // Back to "Flip Vertically": the pair moves to row 26.
    keys("shift+Tab", 7);
    keys("space");
    ASSERT_TRUE(poll_until([&] {
        return app_.pixel(pixel_x(2, kSide), pixel_y(26, kSide)) == kPicoNavy &&
               app_.pixel(pixel_x(29, kSide), pixel_y(26, kSide)) == kPicoNavy &&
               app_.pixel(pixel_x(2, kSide), pixel_y(5, kSide)) == kWhite;
    })) << "the picture did not flip vertically" << app_.report();
    park_pointer(app_);
    app_.save_screenshot("04-flipped");

    // image > Resize Image; Escape closes the drop-down, and the focus is on
    // the dialog. Shift+Tab from its end to the width's number field, which
    // Tab opens for typing with its text selected.
    keys("F10");
    keys("Right", 2);
    keys("Return");
    keys("Return");
    keys("Escape");
    keys("shift+Tab", 5);
    app_.type_text("48");
    keys("Return");
    keys("Tab", 3);  // the height's slider and field, "Resize"
    app_.save_screenshot("05-resize-focused");
    keys("Return");
    ASSERT_TRUE(poll_until([&] { return app_.out() == "w: 48, h 32\n"; }))
        << "no resize report" << app_.report();
    app_.save_screenshot("06-resized");

    // File > Save: the system's save dialog opens; Escape cancels it.
    keys("F10");
    keys("Return");
    keys("Down", 2);
    app_.key("Return");
    const std::optional<XWindow> dialog = app_.wait_for_other_window();
    ASSERT_TRUE(dialog) << "no save dialog" << app_.report();
    app_.key_in(*dialog, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    EXPECT_EQ(app_.out(), "w: 48, h 32\n");

    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
    EXPECT_EQ(app_.err(), "");
}

// A picture drawn with keys alone while the pointer rests outside the
// window: the canvas's keyboard cursor, colours from the swatch grids, a
// mirror and the fill, then File > Save; the saved file holds the picture.
TEST_F(KeyboardE2eTest, APictureDrawnByKeysAloneIsSavedAsDrawn) {
    const Rect window = app_.window_rect();
    app_.xdotool({"mousemove", std::to_string(std::min(window.right() + 40, 1590)),
                  std::to_string(std::min(window.bottom() + 40, 990))});
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    constexpr int kSide = 20;
    const auto shows = [&](int x, int y, Color color) {
        return poll_until([&] { return app_.pixel(pixel_x(x, kSide), pixel_y(y, kSide)) == color; });
    };

    // "Show Grid", "🎨 Fill", the canvas: its cursor starts at the top-left
    // pixel, and Space paints in the current colour, black.
    keys("Tab", 3);
    keys("space");
    keys("Right", 3);
    keys("Down", 2);
    keys("space");
    ASSERT_TRUE(shows(0, 0, kBlack) && shows(3, 2, kBlack)) << app_.report();

    // On through the menu titles, the colour editor, "Add to Palette" and the
    // saved colours to PICO-8, two rows down to its red, and Enter.
    constexpr Color kPicoRed{0xFF, 0x00, 0x4D};
    keys("Tab", 8);
    keys("Down", 2);
    keys("Return");
    // Past the other palettes, the zoom and flip buttons and "No Mirror".
    keys("Tab", 11);
    keys("space");  // "Mirror Horizontally"
    // "Mirror Vertically", "Mirror Both", the central row, the canvas: the
    // cursor is where it was left.
    keys("Tab", 5);
    keys("Down", 3);
    keys("Return");
    ASSERT_TRUE(shows(3, 5, kPicoRed) && shows(28, 5, kPicoRed)) << app_.report();
    app_.save_screenshot("keys-01-painted");

    // Game Boy's darkest, then back to "🎨 Fill", and the white around filled.
    constexpr Color kGameBoyDark{0x0F, 0x38, 0x0F};
    keys("Tab", 9);
    keys("Return");
    keys("shift+Tab", 10);
    keys("space");
    keys("Tab");
    keys("Right");
    keys("space");
    ASSERT_TRUE(shows(4, 5, kGameBoyDark) && shows(31, 31, kGameBoyDark)) << app_.report();
    app_.save_screenshot("keys-02-filled");

    // File > Save, the path typed into the system's dialog.
    const std::filesystem::path saved = app_.sandbox() / "by-keys.png";
    keys("F10");
    keys("Return");
    keys("Down", 2);
    app_.key("Return");
    const std::optional<XWindow> dialog = app_.wait_for_other_window();
    ASSERT_TRUE(dialog) << "no save dialog" << app_.report();
    app_.key_in(*dialog, "ctrl+a");
    app_.type_in(*dialog, saved.string());
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    app_.key_in(*dialog, "Return");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << app_.report();
    ASSERT_TRUE(poll_until([&] { return app_.out() == "Image saved to " + saved.string() + "\n"; }))
        << app_.report();

    std::string error;
    const std::optional<PngFile> png = read_png(saved, error);
    ASSERT_TRUE(png) << error;
    ASSERT_EQ(png->image.width, 32);
    ASSERT_EQ(png->image.height, 32);
    std::string wrong;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            Color expected = kGameBoyDark;
            if ((x == 0 && y == 0) || (x == 3 && y == 2)) expected = kBlack;
            if ((x == 3 || x == 28) && y == 5) expected = kPicoRed;
            if (png->image.at(x, y) != expected) {
                std::ostringstream line;
                line << " (" << x << ", " << y << ") is " << png->image.at(x, y);
                wrong += line.str();
            }
        }
    }
    EXPECT_EQ(wrong, "");
    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
    EXPECT_EQ(app_.err(), "");
}

// The canvas's cursor on a light and on a dark pixel, at 100 % and 150 %:
// the focus mark rings that pixel. The screenshots are kept for a look.
TEST(KeyboardMarkE2eTest, TheCanvasCursorShowsOnLightAndDarkPixelsAtBothScales) {
    struct Case {
        const char* name;
        XServer::Scale scale;
    };
    const Case cases[] = {{"100", XServer::Scale::Normal}, {"150", XServer::Scale::Percent150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.scale);
        App app(server);
        const std::optional<Rect> found = start_with_pointer_parked(app);
        ASSERT_TRUE(found) << app.report();
        const Rect canvas = *found;
        const int side = canvas.width / 32;
        const auto press = [&](const std::string& key, int count = 1) {
            for (int i = 0; i < count; ++i) {
                app.key(key);
                ASSERT_TRUE(app.wait_until_idle()) << app.report();
            }
        };
        // The mark around pixel (2, 2): the blue band of ImGui's focus mark,
        // all of it close round the pixel's square.
        const Rect square{canvas.x + 2 * side, canvas.y + 2 * side, side, side};
        const auto ringed = [&](const Image& shot) {
            const Rect near{square.x - side, square.y - side, 3 * side, 3 * side};
            const std::vector<Rect> bands = find_areas(shot, near, kFocusMarkColor, 0, 1, 1);
            if (bands.empty()) return false;
            Rect all = bands.front();
            for (const Rect& band : bands) {
                const int right = std::max(all.right(), band.right());
                const int bottom = std::max(all.bottom(), band.bottom());
                all.x = std::min(all.x, band.x);
                all.y = std::min(all.y, band.y);
                all.width = right - all.x;
                all.height = bottom - all.y;
            }
            const int reach = side / 2;
            return all.x < square.x && all.y < square.y && all.right() > square.right() &&
                   all.bottom() > square.bottom() && all.x >= square.x - reach &&
                   all.y >= square.y - reach && all.right() <= square.right() + reach &&
                   all.bottom() <= square.bottom() + reach;
        };
        press("Tab", 3);
        press("Right", 2);
        press("Down", 2);
        EXPECT_TRUE(poll_until([&] { return ringed(app.screenshot()); }))
            << "no mark around the light pixel" << app.report();
        app.save_screenshot(std::string("cursor-") + c.name + "-light");
        press("space");
        EXPECT_TRUE(poll_until([&] {
            const Image shot = app.screenshot();
            return shot.at(square.centre_x(), square.centre_y()) == kBlack && ringed(shot);
        })) << "no mark around the dark pixel" << app.report();
        app.save_screenshot(std::string("cursor-") + c.name + "-dark");
        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    }
}

// The focus mark shows from the first key, at 100 % and at 150 %, on a
// check box, the canvas, a menu title, a button and a swatch; the
// screenshots are kept for a look.
TEST(KeyboardMarkE2eTest, TheFocusMarkShowsAtBothScales) {
    struct Case {
        const char* name;
        XServer::Scale scale;
    };
    const Case cases[] = {{"100", XServer::Scale::Normal}, {"150", XServer::Scale::Percent150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.scale);
        App app(server);
        const std::optional<Rect> found = start_with_pointer_parked(app);
        ASSERT_TRUE(found) << app.report();
        const Rect canvas = *found;
        const Rect window{0, 0, app.window_rect().width, app.window_rect().height};
        // Everything in the mark's colour: the mark, a line two pixels thick
        // at any scale as ImGui draws it, and the focused button, which takes
        // the same colour; nothing when there is none.
        const auto mark_around = [&](const Image& shot) -> std::optional<Rect> {
            const std::vector<Rect> areas = find_areas(shot, window, kFocusMarkColor, 0, 8, 2);
            if (areas.empty()) return std::nullopt;
            Rect all = areas.front();
            for (const Rect& area : areas) {
                const int right = std::max(all.right(), area.right());
                const int bottom = std::max(all.bottom(), area.bottom());
                all.x = std::min(all.x, area.x);
                all.y = std::min(all.y, area.y);
                all.width = right - all.x;
                all.height = bottom - all.y;
            }
            return all;
        };
        EXPECT_FALSE(mark_around(app.screenshot())) << "a mark before any key" << app.report();

        const Rect menu_bar{0, 0, window.width, canvas.y / 2};
        const Rect left_panel{0, canvas.y / 2, canvas.x - 4, window.height};
        const Rect central_row{canvas.x - 12, 0, canvas.width, canvas.y};
        struct Step {
            const char* key;
            int times;
            const char* shot;
            Rect within;  // where the whole mark lies
        };
        const Step steps[] = {
            {"Tab", 1, "show-grid", central_row},
            {"Tab", 2, "canvas", canvas},
            {"F10", 1, "file", menu_bar},
            {"Tab", 5, "add-to-palette", left_panel},
            {"Down", 2, "swatch", left_panel},
        };
        std::optional<Rect> before;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.shot);
            // One key at a time: GLFW takes a release and a press of one key
            // that follow each other within 20 ms for a held key's repeat.
            for (int i = 0; i < step.times; ++i) {
                app.key(step.key);
                ASSERT_TRUE(app.wait_until_idle()) << app.report();
            }
            std::optional<Rect> now;
            const bool moved = poll_until([&] {
                now = mark_around(app.screenshot());
                return now && now != before;
            });
            app.save_screenshot(std::string("mark-") + c.name + "-" + step.shot);
            ASSERT_TRUE(moved) << "the mark did not move" << app.report();
            const Rect mark = *now;
            const Rect& within = step.within;
            EXPECT_TRUE(mark.x >= within.x && mark.y >= within.y &&
                        mark.right() <= within.right() && mark.bottom() <= within.bottom())
                << "the mark " << mark << " is not inside " << step.within;
            before = now;
        }
        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    }
}

}  // namespace
}  // namespace e2e
