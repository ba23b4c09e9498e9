/*
 * Reads, checks and writes the settings, as TOML for the file and as JSON for other callers. Two
 * readers with the same methods let one routine, read_config, fill a Config from either form; it
 * begins with the defaults and stops at the first bad value. Loading prunes old backups, writes
 * the defaults when there is no file, and sets a broken file aside as a backup before replacing
 * it. Saving goes through a check of the path's type and an atomic replace.
 */
#include "config/config.hpp"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace marbloft {

namespace {

// ---- TOML reading ----------------------------------------------------------------------------

// Reads one table's keys with type checks; errors name the dotted key.
class TomlReader {
  public:
    // The table is held by reference and has to outlive the reader. The prefix carries its own
    // dot, so "export." and the key gif_dither are reported as `export.gif_dither`; the root
    // reader passes an empty one.
    TomlReader(const toml::table& table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

    // An absent key is success and leaves out untouched, which is how the defaults already in the
    // Config survive. A key of the wrong type is an error, not a silent default. The other value
    // methods of this class follow the same rule.
    Result<> boolean(std::string_view key, bool& out) const {
        const toml::node* n = table_.get(key);
        if (!n) return {};
        if (!n->is_boolean()) return type_error(key, "a boolean");
        out = n->as_boolean()->get();
        return {};
    }

    Result<> u32(std::string_view key, std::uint32_t& out) const {
        const toml::node* n = table_.get(key);
        if (!n) return {};
        if (!n->is_integer()) return type_error(key, "an unsigned 32-bit integer");
        std::int64_t v = n->as_integer()->get();
        // TOML integers are signed 64-bit, so the range is tested before the cast: 4294967295
        // passes, while -1 and 4294967296 are refused instead of wrapping round.
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
            return fail("invalid value for `{}{}`: {} is out of range for an unsigned 32-bit integer",
                        prefix_, key, v);
        out = static_cast<std::uint32_t>(v);
        return {};
    }

    Result<> optional_u32(std::string_view key, std::optional<std::uint32_t>& out) const {
        // Without this test an absent key would come back from u32 as success with v still 0, and
        // out would hold 0 instead of staying as it was.
        if (!table_.get(key)) return {};
        std::uint32_t v = 0;
        MB_TRY_VOID(u32(key, v));
        out = v;
        return {};
    }

    Result<> optional_text(std::string_view key, std::optional<std::string>& out) const {
        const toml::node* n = table_.get(key);
        if (!n) return {};
        if (!n->is_string()) return type_error(key, "a string");
        out = n->as_string()->get();
        return {};
    }

    template <typename E>
    Result<> enumeration(std::string_view key, E& out) const {
        std::optional<std::string> t;
        MB_TRY_VOID(optional_text(key, t));
        if (!t) return {};
        auto v = enum_from_text<E>(*t);
        if (!v)
            return fail("unknown variant `{}` for `{}{}`, expected {}", *t, prefix_, key,
                        enum_choices_ticked<E>());
        out = *v;
        return {};
    }

    // A sub-table; nullptr when absent.
    Result<const toml::table*> child(std::string_view key) const {
        const toml::node* n = table_.get(key);
        if (!n) return nullptr;
        if (!n->is_table()) return type_error(key, "a table");
        return n->as_table();
    }

  private:
    tl::unexpected<Error> type_error(std::string_view key, std::string_view expected) const {
        return fail("invalid type for `{}{}`: expected {}", prefix_, key, expected);
    }

    const toml::table& table_;
    std::string prefix_;
};

// ---- TOML writing ----------------------------------------------------------------------------

std::string toml_string(std::string_view s) {
    // Builds a TOML basic string, quotes included. A backslash is doubled, so the folder C:\rec is
    // written as "C:\\rec" and reads back unchanged.
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    return out + "\"";
}

std::string_view bool_text(bool b) {
    return b ? "true" : "false";
}

// ---- JSON reading ----------------------------------------------------------------------------

class JsonReader {
  public:
    // Offers the same method names as TomlReader, because read_config is a template that calls
    // them on either. A method added to one and used there has to be added to the other. The
    // object is held by reference.
    JsonReader(const nlohmann::json& object, std::string prefix)
        : object_(object), prefix_(std::move(prefix)) {}

