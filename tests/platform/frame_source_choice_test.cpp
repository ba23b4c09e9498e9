// The choice between the preferred screen reader and the one that works everywhere.
#include "platform/frame_source_choice.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace marbloft {
namespace {

// A grabber that only says which reader opened it.
struct NamedGrabber final : FrameGrabber {
    explicit NamedGrabber(std::string n) : name(std::move(n)) {}
    // Succeeds with no frame; these tests open captures but never read from them.
    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds) override {
        return std::optional<FrameView>{};
    }
    std::string name;
};

// Opens captures, or fails the first `failures` of them.
struct ScriptedSource final : FrameSource {
    ScriptedSource(std::string n, int f) : name(std::move(n)), failures(f) {}
    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions&) override {
        // Counted before the outcome is known, so refused attempts are included.
        ++opened;
        // With failures at 1 the first open is refused and leaves 0, so the second succeeds. Later
        // calls take the count below zero, which still means success.
        if (failures-- > 0) return fail("{} refused", name);
        return std::unique_ptr<FrameGrabber>(std::make_unique<NamedGrabber>(name));
    }
    std::string name;
    int failures;
    int opened = 0;
};

// Gives the name of the reader that opened the capture, or the error text, so that one string
// comparison covers both outcomes. The cast holds only for sources whose grabbers are
// NamedGrabber, as those made by ScriptedSource are.
std::string opened_by(FrameSource& source) {
    auto grabber = source.open({});
    if (!grabber) return "error: " + grabber.error().to_string();
    return static_cast<NamedGrabber&>(**grabber).name;
}

TEST(FrameSourceChoice, ThePreferredReaderWhereItCanBeMadeAndOpened) {
    const struct {
        const char* name;
        bool available;
        int preferred_failures, fallback_failures;
        std::vector<std::string> opens;  // three captures in turn
        // made counts calls of the maker, and fallback_opened counts attempts on the fallback.
        // With the preferred reader unavailable these are 1 and 3: the maker is not asked again,
        // while each of the three captures goes to the fallback.
        int made, fallback_opened;
    } cases[] = {
        {"offered and working", true, 0, 0, {"wgc", "wgc", "wgc"}, 1, 0},
        {"not offered (as under Wine)", false, 0, 0, {"gdi", "gdi", "gdi"}, 1, 3},
        {"a capture it cannot open falls back once", true, 1, 0, {"gdi", "wgc", "wgc"}, 1, 1},
        {"both refuse: one error names both",
         true,
         1,
         1,
         {"error: wgc: wgc refused; gdi: gdi refused", "wgc", "wgc"},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int made = 0;
        // Set by the maker below; stays null when the maker fails, which is why it is tested
        // before use at the end.
        ScriptedSource* preferred = nullptr;
        auto gdi = std::make_unique<ScriptedSource>("gdi", c.fallback_failures);
        // Taken before gdi is moved into the chooser. The object itself stays where it is, so the
        // reference is good for as long as source lives.
        ScriptedSource& fallback = *gdi;
        auto source =
            prefer_frame_source({"wgc",
                                 [&]() -> Result<std::unique_ptr<FrameSource>> {
                                     // Counted ahead of the availability check, so a failed
                                     // attempt to make the reader shows up too.
                                     ++made;
                                     if (!c.available) return fail("no factory");
                                     auto s = std::make_unique<ScriptedSource>("wgc", c.preferred_failures);
                                     preferred = s.get();
                                     return std::unique_ptr<FrameSource>(std::move(s));
                                 }},
                                "gdi", std::move(gdi));
        EXPECT_EQ(made, 0) << "asked before the first capture";
        std::vector<std::string> opens;
        for (int i = 0; i < 3; ++i) opens.push_back(opened_by(*source));
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(fallback.opened, c.fallback_opened);
        // Three attempts even in the rows where the first one was refused: a failed open sends
        // that capture alone to the fallback, and the next capture tries the preferred reader
        // again.
        if (preferred) {
            EXPECT_EQ(preferred->opened, 3);
        }
    }
}

TEST(FrameSourceChoice, TheLogSaysWhichReaderRecordsAndWhy) {
    testing::LogCapture log(log::capture());
    auto source = prefer_frame_source(
        {"Graphics Capture",
         [] { return Result<std::unique_ptr<FrameSource>>(fail("class not registered")); }},
        "GDI", std::make_unique<ScriptedSource>("gdi", 0));
    ASSERT_EQ(opened_by(*source), "gdi");
    // The second capture must add nothing to the log: the comparison below expects a single line
    // for both.
    ASSERT_EQ(opened_by(*source), "gdi");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "info screen capture: GDI (Graphics Capture is not available: class not registered)"});

    // A maker that returns nothing is no reader either.
    auto empty = prefer_frame_source(
        {"Graphics Capture", [] { return Result<std::unique_ptr<FrameSource>>(nullptr); }}, "GDI",
        std::make_unique<ScriptedSource>("gdi", 0));
    EXPECT_EQ(opened_by(*empty), "gdi");
}

}  // namespace
}  // namespace marbloft
