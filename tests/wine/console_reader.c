/* A look at another program's console, for the Wine smoke test: what a user
 * sees there, read back as characters, and the Enter key pressed in it.
 *
 *   console_reader.exe read NAME   prints the screen buffer of the console of
 *                                  the running program NAME (e.g. pindle.exe)
 *                                  in UTF-8, trailing blanks removed, one
 *                                  line per row but for a row filled to its
 *                                  last column, which a long line wrapped
 *                                  and the next row continues
 *   console_reader.exe enter NAME  presses Enter in that console
 *
 * Exit status 0 on success, 2 when no such program runs, 3 when its console
 * cannot be reached. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>
#include <tlhelp32.h>

static DWORD find_process(const wchar_t *name) {
    DWORD found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

static void write_utf8(HANDLE out, const wchar_t *text, int length) {
    if (length <= 0) return;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    char *buffer = malloc((size_t)bytes);
    WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, bytes, NULL, NULL);
    DWORD written = 0;
    WriteFile(out, buffer, (DWORD)bytes, &written, NULL);
    free(buffer);
}

static int read_screen(HANDLE out) {
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 3;
    SHORT width = info.dwSize.X;
    wchar_t *row = malloc(sizeof(wchar_t) * (size_t)width);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        COORD start = {0, y};
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(screen, row, (DWORD)width, start, &got)) return 3;
        const BOOL wrapped = got == (DWORD)width && row[got - 1] != L' ' && row[got - 1] != 0;
        while (got > 0 && (row[got - 1] == L' ' || row[got - 1] == 0)) --got;
        write_utf8(out, row, (int)got);
        if (!wrapped) write_utf8(out, L"\n", 1);
    }
    free(row);
    return 0;
}

static int press_enter(void) {
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (input == INVALID_HANDLE_VALUE) return 3;
    INPUT_RECORD keys[2];
    memset(keys, 0, sizeof keys);
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.wVirtualScanCode = (WORD)MapVirtualKeyW(VK_RETURN, 0);
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    return WriteConsoleInputW(input, keys, 2, &written) && written == 2 ? 0 : 3;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        fputs("usage: console_reader.exe read|enter NAME\n", stderr);
        return 1;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD pid = find_process(argv[2]);
    if (pid == 0) return 2;
    FreeConsole();
    if (!AttachConsole(pid)) return 3;
    int status = wcscmp(argv[1], L"enter") == 0 ? press_enter() : read_screen(out);
    FreeConsole();
    return status;
}
