#include "platform/console.h"

// A terminal takes the UTF-8 lines as they are.
void set_up_console() {}

// A shell's terminal stays open after the program. The terminal that the
// desktop entry opens is held by the launcher script, which alone knows that
// it was started from the menu.
void hold_console_after_failure() {}
