// The one shared state every command and window handler reaches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "core/cancel.hpp"
#include "core/events.hpp"
#include "core/worker_pool.hpp"
#include "platform/platform.hpp"
#include "state/locked.hpp"

namespace marbloft {

// Records owned by the recording, export and window subsystems.
struct ActiveCapture;
struct AudioCapture;
struct ClickRecorder;
struct RecordedClip;
struct CaptureSession;
struct PickerSession;
struct OutputPreviewEntry;

struct AppState {
    explicit AppState(std::filesystem::path dir, Config cfg)
        : app_dir(std::move(dir)), config(std::move(cfg)) {}

    const std::filesystem::path app_dir;
    std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);

    struct OverlayVisibility {
        std::mutex mutex;
        std::condition_variable changed;
        bool visible = false;
    } overlay_visible;

    Locked<Config> config;
    Locked<std::shared_ptr<ActiveCapture>> active_capture;
    Locked<std::shared_ptr<AudioCapture>> audio_capture;
    Locked<std::shared_ptr<ClickRecorder>> click_recorder;
    Locked<std::shared_ptr<RecordedClip>> clip;
    Locked<std::shared_ptr<CaptureSession>> session;
    Locked<std::shared_ptr<PickerSession>> picker_session;
    Locked<std::optional<CancelToken>> output_job;
    Locked<std::shared_ptr<OutputPreviewEntry>> output_preview;
    Locked<std::optional<double>> overlay_aspect;
    std::mutex capture_op;     // only ever try-locked
    std::mutex thumbnails_op;  // thumbnail commands wait; others only try it
    std::atomic<bool> clip_unsaved{false};
    // The capture frame wears its recording look (no corner handles) from just before a
    // recording starts, so its idle chrome never reaches the first frames.
    std::atomic<bool> overlay_armed{false};
    // The main window was hidden for a recording and comes back when the recording ends.
    std::atomic<bool> main_concealed{false};
    // Work that stopped answering (an audio thread stuck in the sound server): owned here so its
    // threads are stopped and joined when the state goes, before the services they use.
    Locked<std::vector<std::shared_ptr<void>>> abandoned_work;
};

// Everything a command can reach: the state, the platform services, the event sink and the
// worker pool.
struct App {
    App(std::filesystem::path dir, Config cfg, Platform p)
        : platform(std::move(p)), state(std::move(dir), std::move(cfg)) {}

    // Declared before the state so they outlive it: a recording still running at exit stops its
    // capture and audio threads while the screen, sound and event services are there.
    Platform platform;
    EventSink events;
    AppState state;
    // Set by the front door that owns the main loop: leaves it through the normal exit path
    // (used once an update installer has started). Unset: the front door exits on its own.
    std::function<void()> request_exit;
    WorkerPool pool;
};

}  // namespace marbloft
