// The save dialog on Windows: the shell's common item dialog (IFileSaveDialog),
// run modally, owned by the editor's window.
#include "platform/save_dialog.h"

#include <string>
#include <utility>

#include <windows.h>
// clang-format off
#include <shobjidl.h>
// clang-format on

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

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

std::optional<std::filesystem::path> show_dialog(HWND owner) {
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

    // Owned, the dialog stays above the editor's window and disables it
    // while it is open, so it takes no clicks or keys; its message loop
    // still hands the window its paint messages, and the window shows its
    // last frame again. Cancelling returns HRESULT_FROM_WIN32(ERROR_CANCELLED),
    // a failure like any other here: nothing is chosen.
    if (FAILED(dialog->Show(owner))) return std::nullopt;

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

class WindowsSaveDialog : public SaveDialog {
public:
    explicit WindowsSaveDialog(DialogOwner owner) : owner_(std::move(owner)) {}

    std::optional<std::filesystem::path> choose_png_path() override {
        const ComApartment apartment;
        if (!apartment.ready()) return std::nullopt;
        return show_dialog(owner_.window != nullptr ? glfwGetWin32Window(owner_.window) : nullptr);
    }

private:
    DialogOwner owner_;
};

}  // namespace

std::unique_ptr<SaveDialog> make_native_save_dialog(DialogOwner owner) {
    return std::make_unique<WindowsSaveDialog>(std::move(owner));
}
