// Error values: a chain of messages, outermost first, read as "outer: inner: cause".
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace marbloft {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this error in an outer context message.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer));
    }

    std::string to_string() const;
    // The innermost message (the cause without the contexts around it).
    const std::string& root() const { return chain_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::vector<std::string> chain_;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected(Error(std::move(message)));
}

template <typename... Args>
tl::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return tl::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline tl::unexpected<Error> fail(Error e) {
    return tl::unexpected(std::move(e));
}

// Adds an outer context message to a failed result; a success passes through.
template <typename T>
Result<T> context(Result<T> r, std::string outer) {
    if (!r) return tl::unexpected(std::move(r.error()).context(std::move(outer)));
    return r;
}

// The system's text for an errno value, as "<what>: <system message>" is built by callers.
Error os_error(int err);

}  // namespace marbloft

template <>
struct fmt::formatter<marbloft::Error> : fmt::formatter<std::string> {
    auto format(const marbloft::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(e.to_string(), ctx);
    }
};

// Propagates a failure from an expression yielding Result<T>; evaluates to the value.
#define MB_TRY(...)                                                                      \
    ({                                                                                   \
        auto&& mb_try_result_ = (__VA_ARGS__);                                           \
        if (!mb_try_result_) return ::tl::unexpected(std::move(mb_try_result_).error()); \
        std::move(mb_try_result_).value();                                               \
    })

#define MB_TRY_VOID(...)                                                                 \
    do {                                                                                 \
        auto&& mb_try_result_ = (__VA_ARGS__);                                           \
        if (!mb_try_result_) return ::tl::unexpected(std::move(mb_try_result_).error()); \
    } while (0)