    const nlohmann::json* find(std::string_view key) const {
        auto it = object_.find(std::string(key));
        return it == object_.end() ? nullptr : &*it;
    }

    Result<> boolean(std::string_view key, bool& out) const {
        auto* v = find(key);
        if (!v) return {};
        if (!v->is_boolean()) return type_error(key, "a boolean");
        out = v->get<bool>();
        return {};
    }

    Result<> u32(std::string_view key, std::uint32_t& out) const {
        auto* v = find(key);
        if (!v) return {};
        // Fractions such as 30.0 are not integers for the JSON library and fail, as do -1 and
        // 4294967296. Unlike the TOML reader, this one reports a number out of range as a type
        // error.
        if (!v->is_number_integer() ||
            (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0) ||
            v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return type_error(key, "an unsigned 32-bit integer");
        out = v->get<std::uint32_t>();
        return {};
    }

    Result<> optional_u32(std::string_view key, std::optional<std::uint32_t>& out) const {
        auto* v = find(key);
        // Null and absent both clear out, whereas the TOML reader leaves it alone for an absent
        // key. A default held in an optional field is therefore lost when a JSON section omits the
        // key; optional_text does the same.
        if (!v || v->is_null()) {
            out.reset();
            return {};
        }
        std::uint32_t value = 0;
        MB_TRY_VOID(u32(key, value));
        out = value;
        return {};
    }

    Result<> optional_text(std::string_view key, std::optional<std::string>& out) const {
        auto* v = find(key);
        if (!v || v->is_null()) {
            out.reset();
            return {};
        }
        if (!v->is_string()) return type_error(key, "a string or null");
        out = v->get<std::string>();
        return {};
    }

    template <typename E>
    Result<> enumeration(std::string_view key, E& out) const {
        auto* v = find(key);
        if (!v) return {};
        if (!v->is_string()) return type_error(key, "a string");
        auto e = enum_from_text<E>(v->get<std::string>());
        if (!e)
            return fail("unknown variant `{}` for `{}{}`, expected {}", v->get<std::string>(), prefix_, key,
                        enum_choices_ticked<E>());
        out = *e;
        return {};
    }

    Result<const nlohmann::json*> child(std::string_view key) const {
        auto* v = find(key);
        if (!v) return nullptr;
        // A null section is an error, so callers that allow null, such as start_request_from_json
        // with its options, have to filter it out first.
        if (!v->is_object()) return type_error(key, "an object");
        return v;
    }

  private:
    tl::unexpected<Error> type_error(std::string_view key, std::string_view expected) const {
        return fail("invalid type for `{}{}`: expected {}", prefix_, key, expected);
    }

    const nlohmann::json& object_;
    std::string prefix_;
};

// Both readers share one shape, so the record is filled by one routine for either source.
template <typename Reader>
Result<Config> read_config(const Reader& root) {
    // A section that is absent is skipped and keeps its defaults, and unknown keys are not
    // reported, as only the names asked for are looked up. Errors return at once, so a caller gets
    // a complete Config or none. A new setting needs a line here and one in config_to_toml, or it
    // is lost on the next save.
    Config c;
    if (auto t = MB_TRY(root.child("export"))) {
        Reader r(*t, "export.");
        MB_TRY_VOID(r.enumeration("default_format", c.export_.default_format));
        MB_TRY_VOID(r.enumeration("gif_dither", c.export_.gif_dither));
        MB_TRY_VOID(r.enumeration("webm_codec", c.export_.webm_codec));
        MB_TRY_VOID(r.enumeration("mp4_codec", c.export_.mp4_codec));
        MB_TRY_VOID(r.boolean("remember_last", c.export_.remember_last));
    }
    if (auto t = MB_TRY(root.child("last_export"))) {
        Reader r(*t, "last_export.");
        // The field is optional, which enumeration cannot fill, so the text is read first and
        // converted by hand. In JSON a null then means that no format is remembered.
        std::optional<std::string> format;
        MB_TRY_VOID(r.optional_text("format", format));
        if (format) {
            c.last_export.format = enum_from_text<ExportFormat>(*format);
            if (!c.last_export.format)
                return fail("unknown variant `{}` for `last_export.format`, expected {}", *format,
                            enum_choices_ticked<ExportFormat>());
        }
        MB_TRY_VOID(r.optional_u32("target_bytes", c.last_export.target_bytes));
        MB_TRY_VOID(r.optional_text("gif_budget_mode", c.last_export.gif_budget_mode));
        // Kept as text rather than as an enum, so the accepted words are listed here; a new mode
        // has to be added to both the test and the message.
        const auto& mode = c.last_export.gif_budget_mode;
        if (mode && *mode != "balanced" && *mode != "resolution" && *mode != "framerate")
            return fail(
                "unknown variant `{}` for `last_export.gif_budget_mode`, expected `balanced`, "
                "`resolution` or `framerate`",
                *mode);
    }
    if (auto t = MB_TRY(root.child("capture"))) {
        Reader r(*t, "capture.");
        // Only the 32-bit range is checked here; start_capture clamps the rate to 1 to 60 when the
        // limit is on.
        MB_TRY_VOID(r.u32("default_fps", c.capture.default_fps));
        MB_TRY_VOID(r.boolean("capture_cursor", c.capture.capture_cursor));
        MB_TRY_VOID(r.boolean("capture_audio", c.capture.capture_audio));
        MB_TRY_VOID(r.enumeration("capture_quality", c.capture.capture_quality));
        MB_TRY_VOID(r.boolean("limit_capture_fps", c.capture.limit_capture_fps));
        MB_TRY_VOID(r.u32("countdown_secs", c.capture.countdown_secs));
        // Runs also when the key is absent, so the default must be one of the three values.
        if (c.capture.countdown_secs != 0 && c.capture.countdown_secs != 3 && c.capture.countdown_secs != 5)
            return fail("invalid value for `capture.countdown_secs`: expected 0, 3 or 5, got {}",
                        c.capture.countdown_secs);
        MB_TRY_VOID(r.boolean("hide_while_recording", c.capture.hide_while_recording));
    }
    if (auto t = MB_TRY(root.child("hotkeys"))) {
        Reader r(*t, "hotkeys.");
        MB_TRY_VOID(r.optional_text("start", c.hotkeys.start));
        MB_TRY_VOID(r.optional_text("stop", c.hotkeys.stop));
        MB_TRY_VOID(r.optional_text("pause", c.hotkeys.pause));
        MB_TRY_VOID(r.optional_text("area", c.hotkeys.area));
    }
    if (auto t = MB_TRY(root.child("updates"))) {
        Reader r(*t, "updates.");
        MB_TRY_VOID(r.boolean("check_on_launch", c.updates.check_on_launch));
    }
    if (auto t = MB_TRY(root.child("screen_cast"))) {
        Reader r(*t, "screen_cast.");
        MB_TRY_VOID(r.optional_text("restore_token", c.screen_cast.restore_token));
    }
    std::optional<std::string> dir;
    MB_TRY_VOID(root.optional_text("output_dir", dir));
    if (dir) c.output_dir = MB_TRY(context(path_from_text(*dir), "output_dir"));
    MB_TRY_VOID(root.enumeration("theme", c.theme));
    return c;
}

}  // namespace

template <typename E>
std::optional<E> enum_from_text(std::string_view text) {
    for (auto [value, t] : EnumNames<E>::values)
        if (t == text) return value;
    return std::nullopt;
}
// The template's body is in this source file, so other sources can link only against the types
// instantiated here. An enum they are to parse needs its own line.
template std::optional<ExportFormat> enum_from_text<ExportFormat>(std::string_view);
template std::optional<GifDither> enum_from_text<GifDither>(std::string_view);
template std::optional<WebmCodec> enum_from_text<WebmCodec>(std::string_view);
template std::optional<Mp4Codec> enum_from_text<Mp4Codec>(std::string_view);
template std::optional<CaptureQuality> enum_from_text<CaptureQuality>(std::string_view);
template std::optional<Theme> enum_from_text<Theme>(std::string_view);

Result<Config> parse_config_toml(std::string_view text) {
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return fail("{} at line {} column {}", e.description(), where.line, where.column);
    }
    // The reader only refers to doc, which lives until this returns, and read_config copies the
    // values out, so the Config does not depend on the parsed table.
    return read_config(TomlReader(doc, ""));
}

Result<std::string> config_to_toml(const Config& c) {
    std::string out;
    // output_dir and theme have to come before the first [table] header: TOML assigns a key to the
    // header above it, so written later, theme would be read as part of that table.
    if (c.output_dir) {
        std::string dir = c.output_dir->string();
        // TOML is UTF-8 by definition, and a path with other bytes would make a file that
        // load_or_create_config treats as broken, so the save fails instead.
        if (!is_valid_utf8(dir)) return fail("path contains invalid UTF-8 characters");
        out += fmt::format("output_dir = {}\n", toml_string(dir));
    }
    out += fmt::format("theme = {}\n", toml_string(to_text(c.theme)));
    out += fmt::format(
        "\n[export]\ndefault_format = {}\ngif_dither = {}\nwebm_codec = {}\nmp4_codec = {}\nremember_last = "
        "{}\n",
        toml_string(to_text(c.export_.default_format)), toml_string(to_text(c.export_.gif_dither)),
        toml_string(to_text(c.export_.webm_codec)), toml_string(to_text(c.export_.mp4_codec)),
        bool_text(c.export_.remember_last));
    out += fmt::format(
        "\n[capture]\ndefault_fps = {}\ncapture_cursor = {}\ncapture_audio = {}\ncapture_quality = {}\n"
        "limit_capture_fps = {}\ncountdown_secs = {}\nhide_while_recording = {}\n",
        c.capture.default_fps, bool_text(c.capture.capture_cursor), bool_text(c.capture.capture_audio),
        toml_string(to_text(c.capture.capture_quality)), bool_text(c.capture.limit_capture_fps),
        c.capture.countdown_secs, bool_text(c.capture.hide_while_recording));
    out += "\n[hotkeys]\n";
    // TOML has no null, so an unset hotkey is left out; an empty text counts as set and is written
    // as "".
    for (auto [name, value] : {std::pair{"start", &c.hotkeys.start}, std::pair{"stop", &c.hotkeys.stop},
                               std::pair{"pause", &c.hotkeys.pause}, std::pair{"area", &c.hotkeys.area}})
        if (*value) out += fmt::format("{} = {}\n", name, toml_string(**value));
    out += fmt::format("\n[updates]\ncheck_on_launch = {}\n", bool_text(c.updates.check_on_launch));
    const LastExport& last = c.last_export;
    if (last.format || last.target_bytes || last.gif_budget_mode) {
        out += "\n[last_export]\n";
        if (last.format) out += fmt::format("format = {}\n", toml_string(to_text(*last.format)));
        if (last.target_bytes) out += fmt::format("target_bytes = {}\n", *last.target_bytes);
        if (last.gif_budget_mode)
            out += fmt::format("gif_budget_mode = {}\n", toml_string(*last.gif_budget_mode));
    }
    if (c.screen_cast.restore_token)
        out +=
            fmt::format("\n[screen_cast]\nrestore_token = {}\n", toml_string(*c.screen_cast.restore_token));
    return out;
}

// Shows unset values as null instead of leaving them out, so the shape of the answer is constant,
// and keeps the keys in the order given. The restore token is not included, so a Config rebuilt
// from this JSON has to get it from elsewhere.
nlohmann::ordered_json config_to_json(const Config& c) {
    using J = nlohmann::ordered_json;
    auto opt = [](const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); };
    J j;
    j["export"] = {{"default_format", to_text(c.export_.default_format)},
                   {"gif_dither", to_text(c.export_.gif_dither)},
                   {"webm_codec", to_text(c.export_.webm_codec)},
                   {"mp4_codec", to_text(c.export_.mp4_codec)},
                   {"remember_last", c.export_.remember_last}};
    j["capture"] = {{"default_fps", c.capture.default_fps},
                    {"capture_cursor", c.capture.capture_cursor},
                    {"capture_audio", c.capture.capture_audio},
                    {"capture_quality", to_text(c.capture.capture_quality)},
                    {"limit_capture_fps", c.capture.limit_capture_fps},
                    {"countdown_secs", c.capture.countdown_secs},
                    {"hide_while_recording", c.capture.hide_while_recording}};
    j["hotkeys"] = {{"start", opt(c.hotkeys.start)},
                    {"stop", opt(c.hotkeys.stop)},
                    {"pause", opt(c.hotkeys.pause)},
                    {"area", opt(c.hotkeys.area)}};
    j["updates"] = {{"check_on_launch", c.updates.check_on_launch}};
    const LastExport& last = c.last_export;
    j["last_export"] = {{"format", last.format ? J(to_text(*last.format)) : J(nullptr)},
                        {"target_bytes", last.target_bytes ? J(*last.target_bytes) : J(nullptr)},
                        {"gif_budget_mode", opt(last.gif_budget_mode)}};
    j["output_dir"] = c.output_dir ? J(path_text(*c.output_dir)) : J(nullptr);
    j["theme"] = to_text(c.theme);
    return j;
}

