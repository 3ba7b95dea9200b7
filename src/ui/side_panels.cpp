#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "files/palette_file.h"
#include "ui/app.h"
#include "ui/item_label.h"

namespace {

constexpr int kSwatchesPerRow = 4;
constexpr float kIconSide = 32.0f;

ImVec4 to_imgui(Rgb color) {
    return {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, 1.0f};
}

std::uint8_t channel(float value) {
    return static_cast<std::uint8_t>(ImClamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// One swatch; returns true when clicked. The widget only ever sees a copy.
bool swatch(const char* id, Rgb color) {
    const bool clicked =
        ImGui::ColorButton(id, to_imgui(color), ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip);
    label_last_item(id);
    return clicked;
}

// Where an arrow key takes the focus from swatch `from` of `count`: along
// its row or to the row above or below, never out of the grid. Down from
// above a shorter last row goes to that row's last swatch.
int grid_step(int from, Arrow arrow, int count) {
    const int column = from % kSwatchesPerRow;
    switch (arrow) {
    case Arrow::Left: return column > 0 ? from - 1 : from;
    case Arrow::Right:
        return column + 1 < kSwatchesPerRow && from + 1 < count ? from + 1 : from;
    case Arrow::Up: return from >= kSwatchesPerRow ? from - kSwatchesPerRow : from;
    case Arrow::Down: {
        if (from + kSwatchesPerRow < count) return from + kSwatchesPerRow;
        const int last_row = (count - 1) / kSwatchesPerRow * kSwatchesPerRow;
        return from < last_row ? count - 1 : from;
    }
    case Arrow::None: break;
    }
    return from;
}

// The hidden label of swatch `index`, "##swatch" and the number. Every frame
// labels every swatch, so this is done by hand: snprintf took a fifth of a
// frame.
struct SwatchId {
    char text[32];
    explicit SwatchId(std::size_t index) {
        constexpr char kPrefix[] = "##swatch";
        std::memcpy(text, kPrefix, sizeof kPrefix - 1);
        char* end = std::to_chars(text + sizeof kPrefix - 1, text + sizeof text - 1, index).ptr;
        *end = '\0';
    }
};

// Rows of four; `colors` yields the swatches to show in order.
//
// A grid is one stop for Tab, as a list or icon view is on the desktop:
// only one swatch is a Tab stop, the one that last had the focus in the grid
// (at first its first), so Tab comes back to where the user left it and the
// next Tab goes on past the grid. The arrows move within the grid.
template <typename Colors>
void swatch_grid(const char* grid_id, const Colors& colors, PixelEditor& editor) {
    ImGui::PushID(grid_id);
    const auto count = static_cast<int>(colors.size());
    std::vector<ImGuiID> ids;
    ids.reserve(colors.size());
    for (const auto& [index, color] : colors) ids.push_back(ImGui::GetID(SwatchId(index).text));
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID entry_key = ImGui::GetID("##entry");
    int entry = ImClamp(storage.GetInt(entry_key, 0), 0, ImMax(count - 1, 0));
    int move_to = -1;
    const auto focused = std::find(ids.begin(), ids.end(), ImGui::GetFocusID());
    if (focused != ids.end()) {
        entry = static_cast<int>(focused - ids.begin());
        const Arrow arrow = take_arrow_move(*focused);
        if (arrow != Arrow::None) move_to = grid_step(entry, arrow, count);
    }
    storage.SetInt(entry_key, entry);

    int shown = 0;
    for (const auto& [index, color] : colors) {
        if (shown % kSwatchesPerRow != 0) ImGui::SameLine();
        ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, shown != entry);
        if (swatch(SwatchId(index).text, color)) editor.current_color = color;
        ImGui::PopItemFlag();
        if (shown == move_to) {
            ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
            ImGui::NavRestoreHighlightAfterMove();
        }
        ++shown;
    }
    ImGui::PopID();
}

// The part of its texture a picture of `width` x `height` pixels fills.
ImVec2 picture_part(const TextureStore& store, int width, int height) {
    return {static_cast<float>(width) / static_cast<float>(store.texture_side(width)),
            static_cast<float>(height) / static_cast<float>(store.texture_side(height))};
}

bool icon_button(const char* id, const std::optional<TextureHandle>& icon, const char* text,
                 const AppContext& app) {
    if (!icon) return ImGui::Button(text);
    const float side = pt(app, kIconSide);
    // The icons are pictures of as many pixels as they have points here
    // (files/icons.h), in textures the store may make larger.
    const int pixels = static_cast<int>(kIconSide);
    const bool clicked =
        ImGui::ImageButton(id, reinterpret_cast<ImTextureID>(icon->id()), {side, side}, {0.0f, 0.0f},
                           picture_part(*app.textures, pixels, pixels));
    label_last_item(id);
    return clicked;
}

// Palette names are drawn by the platform's text engine, each into a
// picture of its own: ImGui's atlas then holds only the interface's own
// letters, however many different letters the names use. A name is drawn
// the first time its line shows, as wide as the window can show it (at most
// the largest texture); a name below the window's bottom is only measured,
// for the panel's width. A name cut at the window's width is drawn again
// when the window grows wider, all names when the display scale changes.
void draw_name_label(NameLabel& label, const std::string& name, int room, AppContext& app) {
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const std::uint32_t color = ((text >> IM_COL32_R_SHIFT) & 0xFFu) << 16 |
                                ((text >> IM_COL32_G_SHIFT) & 0xFFu) << 8 |
                                ((text >> IM_COL32_B_SHIFT) & 0xFFu);
    // A name of very many lines is cut at the largest texture's height: its
    // lines further down stand far below the window's bottom.
    TextImage picture = app.draw_text(name, ImGui::GetFontSize(), color, room, app.textures->max_side());
    label = NameLabel{};
    label.measured = true;
    label.drawn_width = room;
    label.advance = picture.advance;
    label.width = picture.width;
    label.height = picture.height;
    label.baseline = picture.baseline;
    label.lines = std::max(picture.lines, 1);
    if (picture.width > 0 && picture.height > 0) {
        const std::uintptr_t id =
            app.textures->upload("palette-name", picture.rgba.data(), picture.width, picture.height);
        label.texture.emplace(*app.textures, id);
    }
}

// One palette's name: a text line's height for each of its lines and the
// widest line's width, so the layout around it is that of ImGui text.
void name_label(const std::string& name, std::size_t p, AppContext& app) {
    if (!app.draw_text || app.textures == nullptr || p >= app.name_labels.size()) {
        ImGui::TextUnformatted(name.c_str(), name.c_str() + name.size());
        return;
    }
    NameLabel& label = app.name_labels[p];
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    const float lines = static_cast<float>(label.lines);
    const bool shows = ImGui::IsRectVisible(pos, {pos.x + 1.0f, pos.y + line * lines});
    const int room =
        shows ? std::min(app.textures->max_side(),
                         static_cast<int>(std::ceil(ImGui::GetMainViewport()->Size.x)))
              : 0;
    if (!label.measured ||
        (room > label.drawn_width && label.advance > static_cast<float>(label.drawn_width))) {
        draw_name_label(label, name, room, app);
    }
    ImGui::Dummy({label.advance, line * static_cast<float>(label.lines)});
    if (!label.texture || !ImGui::IsItemVisible()) return;
    // Baselines as ImGui's own text has them; whole pixels keep it sharp.
    const ImVec2 min{std::round(pos.x), std::round(pos.y + ImGui::GetFont()->Ascent) -
                                            static_cast<float>(label.baseline)};
    ImGui::GetWindowDrawList()->AddImage(
        reinterpret_cast<ImTextureID>(label.texture->id()), min,
        {min.x + static_cast<float>(label.width), min.y + static_cast<float>(label.height)},
        {0.0f, 0.0f}, picture_part(*app.textures, label.width, label.height));
}

}  // namespace

void show_palette_section(PixelEditor& editor, AppContext& app) {
    ImGui::TextUnformatted("Palette");
    ImGui::TextUnformatted("Pick a Color:");

    float rgb[3] = {editor.current_color.r / 255.0f, editor.current_color.g / 255.0f,
                    editor.current_color.b / 255.0f};
    ImGui::ColorEdit3("##current_color", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
    // The colour edit's own button sits under the edit's label in the ID stack.
    ImGui::PushID("##current_color");
    label_item(ImGui::GetID("##ColorButton"), "##current_color");
    ImGui::PopID();
    editor.current_color = {channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};

    if (ImGui::Button("Add to Palette")) editor.saved_colors.push_back(editor.current_color);
    ImGui::Separator();
    ImGui::TextUnformatted("Saved Colors:");

    std::vector<std::pair<std::size_t, Rgb>> saved;
    saved.reserve(editor.saved_colors.size());
    for (std::size_t i = 0; i < editor.saved_colors.size(); ++i) saved.emplace_back(i, editor.saved_colors[i]);
    swatch_grid("saved", saved, editor);

    if (app.draw_text && app.textures != nullptr &&
        (app.name_labels_scale != app.scale || app.name_labels.size() != editor.palettes.size())) {
        app.name_labels.clear();
        app.name_labels.resize(editor.palettes.size());
        app.name_labels_scale = app.scale;
    }
    for (std::size_t p = 0; p < editor.palettes.size(); ++p) {
        const Palette& palette = editor.palettes[p];
        ImGui::Separator();
        name_label(palette.name, p, app);
        // Strings that are not colours were reported when the file was read.
        std::vector<std::pair<std::size_t, Rgb>> colors;
        for (std::size_t i = 0; i < palette.palette.size(); ++i) {
            if (auto color = parse_hex_color(palette.palette[i])) colors.emplace_back(i, *color);
        }
        ImGui::PushID(static_cast<int>(p));
        swatch_grid("palette", colors, editor);
        ImGui::PopID();
    }
}

void show_tool_rows(PixelEditor& editor, AppContext& app) {
    if (icon_button("zoom_in", editor.zoom_in_icon, "Zoom In", app)) zoom_in(editor);
    ImGui::SameLine();
    if (icon_button("zoom_out", editor.zoom_out_icon, "Zoom out", app)) zoom_out(editor);
    ImGui::SameLine();
    if (ImGui::Button("Actual Pixels")) zoom_actual_pixels(editor);

    if (icon_button("flip_horizontal", editor.flip_horizontal_icon, "Flip Horizontally", app)) {
        flip_horizontal(editor);
    }
    ImGui::SameLine();
    if (icon_button("flip_vertical", editor.flip_vertical_icon, "Flip Vertically", app)) {
        flip_vertical(editor);
    }

    if (ImGui::Button("No Mirror")) editor.mirror_mode = MirrorMode::None;
    ImGui::SameLine();
    if (ImGui::Button("Mirror Horizontally")) editor.mirror_mode = MirrorMode::Horizontal;
    ImGui::SameLine();
    if (ImGui::Button("Mirror Vertically")) editor.mirror_mode = MirrorMode::Vertical;
    ImGui::SameLine();
    if (ImGui::Button("Mirror Both")) editor.mirror_mode = MirrorMode::Both;
}
