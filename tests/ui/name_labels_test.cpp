// Palette names drawn by a text engine into pictures of their own: one
// texture per name per display scale, shown where ImGui's text would stand,
// taking a text line's height so the layout around them stays as it was.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

constexpr const char* kPalettes = R"({"palettes": [
    {"name": "Warm", "palette": ["#FF0000", "#FF8000"]},
    {"name": "", "palette": ["#00FF00"]},
    {"name": "עברית", "palette": ["#0000FF"]}]})";

// Stands in for the platform's text engine: a line per line feed, 7 pixels
// per byte of the longest line, a picture taller than its lines, and a
// record of every call.
struct FakeTextEngine {
    struct Call {
        std::string text;
        float pixel_size;
        std::uint32_t color;
        int max_width;
        int max_height;
    };
    std::vector<Call> calls;

    TextImage operator()(std::string_view text, float pixel_size, std::uint32_t color, int max_width,
                           int max_height) {
        calls.push_back({std::string(text), pixel_size, color, max_width, max_height});
        TextImage picture;
        std::size_t longest = 0;
        picture.lines = 0;
        for (std::size_t start = 0;; ++picture.lines) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            longest = std::max(longest, end - start);
            if (end == text.size()) break;
            start = end + 1;
        }
        ++picture.lines;
        picture.advance = 7.0f * static_cast<float>(longest);
        picture.width = std::min(static_cast<int>(picture.advance), max_width);
        picture.height = text.empty() ? 0 : std::min(static_cast<int>(pixel_size) * picture.lines + 6, max_height);
        picture.baseline = static_cast<int>(pixel_size);
        picture.rgba.assign(static_cast<std::size_t>(picture.width * picture.height * 4), 0xFF);
        return picture;
    }
};

class NameLabels : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(ui.working_directory() / "data/palettes.json") << kPalettes;
        ui.app.draw_text = [this](std::string_view text, float size, std::uint32_t color, int max_width,
                                  int max_height) {
            return engine(text, size, color, max_width, max_height);
        };
    }

    std::vector<const FakeTextureStore::Upload*> name_uploads() const {
        std::vector<const FakeTextureStore::Upload*> found;
        for (const auto& upload : ui.textures.uploads)
            if (upload.name == "palette-name") found.push_back(&upload);
        return found;
    }

    // Where the left panel draws each texture, by texture id.
    std::vector<std::pair<ImTextureID, ImRect>> images() const {
        std::vector<std::pair<ImTextureID, ImRect>> found;
        const ImDrawList* list = ui.draw_list(kLeftPanelName);
        if (list == nullptr) return found;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId == ImGui::GetIO().Fonts->TexID || cmd.ElemCount != 6) continue;
            const ImDrawVert& a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset)])];
            const ImDrawVert& c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + 2)])];
            found.emplace_back(cmd.TextureId, ImRect(a.pos, c.pos));
        }
        return found;
    }

    std::vector<float> swatch_tops() const {
        std::vector<float> tops;
        for (const RecordedItem& item : ui.items())
            if (item.window == kLeftPanelName && item.label.rfind("##swatch", 0) == 0) tops.push_back(item.rect.Min.y);
        return tops;
    }

    UiHarness ui;
    FakeTextEngine engine;
};

}  // namespace

