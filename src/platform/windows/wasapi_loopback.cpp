// What the default output device plays, through WASAPI loopback capture. The stream lives on
// the thread that opens it (COM in a single-threaded apartment of that thread), as the audio
// thread does.
#include "platform/win32/win32.hpp"
// after windows.h
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <memory>

#include "platform/win32/com.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

// Success codes other than S_OK pass as well, among them the one GetBuffer gives when no packet is
// waiting.
Result<> check(HRESULT hr, const char* step) {
    if (SUCCEEDED(hr)) return {};
    return fail(win32::com_error(hr).context(step));
}

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00aa00389b71}.
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

class WasapiStream final : public LoopbackStream {
  public:
    explicit WasapiStream(WasapiEndpoint endpoint) : endpoint_(endpoint) {}

    // Goes from the thread's apartment to the device, its client, the mix format and finally the
    // capture service, each made from the one before. After an error the object is only fit to be
    // destroyed; the members then release what was reached.
    Result<> open() {
        const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE: this thread's apartment was there already; it still wants its uninitialise.
        if (FAILED(init) && init != RPC_E_CHANGED_MODE) return check(init, "CoInitializeEx");
        // RPC_E_CHANGED_MODE means the thread is already in the multithreaded apartment. The
        // stream works there too, but has no membership of its own to give back.
        apartment_.entered = SUCCEEDED(init);
        MB_TRY_VOID(check(
            ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator_.put())),
            "CoCreateInstance MMDeviceEnumerator"));
        // Loopback reads from a playback device, so the default output is looked up as a render
        // endpoint; a recording device is a capture endpoint and is read without the loopback
        // flag.
        const EDataFlow flow = endpoint_ == WasapiEndpoint::DefaultOutput ? eRender : eCapture;
        MB_TRY_VOID(check(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, device_.put()),
                          "GetDefaultAudioEndpoint"));
        MB_TRY_VOID(check(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(client_.put())),
                          "Activate IAudioClient"));
        WAVEFORMATEX* mix = nullptr;
        MB_TRY_VOID(check(client_->GetMixFormat(&mix), "GetMixFormat"));
        // Owned from here on, so each early return below frees it. The plain pointer stays good
        // for the rest of open().
        format_memory_.reset(mix);
        WaveFormat wave{mix->wFormatTag, mix->wBitsPerSample, mix->nSamplesPerSec, mix->nChannels, false};
        // An extensible format keeps its real sample type in SubFormat, behind the basic
        // structure. The 22 bytes are that extension: 2 for the sample bits, 4 for the channel
        // mask and 16 for the GUID. With fewer, SubFormat would lie outside the block.
        if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22)
            wave.float_sub_format = ::IsEqualGUID(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat,
                                                  kSubtypeIeeeFloat) != 0;
        format_ = MB_TRY(mix_format_of(wave));
        // One frame is a sample for each channel: stereo takes 4 bytes in S16 and 8 in the
        // four-byte formats.
        frame_bytes_ = std::uint32_t{format_.channels} * (format_.format == SampleFormat::S16 ? 2u : 4u);

        // One second of buffer (in 100-nanosecond units) absorbs the reader's polling delays.
        const DWORD flags = endpoint_ == WasapiEndpoint::DefaultOutput ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
        // The device's own mix format is passed back unchanged, as shared mode accepts it without
        // conversion. The period must be 0 in shared mode.
        MB_TRY_VOID(check(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 10'000'000, 0, mix, nullptr),
                          "IAudioClient::Initialize"));
        // The capture service exists only on an initialised client, so this has to follow
        // Initialize.
        MB_TRY_VOID(check(
            client_->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture_.put())),
            "GetService IAudioCaptureClient"));
        return {};
    }

    MixFormat format() const override { return format_; }

    Result<> start() override { return check(client_->Start(), "IAudioClient::Start"); }

    // Zero means that no packet is waiting, not that the stream has ended.
    Result<std::uint32_t> next_packet_size() override {
        UINT32 frames = 0;
        MB_TRY_VOID(check(capture_->GetNextPacketSize(&frames), "GetNextPacketSize"));
        return static_cast<std::uint32_t>(frames);
    }

    // The packet points into WASAPI's own buffer, nothing is copied: its data holds until
    // release_buffer(), which must come before the next get_buffer(). 480 frames of stereo floats
    // make 480 * 8 = 3840 bytes.
    Result<AudioPacket> get_buffer() override {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        MB_TRY_VOID(check(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr), "GetBuffer"));
        AudioPacket p;
        p.frames = frames;
        // With this flag the packet counts as silence whatever its bytes hold, so a reader has to
        // look at it before the data.
        p.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
        if (data) p.data = {data, std::size_t{frames} * frame_bytes_};
        return p;
    }

    // Takes the frame count of the packet just fetched, or 0 to leave it to be read again; WASAPI
    // refuses a part of a packet.
    Result<> release_buffer(std::uint32_t frames) override {
        return check(capture_->ReleaseBuffer(frames), "ReleaseBuffer");
    }

    Result<> stop() override { return check(client_->Stop(), "IAudioClient::Stop"); }

  private:
    // Leaves the thread's COM apartment last, after the interfaces made in it are released
    // (members go in the reverse order of their declaration).
    struct Apartment {
        bool entered = false;
        ~Apartment() {
            if (entered) ::CoUninitialize();
        }
    };
    // GetMixFormat allocates with COM's task allocator, so the block has to go back through
    // CoTaskMemFree and not delete.
    struct TaskMemFree {
        void operator()(WAVEFORMATEX* p) const { ::CoTaskMemFree(p); }
    };

    Apartment apartment_;
    WasapiEndpoint endpoint_;
    win32::Com<IMMDeviceEnumerator> enumerator_;
    win32::Com<IMMDevice> device_;
    win32::Com<IAudioClient> client_;
    win32::Com<IAudioCaptureClient> capture_;
    std::unique_ptr<WAVEFORMATEX, TaskMemFree> format_memory_;
    MixFormat format_;
    std::uint32_t frame_bytes_ = 0;
};

class WasapiLoopback final : public AudioLoopback {
  public:
    explicit WasapiLoopback(WasapiEndpoint endpoint) : endpoint_(endpoint) {}
    Result<std::unique_ptr<LoopbackStream>> open() override {
        // A stream that fails to open is destroyed here, on the same thread, which also balances
        // its CoInitializeEx.
        auto stream = std::make_unique<WasapiStream>(endpoint_);
        MB_TRY_VOID(stream->open());
        return std::unique_ptr<LoopbackStream>(std::move(stream));
    }

  private:
    WasapiEndpoint endpoint_;
};

}  // namespace

// Touches no device yet: the default endpoint is looked up at each open(), so a stream opened
// later follows a default changed in between.
std::unique_ptr<AudioLoopback> make_wasapi_loopback(WasapiEndpoint endpoint) {
    return std::make_unique<WasapiLoopback>(endpoint);
}

}  // namespace marbloft
