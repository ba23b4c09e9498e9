/*
 * Converts text between UTF-8 and UTF-16 and turns system codes into errors with readable text.
 * Both conversions ask the system for the length first, then fill a string of just that size. The
 * COM form is built on the Win32 one: it takes that text, cuts off the decimal code and adds the
 * hexadecimal one.
 */
#include "win32.hpp"

#include <algorithm>
#include <climits>

namespace marbloft::win32 {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    // The API counts in int, so text past INT_MAX units is cut there. As the length is explicit, n
    // counts no terminating NUL.
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

Error system_error(DWORD code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system store its own buffer's address through the cast pointer,
    // hence LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
    // are passed.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = utf8(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "system error";
    return Error(fmt::format("{} (os error {})", text, code));
}

Error com_error(HRESULT hr) {
    const auto code = static_cast<unsigned long>(hr);
    // 0x80070005 comes back ending in " (os error 2147942405)"; the search runs from the end to
    // find that suffix.
    std::string text = system_error(static_cast<DWORD>(hr)).to_string();
    // Only the system's own words are kept; its code is given in the documented form.
    if (const auto cut = text.rfind(" (os error "); cut != std::string::npos) text.resize(cut);
    if (text == "system error") return Error(fmt::format("HRESULT 0x{:08X}", code));
    return Error(fmt::format("{} (HRESULT 0x{:08X})", text, code));
}

}  // namespace marbloft::win32
