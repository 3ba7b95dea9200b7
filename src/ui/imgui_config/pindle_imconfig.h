// Dear ImGui configuration for Pindle. Every target that includes ImGui sees
// this file, so all translation units agree on the settings below.
#pragma once

// 32-bit characters, so glyphs outside the Basic Multilingual Plane (the
// palette emoji on the fill button) can be shown.
#define IMGUI_USE_WCHAR32
#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_ENABLE_FREETYPE
// Item hooks let the headless tests see every widget by its label and
// rectangle. The program itself defines them empty.
#define IMGUI_ENABLE_TEST_ENGINE

// A 128 x 128 picture at one point per pixel is 16384 squares plus the grid:
// more vertices than 16-bit indices can address in one draw list.
#define ImDrawIdx unsigned int
