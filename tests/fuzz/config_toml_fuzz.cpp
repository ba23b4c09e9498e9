// config.toml as found on disk: any bytes. What parses must write back and read the same, as
// TOML and as the JSON the pages see.
#include "config/config.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marbloft;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_config_toml(text);
    if (!parsed) return 0;
    auto written = config_to_toml(*parsed);
    if (!written) return 0;  // a path that is not UTF-8 is refused, not written
    auto again = parse_config_toml(*written);
    if (!again) fuzz::broken("the written configuration does not parse");
    if (!(*again == *parsed)) fuzz::broken("the written configuration reads differently");
    auto from_json = config_from_json(nlohmann::json::parse(config_to_json(*parsed).dump()));
    if (!from_json || !(*from_json == *parsed))
        fuzz::broken("the JSON of the configuration reads differently");
    return 0;
}
