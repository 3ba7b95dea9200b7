// ImGui's font atlas for the interface's own text. Palette names are drawn
// apart (text/text_layout.h).
#pragma once

struct FontFaces;

// Builds the atlas: the system's text font at 13 px (ImGui's default) times
// `scale`, with the palette emoji merged in, drawn from `faces`.
void load_fonts(FontFaces& faces, float scale);
