// The per-frame update: declares the whole window from the editor state.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "editor/pixel_editor.h"
#include "text/text_image.h"

class SaveDialog;
class TextureStore;
struct ImGuiWindow;

inline constexpr const char* kWindowTitle = "Pindle - Pixel Editor";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;
inline constexpr float kSidePanelWidth = 200.0f;
inline constexpr float kSidePanelMinWidth = 96.0f;

// A side panel's width as the user has it, in points, so that it survives
// both a change of display scale and a window too small to show it.
struct SidePanel {
    // The default, then wherever the user dragged the inner edge.
    float width = kSidePanelWidth;
    // What the content took in the last frame the panel was drawn: a wider
    // content widens the panel from the next frame on.
    float content_width = 0.0f;
};

// A palette name as shown: its picture on the graphics card.
struct NameLabel {
    bool measured = false;  // advance is known
    int drawn_width = 0;    // the width it was drawn for; 0: measured only
    std::optional<TextureHandle> texture;
    int width = 0;
    int height = 0;
    int baseline = 0;
    int lines = 1;
    float advance = 0.0f;
};

// The window's parts, in the order Tab goes through them.
enum class Part { MenuBar, LeftPanel, RightPanel, CentralPanel, ResizeDialog };
inline constexpr std::size_t kPartCount = 5;

// Keyboard focus across the parts. ImGui's Tab stays inside one window and
// its Alt reaches only a menu bar of the focused window; what carries Tab on
// to the next part and Alt or F10 to the menu bar keeps this between frames.
struct KeyboardFocus {
    // The ImGui window of each part declared in the frame, or null.
    std::array<ImGuiWindow*, kPartCount> windows{};
    // Tab (+1) or Shift+Tab (-1) ran off an end of a part: in the next frame
    // the part `entering` takes focus at its first or last item. 0: none.
    int entering_dir = 0;
    Part entering = Part::MenuBar;
    // A part was entered in this frame; its Tab request is the program's own.
    bool entered = false;
    // Alt is down alone, so ImGui takes its release as the menu key.
    bool alt_alone = false;
    // Focus was in the menu bar or an open menu when the frame ended.
    bool in_menus = false;
};

// The canvas's keyboard cursor: the pixel that Space or Enter paints while
// the canvas has keyboard focus, ringed by the focus mark.
struct CanvasCursor {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    // The canvas had keyboard focus in the last frame that drew it.
    bool focused = false;
    // An arrow has moved the cursor since the canvas took focus or was last
    // pressed with the pointer; until then it goes wherever the pointer is
    // over the canvas, so that Space paints where a click would.
    bool moved = false;
};

// What the frame loop lends to each frame besides the editor.
struct AppContext {
    TextureStore* textures = nullptr;
    SaveDialog* save_dialog = nullptr;
    // Display scale: physical pixels per point (1 at 100 %, 1.5 at 150 %).
    float scale = 1.0f;
    // Asks the loop for another frame without waiting for input.
    std::function<void()> request_redraw;
    // Draws text `pixel_size` pixels per line in `color` (0xRRGGBB),
    // cut at `max_width` and `max_height` pixels, with the text engine
    // (text/text_layout.h), which shapes any script, puts right-to-left text
    // in reading order, draws emoji in colour and breaks lines at line
    // breaks. Without it the names are ImGui text.
    std::function<TextImage(std::string_view text, float pixel_size, std::uint32_t color,
                              int max_width, int max_height)>
        draw_text;
    // The palette names for `name_labels_scale`, one per palette.
    std::vector<NameLabel> name_labels;
    float name_labels_scale = 0.0f;
    // Rebuilds the font atlas for a new display scale before the next frame.
    std::function<void(float scale)> rebuild_fonts;
    // Set by File > Save; the loop runs the dialog once the frame is on screen.
    bool save_requested = false;
    // Hands the input that the window system holds for the window to ImGui
    // at once. Called when the save dialog has closed: on Linux GTK runs the
    // dialog while the window still receives input, which waits there until
    // the loop next reads it; read now, it is dropped with the rest.
    std::function<void()> take_window_input;
    // True while the save dialog is open: the system's dialog runs its own
    // message loop, and a frame drawn from a window callback meanwhile would
    // run the editor in the middle of the save.
    bool saving = false;
    SidePanel left_panel;
    SidePanel right_panel;
    KeyboardFocus keyboard;
    CanvasCursor canvas_cursor;
};

// How the width below the top panel is shared, in pixels: the left panel
// gets what it wants up to the whole width, the right panel up to what the
// left leaves, the central panel the rest, which may be nothing.
struct PanelWidths {
    float left = 0.0f;
    float right = 0.0f;
    float centre = 0.0f;
};
PanelWidths fit_panels(float work_width, float left_wanted, float right_wanted);

// Points to physical pixels.
inline float pt(const AppContext& app, float points) { return points * app.scale; }

// A line one point wide, in whole pixels so that it stays crisp at any
// display scale: panel edges and grid lines.
inline float line_width(const AppContext& app) { return std::max(1.0f, std::round(app.scale)); }

// One frame. On the first it loads the palette file (a PaletteFileError
// escapes: the caller prints it and stops) and the icons.
void update(PixelEditor& editor, AppContext& app);

// Work that must wait until the frame has been presented: the save dialog.
void after_present(PixelEditor& editor, AppContext& app);

// The contents of the window's parts, in the order update declares them.
// update itself places the panels; each of these fills one.
void show_menu_bar(PixelEditor& editor, AppContext& app);       // inside the top panel
void show_palette_section(PixelEditor& editor, AppContext& app);  // left side panel
void show_tool_rows(PixelEditor& editor, AppContext& app);        // right side panel
void show_canvas_view(PixelEditor& editor, AppContext& app);      // central panel
void show_resize_dialog(PixelEditor& editor, AppContext& app);    // floating window

// Window names: what Ctrl+Tab's window list shows, then a fixed ID after
// "###", so ImGui keeps each panel's state across frames.
inline constexpr const char* kLeftPanelName = "Palettes###left_panel";
inline constexpr const char* kRightPanelName = "Tools###right_panel";
inline constexpr const char* kCentralPanelName = "Canvas###central_panel";

// Keyboard focus across the parts: update calls the first before it declares
// anything, the second right after each part's window begins (before its
// first item) and the last after everything.
void keyboard_frame_start(AppContext& app);
void keyboard_part_begun(AppContext& app, Part part);
void keyboard_frame_end(AppContext& app);

// An arrow key's move of the keyboard focus away from the item `id` (an
// ImGuiID), asked of ImGui in this frame. ImGui would move the focus to the
// nearest control that way; the swatch grids and the canvas move within
// themselves instead, so they take the move, which cancels ImGui's. None
// when `id` has no focus or no arrow was pressed.
enum class Arrow { None, Left, Right, Up, Down };
Arrow take_arrow_move(unsigned int id);

// Takes a new display scale, between two frames: ImGui's default style
// scaled afresh, the fonts rebuilt, and every size given in points (panel
// widths, icons, canvas) follows from `app.scale`.
void apply_display_scale(AppContext& app, float scale);

// A display scale as GLFW reports it, 1 where GLFW cannot tell (0).
float usable_scale(float scale);

// Whether a frame is worth drawing into a framebuffer of this size: a
// minimised window has none, and a frame laid out in it would squeeze the
// panels for nothing.
bool should_draw(int framebuffer_width, int framebuffer_height);