TEST_F(NameLabels, EachNameIsDrawnOnceAndShownWhereItsTextWouldStand) {
    ui.frames(3);
    ASSERT_EQ(engine.calls.size(), 3u) << "once per name, not per frame";
    EXPECT_EQ(engine.calls[0].text, "Warm");
    EXPECT_EQ(engine.calls[2].text, "עברית");
    for (const auto& call : engine.calls) {
        EXPECT_EQ(call.pixel_size, ImGui::GetFontSize()) << call.text;
        EXPECT_EQ(call.color, 0xFFFFFFu) << "the theme's text colour";
        EXPECT_EQ(call.max_width, kWindowWidth) << "as wide as the window: " << call.text;
    }
    // The empty name has no picture; the others one texture each.
    const auto uploads = name_uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]->width, 28);
    EXPECT_EQ(uploads[1]->width, 70);

    const auto shown = images();
    ASSERT_EQ(shown.size(), 2u);
    const std::vector<float> tops = swatch_tops();  // saved colour, Warm x2, unnamed, Hebrew
    ASSERT_EQ(tops.size(), 5u);
    const float line = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float name_tops[] = {tops[1] - spacing - line, tops[4] - spacing - line};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ImRect& rect = shown[i].second;
        EXPECT_EQ(rect.GetWidth(), static_cast<float>(uploads[i]->width)) << i;
        EXPECT_EQ(rect.GetHeight(), static_cast<float>(uploads[i]->height)) << i;
        // The picture's baseline on ImGui's own text baseline, in whole pixels.
        EXPECT_EQ(rect.Min.y + ImGui::GetFontSize(),
                  std::round(name_tops[i] + ImGui::GetFont()->Ascent)) << i;
        EXPECT_EQ(rect.Min.x, ui.get("##current_color").rect.Min.x) << "left-aligned, as the text was";
    }
    // Each name's swatches as far below the name's line as ImGui text leaves them.
    UiHarness text;
    std::ofstream(text.working_directory() / "data/palettes.json") << kPalettes;
    text.frames(3);
    std::vector<float> as_text;
    for (const RecordedItem& item : text.items())
        if (item.window == kLeftPanelName && item.label.rfind("##swatch", 0) == 0) as_text.push_back(item.rect.Min.y);
    EXPECT_EQ(swatch_tops(), as_text);
}

TEST_F(NameLabels, ANewDisplayScaleDrawsTheNamesAgainAndReleasesTheOldPictures) {
    ui.frames(2);
    const auto before = name_uploads().size();
    ui.set_display_scale(1.5f);
    ui.frames(2);
    ASSERT_EQ(engine.calls.size(), 6u);
    EXPECT_EQ(engine.calls[3].pixel_size, std::round(13.0f * 1.5f));
    EXPECT_EQ(name_uploads().size(), before * 2);
    EXPECT_EQ(ui.textures.released.size(), before) << "the pictures of the old scale are gone";
}

TEST_F(NameLabels, ALongNameIsCutAtTheWindowsWidthAndDrawnAgainWhenItGrows) {
    std::ofstream(ui.working_directory() / "data/palettes.json")
        << R"({"palettes": [{"name": ")" << std::string(2000, 'x') << R"(", "palette": []},
                            {"name": "short", "palette": []}]})";
    ui.frame();
    ASSERT_EQ(name_uploads().size(), 2u);
    EXPECT_EQ(name_uploads()[0]->width, kWindowWidth);
    // Wider: only the name that was cut is drawn again, then at most as
    // wide as the largest texture.
    struct Step {
        float window_width;
        int picture_width;
    };
    const Step steps[] = {{3000.0f, 3000}, {20000.0f, ui.textures.max_side()}};
    for (const Step& step : steps) {
        ui.set_display_size({step.window_width, static_cast<float>(kWindowHeight)});
        ui.frames(2);
        EXPECT_EQ(name_uploads().back()->width, step.picture_width) << step.window_width;
    }
    EXPECT_EQ(name_uploads().size(), 4u) << "\"short\" was never cut";
    EXPECT_EQ(engine.calls.size(), 4u);
}

