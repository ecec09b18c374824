// window-probe: what a test script under Wine cannot see from X: the text of a control of
// ostrum-config's window, and where a control is on the screen (to click it with xdotool).
//   window_probe text <control id>    the control's text, UTF-8, lines as they stand
//   window_probe center <control id>  "x y", the control's centre in screen coordinates
// The window is found by its title; exit code 1 when it or the control is not there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const wchar_t* const kTitle = L"Ostrum V2 FPGA Configuration Tool V 1.0";

std::string Utf8(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::wstring TextOf(HWND control) {
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(control, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe text|center <control id>\n");
        return 2;
    }
    const HWND window = FindWindowW(nullptr, kTitle);
    if (!window)
        return 1;
    const HWND control = GetDlgItem(window, std::atoi(argv[2]));
    if (!control)
        return 1;
    if (std::strcmp(argv[1], "center") == 0) {
        RECT rect{};
        GetWindowRect(control, &rect);
        std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return 0;
    }
    const std::string text = Utf8(TextOf(control));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
