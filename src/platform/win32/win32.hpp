// Text and errors at the edge of the Win32 API: the program's text is UTF-8, the system's UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marbloft::win32 {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The system's text for a Win32 error code (GetLastError()), without the trailing line break.
Error system_error(DWORD code);
inline Error last_error() {
    return system_error(::GetLastError());
}

// A COM call's failure: the system's text where it has one, and the code in hexadecimal (the
// form Windows documents them in).
Error com_error(HRESULT hr);

inline HANDLE handle_of(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
inline std::intptr_t value_of(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}

// Closes a handle when it goes away.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

}  // namespace marbloft::win32
