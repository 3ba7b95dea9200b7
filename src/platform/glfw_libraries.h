// The system libraries GLFW loads for itself.
#pragma once

// Called once, after glfwInit. On Windows GLFW opens XInput at start and asks
// it for game controllers, and under Wine that starts a thread inside
// xinput1_4.dll; glfwTerminate then frees the library, and Wine's unload
// lets that thread return into the unmapped library after it has reported
// its end, a crash as the program exits. The library is kept loaded until the
// process ends, which stops its thread first. Elsewhere it does nothing.
void keep_glfw_input_library_loaded();
