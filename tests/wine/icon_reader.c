/* The icon that GLFW gives the window class of a program, for the Wine
 * smoke test: GLFW loads the icon resource named GLFW_ICON from the .exe, and
 * the title bar and the task bar show the class icon. Wine cannot read another
 * process's class icon, so the resource is loaded here as GLFW loads it.
 *
 *   icon_reader.exe EXE SIDE   loads GLFW_ICON from EXE at SIDE x SIDE
 *                              pixels, draws it on magenta and prints
 *                              "GLFW_ICON" followed by SIDE rows of SIDE
 *                              "RRGGBB" words, or "none" without it
 *
 * Exit status 0 on success, 2 when EXE cannot be opened. */
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

static void print_icon(const char *name, HICON icon, int side) {
    if (icon == NULL) {
        printf("%s none\n", name);
        return;
    }
    BITMAPINFO info;
    ZeroMemory(&info, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side; /* rows from the top */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    RECT all = {0, 0, side, side};
    FillRect(dc, &all, magenta);
    DrawIconEx(dc, 0, 0, icon, side, side, 0, NULL, DI_NORMAL);
    GdiFlush();
    printf("%s\n", name);
    const unsigned char *pixel = bits;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x, pixel += 4) {
            printf("%s%02X%02X%02X", x == 0 ? "" : " ", pixel[2], pixel[1], pixel[0]);
        }
        printf("\n");
    }
    SelectObject(dc, old);
    DeleteObject(magenta);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: icon_reader.exe EXE SIDE\n");
        return 1;
    }
    HMODULE exe = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (exe == NULL) return 2;
    const int side = _wtoi(argv[2]);
    print_icon("GLFW_ICON", (HICON)LoadImageW(exe, L"GLFW_ICON", IMAGE_ICON, side, side, 0), side);
    return 0;
}
