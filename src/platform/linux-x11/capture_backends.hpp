// The recording services of an X11 desktop with a PulseAudio (or PipeWire) sound server.
#pragma once

#include <memory>

#include "platform/audio_loopback.hpp"
#include "platform/displays.hpp"
#include "platform/frame_source.hpp"
#include "platform/input.hpp"

namespace marbloft {

std::unique_ptr<Displays> make_x11_displays();
std::unique_ptr<FrameSource> make_x11_frame_source();
std::unique_ptr<Input> make_x11_input();
std::unique_ptr<AudioLoopback> make_pulse_loopback();

}  // namespace marbloft
