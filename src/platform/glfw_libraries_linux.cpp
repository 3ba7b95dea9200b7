#include "platform/glfw_libraries.h"

// GLFW's Linux backend reads game controllers from /dev/input itself, with
// no thread of a library's own.
void keep_glfw_input_library_loaded() {}
