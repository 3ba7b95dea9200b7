// ImGui's font atlas for the interface's own text. Palette names are drawn
// apart (text/text_layout.h).
#pragma once

struct FontFaces;

struct ImFontAtlas;

// Builds the atlas: the system's text font at 13 px (ImGui's default) times
// `scale`, with the palette emoji merged in, drawn from `faces`. It needs no
// ImGui context, and may run on a thread of its own while nothing else uses
// `faces` or `atlas` and no ImGui context exists (ImGui counts allocations
// in its context).
void load_fonts(ImFontAtlas& atlas, FontFaces& faces, float scale);
// The same for the current ImGui context's atlas.
void load_fonts(FontFaces& faces, float scale);