TEST_F(NameLabels, NamesBelowTheWindowAreMeasuredAndDrawnWhenTheyShow) {
    std::ofstream file(ui.working_directory() / "data/palettes.json");
    file << R"({"palettes": [)";
    for (int i = 0; i < 40; ++i) {
        // The last name, out of sight, is the widest: 60 bytes.
        file << (i > 0 ? "," : "") << R"({"name": ")";
        if (i < 39) {
            file << "Palette " << i;
        } else {
            file << std::string(60, 'w');
        }
        file << R"(", "palette": ["#FF0000", "#00FF00"]})";
    }
    file << "]}";
    file.close();
    ui.frames(2);
    ASSERT_EQ(engine.calls.size(), 40u) << "every name measured, once";
    std::size_t measured_only = 0;
    for (const auto& call : engine.calls) measured_only += call.max_width == 0 ? 1 : 0;
    ASSERT_GT(measured_only, 0u) << "40 palettes do not fit in 720 points";
    EXPECT_EQ(name_uploads().size(), 40u - measured_only);
    EXPECT_EQ(engine.calls.back().max_width, 0) << "the last name is out of sight";
    // The panel is as wide as its widest name, drawn or not.
    EXPECT_GE(ui.app.left_panel.content_width, 60.0f * 7.0f);

    ui.set_display_size({static_cast<float>(kWindowWidth), 4000.0f});
    ui.frames(2);
    EXPECT_EQ(engine.calls.size(), 40u + measured_only);
    EXPECT_EQ(name_uploads().size(), 40u);
}

// A name of several lines takes a text line's height for each, as ImGui's
// own text of those lines would, and the panel takes its widest line.
TEST_F(NameLabels, ANameOfSeveralLinesTakesALineForEach) {
    constexpr const char* kLines = R"({"palettes": [
        {"name": "Two\nlines", "palette": ["#FF0000"]},
        {"name": "one", "palette": ["#00FF00"]},
        {"name": "\nthree\nand a much longer one", "palette": ["#0000FF"]},
        {"name": "last", "palette": ["#FFFFFF"]}]})";
    std::ofstream(ui.working_directory() / "data/palettes.json") << kLines;
    ui.frames(3);
    ASSERT_EQ(engine.calls.size(), 4u);
    const auto uploads = name_uploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0]->height, static_cast<int>(ImGui::GetFontSize()) * 2 + 6) << "the whole picture is shown";
    const auto shown = images();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].second.GetHeight(), static_cast<float>(uploads[0]->height));

    // Swatches and names stand where ImGui text of the same lines puts them.
    UiHarness text;
    std::ofstream(text.working_directory() / "data/palettes.json") << kLines;
    text.frames(3);
    std::vector<float> as_text;
    for (const RecordedItem& item : text.items())
        if (item.window == kLeftPanelName && item.label.rfind("##swatch", 0) == 0) as_text.push_back(item.rect.Min.y);
    EXPECT_EQ(swatch_tops(), as_text);
    const float line = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const std::vector<float> tops = swatch_tops();  // saved colour, then one per palette
    ASSERT_EQ(tops.size(), 5u);
    EXPECT_EQ(shown[3].second.Min.y + ImGui::GetFontSize(),
              std::round(tops[4] - spacing - line + ImGui::GetFont()->Ascent))
        << "the last name's baseline, below the three lines of the name before";
    // The panel is as wide as the widest line, not the whole text.
    EXPECT_GE(ui.app.left_panel.content_width, 7.0f * 22.0f);
    EXPECT_LT(ui.app.left_panel.content_width, 7.0f * 30.0f);
}

TEST_F(NameLabels, ANameOfMoreLinesThanTheLargestTextureHoldsIsCutAtItsHeight) {
    std::string name = "first";
    for (int i = 0; i < 1000; ++i) name += "\\nline";
    std::ofstream(ui.working_directory() / "data/palettes.json")
        << R"({"palettes": [{"name": ")" << name << R"(", "palette": ["#FF0000"]}]})";
    ui.frame();
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].max_height, ui.textures.max_side());
    const auto uploads = name_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]->height, ui.textures.max_side());
    EXPECT_EQ(uploads[0]->rgba.size(), static_cast<std::size_t>(uploads[0]->width * uploads[0]->height * 4));
    // The name still takes all its lines.
    const float line = ImGui::GetTextLineHeight();
    const std::vector<float> tops = swatch_tops();
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_GT(tops[1] - tops[0], 1001.0f * line);
}
