// The save dialog on Windows: the shell's common item dialog (IFileSaveDialog),
// run modally without an owner window.
#include "platform/save_dialog.h"

#include <string>
#include <vector>

#include <windows.h>
// clang-format off
#include <shobjidl.h>
// clang-format on

#include "platform/win32.h"

namespace {

// The shell's dialogs need COM in a single-threaded apartment on the calling
// thread, which is the user-interface thread. Each save balances its own
// start; a thread already in the multithreaded apartment cannot show them.
class ComApartment {
public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool ready() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

std::optional<std::filesystem::path> show_dialog() {
    Com<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog.put())))) {
        return std::nullopt;
    }

    const COMDLG_FILTERSPEC types[] = {{L"PNG", L"*.png"}};
    FILEOPENDIALOGOPTIONS options = 0;
    // The default extension makes a name typed without one come back with
    // ".png"; the overwrite prompt (on by default) is asked for explicitly so
    // that it stays on whatever the defaults are.
    if (FAILED(dialog->SetFileTypes(1, types)) || FAILED(dialog->SetFileTypeIndex(1)) ||
        FAILED(dialog->SetDefaultExtension(L"png")) ||
        FAILED(dialog->SetFileName(L"pixel_art.png")) || FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM |
                                  FOS_PATHMUSTEXIST))) {
        return std::nullopt;
    }

    // Cancelling returns HRESULT_FROM_WIN32(ERROR_CANCELLED), a failure like
    // any other here: nothing is chosen.
    if (FAILED(dialog->Show(nullptr))) return std::nullopt;

    Com<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
        return std::nullopt;
    }
    // The wide path as the system gave it: Windows allows names that are not
    // valid UTF-16 (a lone surrogate), and the file must be written at that
    // very name.
    std::filesystem::path chosen{std::wstring(path)};
    CoTaskMemFree(path);
    return chosen;
}

// The dialog has no owner window, so Windows would leave the editor's window
// enabled while the dialog's own message loop dispatches its messages: it
// would take clicks and keys, and a second Save could open a second dialog.
// Its windows are disabled instead for as long as the dialog is open, as an
// owned dialog would do.
class DisabledWindows {
public:
    DisabledWindows() : active_(GetActiveWindow()) {
        EnumThreadWindows(GetCurrentThreadId(), disable, reinterpret_cast<LPARAM>(&windows_));
    }
    ~DisabledWindows() {
        for (HWND window : windows_) EnableWindow(window, TRUE);
        // The dialog had no owner to hand the activation back to.
        if (active_ != nullptr) SetActiveWindow(active_);
    }
    DisabledWindows(const DisabledWindows&) = delete;
    DisabledWindows& operator=(const DisabledWindows&) = delete;

private:
    static BOOL CALLBACK disable(HWND window, LPARAM windows) {
        if (IsWindowVisible(window) && IsWindowEnabled(window)) {
            EnableWindow(window, FALSE);
            reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
        }
        return TRUE;
    }

    HWND active_;
    std::vector<HWND> windows_;
};

class WindowsSaveDialog : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose_png_path() override {
        const ComApartment apartment;
        if (!apartment.ready()) return std::nullopt;
        const DisabledWindows disabled;
        return show_dialog();
    }
};

}  // namespace

std::unique_ptr<SaveDialog> make_native_save_dialog() {
    return std::make_unique<WindowsSaveDialog>();
}
