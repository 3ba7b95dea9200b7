#include "platform/glfw_libraries.h"

#include <initializer_list>

#include <windows.h>

void choose_window_system() {}

void keep_glfw_input_library_loaded() {
    // GLFW takes the first of these that loads; a name not loaded is not
    // loaded here either.
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll",
                                L"xinput1_2.dll", L"xinput1_1.dll"}) {
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module) != 0) return;
    }
}
