// Shortcut texts from config.toml and the pages: what parses has a canonical text that parses
// to the same shortcut.
#include "fuzz_input.hpp"
#include "platform/hotkeys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    auto shortcut = parse_shortcut(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!shortcut) return 0;
    if (shortcut->key.empty()) fuzz::broken("a shortcut without a key");
    auto again = parse_shortcut(shortcut->text());
    if (!again || !(*again == *shortcut)) fuzz::broken("the canonical text reads as another shortcut");
    return 0;
}
