#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <windows.h>

void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    // In text mode the C runtime writes every "\n" as "\r\n", into pipes and
    // files too; each line must end in a bare line feed, as everywhere else.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
