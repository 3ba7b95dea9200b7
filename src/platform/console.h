// The console the status lines go to.
#pragma once

// Makes the console show the program's UTF-8 lines (paths with any letters)
// as written, each ending in a bare line feed. Nothing to do where consoles
// speak UTF-8 and end lines so already.
void use_utf8_console();
