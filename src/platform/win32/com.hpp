// COM references at the edge of the Win32 API.
#pragma once

#include <utility>

namespace marbloft::win32 {

// One reference to a COM object, released when it goes away.
template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void adopt(T* p) {
        if (p) p->AddRef();
        reset();
        p_ = p;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

  private:
    T* p_ = nullptr;
};

}  // namespace marbloft::win32
