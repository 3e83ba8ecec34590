// A small program whose window the detector tests bring to the front.
// Usage: helper <window title> [front]. On WM_APP it announces its window
// as the foreground one; it ends on WM_CLOSE or after a minute.
#include <windows.h>

namespace {

LRESULT CALLBACK helper_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_APP:
            NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_WINDOW, CHILDID_SELF);
            return 0;
        case WM_TIMER:
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 2;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = helper_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"HearthwickTestHelper";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"HearthwickTestHelper", argv[1], WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 3;
    if (argc >= 3 && lstrcmpW(argv[2], L"front") == 0) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    }
    SetTimer(window, 1, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
