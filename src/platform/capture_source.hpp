// What is recorded, and who chooses it. On X11 the program chooses (a monitor, a window's
// bounds, a region) and the answer is there at once. Through a desktop portal the user chooses
// in the desktop's own dialog, answers later, and may refuse.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"

namespace marbloft {

enum class SourceChooser { Program, Desktop };

// What the program asks of the source.
struct CaptureWish {
    bool cursor = true;
    // The desktop's token from an earlier grant: with it the desktop may skip asking the user.
    std::string restore_token;
};

// A source that may be recorded: the monitors its frames can come from (virtual-desktop
// pixels; the one the user picked, where the desktop chose) and the frames themselves.
struct CaptureGrant {
    std::vector<Monitor> monitors;
    FrameSource* frames = nullptr;  // owned by the source; valid while it lives
    // Where the desktop chose: its token for choosing the same again without asking (empty
    // when it gives none). Kept by the program across runs.
    std::string restore_token;
};

class CaptureSource {
  public:
    using Answer = std::function<void(Result<CaptureGrant>)>;
    virtual ~CaptureSource() = default;
    virtual SourceChooser chooser() const = 0;
    // Asks for a source. `answer` is called exactly once: before choose() returns where the
    // program chooses, or later on another thread where the desktop asks the user (with an
    // error when the user refuses or the desktop ends the session).
    virtual void choose(const CaptureWish& wish, Answer answer) = 0;
};

// The program's own choice over the desktop's monitors and screen frames (X11, tests).
class ProgramChosenSource final : public CaptureSource {
  public:
    // Without `frames` the grant carries none.
    ProgramChosenSource(Displays& displays, FrameSource* frames) : displays_(displays), frames_(frames) {}
    SourceChooser chooser() const override { return SourceChooser::Program; }
    void choose(const CaptureWish& wish, Answer answer) override;

  private:
    Displays& displays_;
    FrameSource* frames_;
};

// Asks and waits at most `timeout` for the answer ("no answer from the desktop" after it).
Result<CaptureGrant> choose_and_wait(CaptureSource& source, const CaptureWish& wish,
                                     std::chrono::milliseconds timeout);

}  // namespace marbloft
