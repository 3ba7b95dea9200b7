#include "platform/console.h"

#include <unistd.h>

#include "platform/line_buffer.h"

// A terminal takes the UTF-8 lines as they are, once each is whole.
void set_up_console() {
    use_line_buffers(isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1);
}

// A shell's terminal stays open after the program. The terminal that the
// desktop entry opens is held by the launcher script, which alone knows that
// it was started from the menu.
void hold_console_after_failure() {}