Result<Config> config_from_json(const nlohmann::json& json) {
    if (!json.is_object()) return fail("invalid type for `config`: expected an object");
    return read_config(JsonReader(json, ""));
}

// ---- the file ----------------------------------------------------------------------------------

namespace {

constexpr std::int64_t kBackupMaxAgeSecs = 2'592'000;  // 30 days

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The Unix time in a backup name "config-<digits>.toml.bak", if the name is one.
std::optional<std::uint64_t> backup_time(std::string_view name) {
    constexpr std::string_view prefix = "config-", suffix = ".toml.bak";
    // Needs more than 7 + 9 characters, so at least one is left between prefix and suffix and the
    // count below cannot wrap. config-1700000000.toml.bak gives 1700000000, while config.toml.bak
    // lacks the dash and is no stamped backup.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: ec catches a number too large for 64 bits, and ptr catches trailing
    // text, as in 12ab, where parsing stops after 12. Such names are not taken for backups, so
    // pruning leaves them alone.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

void prune_backups(const std::filesystem::path& dir) {
    std::error_code ec;
    auto now = static_cast<std::uint64_t>(unix_now());
    // An empty dir comes from a bare file name and means the current folder. If the folder cannot
    // be opened, the iterator is at its end and the loop does nothing, so a missing folder does
    // not fail the load.
    for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string name = entry.path().filename().string();
        if (!is_valid_utf8(name)) continue;
        auto t = backup_time(name);
        if (!t) continue;
        // A stamp in the future, as after the clock was set back, counts as age 0; the unsigned
        // subtraction would otherwise wrap to a huge age and the file would be deleted. Age comes
        // from the name, not the file's date.
        std::uint64_t age = *t >= now ? 0 : now - *t;
        if (age > static_cast<std::uint64_t>(kBackupMaxAgeSecs)) std::filesystem::remove(entry.path(), ec);
    }
}

// Refuses a settings path that holds something other than a regular file (a symbolic link is
// followed). Looks at the type only, so a named pipe is never opened and a device never read.
Result<> expect_regular_or_missing(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    // Tested before ec, because looking up a missing path can set ec as well. A link whose target
    // is missing counts as not found and passes.
    if (type == fs::file_type::not_found || type == fs::file_type::regular) return {};
    if (ec) return fail(Error(ec.message()).context(fmt::format("looking at {}", path_text(path))));
    std::string_view what = "not a regular file";
    switch (type) {
        case fs::file_type::directory:
            what = "a folder, not a file";
            break;
        case fs::file_type::fifo:
            what = "a named pipe, not a file";
            break;
        case fs::file_type::character:
        case fs::file_type::block:
            what = "a device, not a file";
            break;
        case fs::file_type::socket:
            what = "a socket, not a file";
            break;
        default:
            break;
    }
    return fail("{} is {}; move it aside so the settings can be kept there", path_text(path), what);
}

// Copies the broken file's bytes to a backup name: a new `<stem>-<unix time>.<ext>.bak`, or
// `<name>.bak` when that name is taken. The copy is written beside the backup, read back and
// compared before it takes the name, so a backup exists only when it is complete.
Result<std::filesystem::path> back_up_broken_config(const std::filesystem::path& path,
                                                    std::string_view text) {
    namespace fs = std::filesystem;
    // For config.toml this leads to a name like config-1700000000.toml.bak, the form backup_time
    // recognises. A settings file with another stem gets backups that prune_backups does not
    // match.
    const std::string stem = path.stem().empty() ? "config" : path.stem().string();
    const std::string ext = path.extension().empty() ? "toml" : path.extension().string().substr(1);
    const fs::path stamped = path.parent_path() / fmt::format("{}-{}.{}.bak", stem, unix_now(), ext);
    // config.toml.bak carries no time, so it is not pruned, and a later fallback replaces it.
    const fs::path fallback = path.parent_path() / (path.filename().string() + ".bak");
    const fs::path part = part_path(fallback);

    // Runs as a lambda so that each early return reaches the one cleanup below. The order matters:
    // the file is flushed and closed before it is read back, and compared before it is moved.
    auto copied = [&]() -> Result<fs::path> {
        auto file =
            MB_TRY(context(File::open(part, FileMode::Write), fmt::format("creating {}", path_text(part))));
        MB_TRY_VOID(context(file.write_all(text), fmt::format("writing {}", path_text(part))));
        MB_TRY_VOID(context(file.sync_and_close(), fmt::format("flushing {}", path_text(part))));
        const std::string back =
            MB_TRY(context(read_regular_file(part), fmt::format("reading {}", path_text(part))));
        if (back != text) return fail("{} holds {} of {} bytes", path_text(part), back.size(), text.size());
        if (move_to_new_name(part, stamped)) return stamped;
        MB_TRY_VOID(
            context(replace_file(part, fallback), fmt::format("moving the copy to {}", path_text(fallback))));
        return fallback;
    }();
    if (!copied) remove_quietly(part);
    return copied;
}

}  // namespace

