/* The icons of another program's window, for the Wine smoke test: what the
 * title bar and the task bar take.
 *
 *   icon_reader.exe TITLE SIDE   draws the class icon (GCLP_HICON) and the
 *                                small class icon (GCLP_HICONSM) of the
 *                                top-level window titled TITLE at SIDE x SIDE
 *                                pixels on a magenta background and prints
 *                                each as a line "class" or "small" followed
 *                                by SIDE rows of SIDE "RRGGBB" words; an icon
 *                                the class lacks prints "none"
 *
 * Exit status 0 on success, 2 when no such window exists. */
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
        fwprintf(stderr, L"usage: icon_reader.exe TITLE SIDE\n");
        return 1;
    }
    HWND window = FindWindowW(NULL, argv[1]);
    if (window == NULL) return 2;
    const int side = _wtoi(argv[2]);
    print_icon("class", (HICON)GetClassLongPtrW(window, GCLP_HICON), side);
    print_icon("small", (HICON)GetClassLongPtrW(window, GCLP_HICONSM), side);
    return 0;
}