Result<> save_config_file(const Config& config, const std::filesystem::path& path) {
    std::string text = MB_TRY(config_to_toml(config));
    MB_TRY_VOID(context(expect_regular_or_missing(path), "the settings were not saved"));
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(ec.message());
    }
    return atomic_replace(path, text);
}

Result<Config> load_or_create_config(const std::filesystem::path& path) {
    prune_backups(path.parent_path());
    // A folder or device at this path stops the load with an error; it is neither backed up nor
    // replaced by defaults.
    MB_TRY_VOID(expect_regular_or_missing(path));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        Config defaults;
        // When there was no file, a failed save is returned as an error, unlike after a backup,
        // where the defaults are used and the failure is only logged.
        MB_TRY_VOID(save_config_file(defaults, path));
        return defaults;
    }
    std::string text = MB_TRY(context(read_regular_file(path), fmt::format("reading {}", path_text(path))));
    // Bytes that are not UTF-8 are one more way a file can be broken: backed up like the rest.
    auto parsed = is_valid_utf8(text) ? parse_config_toml(text) : fail("stream did not contain valid UTF-8");
    if (parsed) return parsed;

    log::app()->warn("config.toml is corrupt ({})", parsed.error().to_string());
    // The backup must exist before the defaults are saved, because that save replaces the user's
    // own text.
    auto backup = back_up_broken_config(path, text);
    if (!backup) {
        // Without a complete copy the file stays as the user left it; it is replaced only when
        // the settings are saved.
        log::app()->warn(
            "could not back up the broken configuration ({}); {} is left as it is and the default "
            "settings are used until settings are saved",
            backup.error().to_string(), path_text(path));
        return Config{};
    }
    log::app()->warn("backed up the broken configuration to {}; using the default settings",
                     path_text(*backup));
    Config defaults;
    if (auto saved = save_config_file(defaults, path); !saved)
        log::app()->warn("could not write the default settings to {}: {}", path_text(path),
                         saved.error().to_string());
    return defaults;
}

}  // namespace marbloft
