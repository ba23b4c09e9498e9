// Screen frames through Windows Graphics Capture (Windows 10 1809 and later): the system's
// compositor hands over a Direct3D 11 texture of the monitor whenever its picture changed. The
// region is copied into a texture the processor can read, and read once. An HDR monitor is
// captured in 16-bit floats and tone-mapped to 8-bit BGRA here; an SDR one comes as BGRA.
//
// The system libraries are looked up when first needed, so the program starts where they are
// missing (older Windows, Wine) and records through GDI there.
#include <d3d11_4.h>
#include <dxgi1_6.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "platform/frame_source_choice.hpp"
#include "platform/hdr_pixels.hpp"
#include "platform/win32/com.hpp"
#include "platform/windows/graphics_capture_abi.hpp"
#include "platform/windows/windows_desktop.hpp"

namespace marbloft {

namespace {

using win32::Com;

// The functions of d3d11.dll, dxgi.dll and combase.dll this reader needs.
struct SystemCalls {
    // Each pointer stays null until find() fills it. system_calls() hands the table out only when
    // all six are set, so the code here calls through them without testing for null.
    HRESULT(WINAPI* create_device)
    (IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT, ID3D11Device**,
     D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) = nullptr;
    HRESULT(WINAPI* device_from_dxgi)(IDXGIDevice*, IInspectable**) = nullptr;
    HRESULT(WINAPI* create_dxgi_factory)(REFIID, void**) = nullptr;
    HRESULT(WINAPI* activation_factory)(HSTRING, REFIID, void**) = nullptr;
    HRESULT(WINAPI* create_string)(LPCWSTR, UINT32, HSTRING*) = nullptr;
    HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;
};

// Looks up one export and says whether it is there. With a null module the lookup is skipped and
// the pointer keeps its null, so a library that did not load and an export it lacks both come out
// as false. The type F is taken from the field passed in, so the field's declaration must match
// the real signature.
template <typename F>
bool find(HMODULE module, const char* name, F& function) {
    if (module) function = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
}

// Loads the libraries and resolves the functions on the first call; later calls get the same
// answer, a failure included, since the result is a static local. The pointer returned leads into
// that static, which is why the grabber and the source can keep plain references to the table.
Result<const SystemCalls*> system_calls() {
    static const Result<SystemCalls> calls = []() -> Result<SystemCalls> {
        SystemCalls c;
        // The module handles are not released: the function pointers in the table are valid only
        // while these libraries stay loaded.
        const HMODULE d3d11 = ::LoadLibraryW(L"d3d11.dll");
        const HMODULE dxgi = ::LoadLibraryW(L"dxgi.dll");
        const HMODULE combase = ::LoadLibraryW(L"combase.dll");
        const struct {
            const char* dll;
            bool found;
        } needs[] = {
            {"d3d11.dll D3D11CreateDevice", find(d3d11, "D3D11CreateDevice", c.create_device)},
            {"d3d11.dll CreateDirect3D11DeviceFromDXGIDevice",
             find(d3d11, "CreateDirect3D11DeviceFromDXGIDevice", c.device_from_dxgi)},
            {"dxgi.dll CreateDXGIFactory1", find(dxgi, "CreateDXGIFactory1", c.create_dxgi_factory)},
            {"combase.dll RoGetActivationFactory",
             find(combase, "RoGetActivationFactory", c.activation_factory)},
            {"combase.dll WindowsCreateString", find(combase, "WindowsCreateString", c.create_string)},
            {"combase.dll WindowsDeleteString", find(combase, "WindowsDeleteString", c.delete_string)},
        };
        // The find() calls have already run while the array was built, so c is filled by now. The
        // first entry not found names the error: without d3d11.dll it reads "this system has no
        // d3d11.dll D3D11CreateDevice".
        for (const auto& n : needs)
            if (!n.found) return fail("this system has no {}", n.dll);
        return c;
    }();
    // The stored error is of a Result of the table, while this function returns a Result of a
    // pointer, so it is wrapped anew.
    if (!calls) return fail(calls.error());
    return &*calls;
}

// The thread's membership of the multithreaded COM apartment, which the Windows Runtime objects
// here live in (they are agile: a thread of another apartment may use them too).
class ComApartment {
  public:
    ComApartment() {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE, for a thread that had already joined, is a success as well and must be balanced
        // by its own CoUninitialize.
        joined_ = SUCCEEDED(hr);
        // RPC_E_CHANGED_MODE means the thread already belongs to a single-threaded apartment. COM
        // works there, so the object is usable, but this call added no membership and the
        // destructor must not take one away.
        usable_ = joined_ || hr == RPC_E_CHANGED_MODE;
        result_ = hr;
    }
    // CoUninitialize counts per thread, so the object has to be destroyed on the thread that made
    // it.
    ~ComApartment() {
        if (joined_) ::CoUninitialize();
    }
    // A copy would leave the apartment a second time for a single join.
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    Result<> check() const {
        if (!usable_) return fail(win32::com_error(result_).context("Failed to initialize WinRT"));
        return {};
    }

  private:
    bool joined_ = false;
    bool usable_ = false;
    HRESULT result_ = S_OK;
};

// Turns a failed HRESULT into an error that carries the name of the call and then the area it
// belongs to. Only failure codes count: a success code other than S_OK, such as S_FALSE, passes.
Result<> checked(HRESULT hr, const char* what, const char* call) {
    if (FAILED(hr)) return fail(win32::com_error(hr).context(call).context(what));
    return {};
}
Result<> directx(HRESULT hr, const char* call) {
    return checked(hr, "DirectX error", call);
}
Result<> capture_call(HRESULT hr, const char* call) {
    return checked(hr, "Graphics capture error", call);
}

// Gives the untyped address that QueryInterface and the factory calls write to. The compiler
// cannot compare the IID with T here, so each caller must pass the IID of the very interface its
// Com holds.
template <typename T>
void** out(Com<T>& p) {
    return reinterpret_cast<void**>(p.put());
}

// The activation factory (the statics) of a runtime class, as the interface `iid`.
template <typename T>
Result<> class_factory(const SystemCalls& calls, const wchar_t* class_name, REFIID iid, Com<T>& factory) {
    // The runtime takes class names as HSTRING, whose length is given in characters without the
    // terminating null.
    HSTRING name = nullptr;
    MB_TRY_VOID(
        capture_call(calls.create_string(class_name, static_cast<UINT32>(std::wcslen(class_name)), &name),
                     "WindowsCreateString"));
    const HRESULT hr = calls.activation_factory(name, iid, out(factory));
    // The string is freed before hr is looked at, so a failed activation does not leak it.
    calls.delete_string(name);
    return capture_call(hr, "RoGetActivationFactory");
}

// The colour space of every output that describes it.
std::vector<hdr::OutputColour> output_colours(const SystemCalls& calls) {
    std::vector<hdr::OutputColour> list;
    Com<IDXGIFactory1> factory;
    // Trouble here is not an error: without a factory the list is empty, and start() carries on
    // with whatever output_is_hdr makes of that.
    if (FAILED(calls.create_dxgi_factory(__uuidof(IDXGIFactory1), out(factory)))) return list;
    Com<IDXGIAdapter1> adapter;
    // Both loops count up until the enumeration call fails, which is how DXGI marks the end of its
    // adapters and outputs.
    for (UINT a = 0; SUCCEEDED(factory->EnumAdapters1(a, adapter.put())); ++a) {
        Com<IDXGIOutput> output;
        for (UINT o = 0; SUCCEEDED(adapter->EnumOutputs(o, output.put())); ++o) {
            Com<IDXGIOutput6> output6;
            DXGI_OUTPUT_DESC1 desc{};
            // The colour space is only in the description IDXGIOutput6 gives. An output that lacks
            // the interface or fails to describe itself is left out of the list, and the others
            // are still collected.
            if (SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput6), out(output6))) &&
                SUCCEEDED(output6->GetDesc1(&desc)))
                list.push_back({win32::utf8(desc.DeviceName), static_cast<int>(desc.ColorSpace)});
        }
    }
    return list;
}

// A hardware Direct3D 11 device (feature level 11_0 or higher) that can share BGRA surfaces.
Result<> create_device(const SystemCalls& calls, Com<ID3D11Device>& device,
                       Com<ID3D11DeviceContext>& context) {
    // In order of preference: Direct3D takes the first level of the list the hardware supports.
    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL got{};
    HRESULT hr =
        calls.create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                            levels, 2, D3D11_SDK_VERSION, device.put(), &got, context.put());
    // Systems without Direct3D 11.1 refuse a list that names it.
    if (hr == E_INVALIDARG)
        hr = calls.create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                 levels + 1, 1, D3D11_SDK_VERSION, device.put(), &got, context.put());
    return directx(hr, "D3D11CreateDevice");
}

// One capture of a monitor; frames are taken on the thread that opened it.
class GraphicsCaptureGrabber final : public FrameGrabber {
  public:
    static Result<std::unique_ptr<GraphicsCaptureGrabber>> open(const SystemCalls& calls,
                                                                const FrameSourceOptions& options) {
        // The object exists before anything can fail, so an error in either step destroys it and
        // its destructor releases whatever start() had got as far as making. The apartment is
        // joined in the constructor, ahead of the first runtime call.
        auto g = std::unique_ptr<GraphicsCaptureGrabber>(new GraphicsCaptureGrabber());
        MB_TRY_VOID(g->apartment_.check());
        MB_TRY_VOID(g->start(calls, options));
        return g;
    }

    // The session is closed before the pool, so that capture has ended when the buffers it fills
    // go away. Either may still be empty after a start() that failed part way; close() passes over
    // those.
    ~GraphicsCaptureGrabber() override {
        close(session_);
        close(pool_);
    }

    // Polls the pool until a frame is there or the wait has run out, then copies the newest into
    // frame_. An empty optional means no new picture in that time, which is normal for a still
    // screen; an error means the capture cannot go on. The view returned points into frame_, so
    // its pixels hold only until the next call that reads a frame.
    Result<std::optional<FrameView>> next_frame(std::chrono::milliseconds wait) override {
        Com<winrt::IDirect3D11CaptureFrame> frame;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // The newest of the frames waiting in the pool; the older ones go back to it.
            for (;;) {
                Com<winrt::IDirect3D11CaptureFrame> next;
                MB_TRY_VOID(capture_call(pool_->TryGetNextFrame(next.put()), "TryGetNextFrame"));
                if (!next) break;
                frame.adopt(next.get());
            }
            // The deadline is tested after the pool was emptied, so a wait of zero still looks
            // once and takes a frame that is ready.
            if (frame || std::chrono::steady_clock::now() >= deadline) break;
            ::Sleep(1);
        }
        if (!frame) return std::optional<FrameView>{};
        MB_TRY_VOID(read(*frame.get()));
        // The rows of frame_ are packed, so the stride is simply four bytes per pixel: 7680 for a
        // width of 1920.
        FrameView view{frame_.data(), width_, height_, std::size_t{width_} * 4, std::nullopt};
        INT64 ticks = 0;
        // A frame without a readable time is still delivered; its time_ticks then stays empty.
        if (SUCCEEDED(frame->get_SystemRelativeTime(&ticks))) view.time_ticks = ticks;
        return std::optional<FrameView>(view);
    }

    // The compositor sends a frame when the monitor's picture changed, and one at the start.
    bool frames_only_on_change() const override { return true; }

  private:
    GraphicsCaptureGrabber() = default;

    template <typename T>
    static void close(Com<T>& object) {
        // Release alone would end the object only when its last reference goes; Close ends it now,
        // whoever else still holds one. Its result is ignored, as the destructor has nobody to
        // report it to.
        Com<winrt::IClosable> closable;
        if (object && SUCCEEDED(object->QueryInterface(winrt::IID_IClosable, out(closable))))
            closable->Close();
    }

    // Prepares everything up to the running capture. The order is bound by what each step needs:
    // the HDR answer picks the pool's format, the device and the item's size go into the pool, the
    // pool makes the session, and the session's options are set before it starts, so that they
    // hold from the first frame.
    Result<> start(const SystemCalls& calls, const FrameSourceOptions& options) {
        const CaptureRect& b = options.monitor.bounds;
        // The middle of the monitor identifies it, clear of the edges it shares with neighbours:
        // one at x 1920 with a width of 2560 is looked up at x 3200.
        const POINT centre{b.x + static_cast<LONG>(b.width / 2), b.y + static_cast<LONG>(b.height / 2)};
        // MONITOR_DEFAULTTONULL gives null where no monitor covers the point. The other modes
        // would offer a different monitor, and that one would be recorded.
        const HMONITOR monitor = ::MonitorFromPoint(centre, MONITOR_DEFAULTTONULL);
        MONITORINFOEXW info{};
        // The size tells GetMonitorInfoW that this is the longer structure, the one with the
        // device name in szDevice.
        info.cbSize = sizeof info;
        if (!monitor || !::GetMonitorInfoW(monitor, &info))
            return fail("the monitor {} is not connected any more", options.monitor.name);

        const auto outputs = output_colours(calls);
        // szDevice and the DeviceName in the list are the same kind of name, both turned into
        // UTF-8, so they can be compared. The answer is kept for the whole capture: it fixes the
        // pool's format, the staging texture's and the row conversion in read().
        hdr_ = hdr::output_is_hdr(win32::utf8(info.szDevice), outputs);

        MB_TRY_VOID(create_device(calls, device_, context_));
        // The pool's own thread fills its buffers through this device while frames are read on
        // this one: its context is guarded (Windows 10 1607 and later).
        Com<ID3D11Multithread> guard;
        if (SUCCEEDED(device_->QueryInterface(__uuidof(ID3D11Multithread), out(guard))))
            guard->SetMultithreadProtected(TRUE);
        // The Windows Runtime device is a wrapper over the same Direct3D device, reached through
        // its DXGI side. Frames therefore arrive as textures of device_, and context_ can copy
        // from them directly.
        Com<IDXGIDevice> dxgi_device;
        MB_TRY_VOID(directx(device_->QueryInterface(__uuidof(IDXGIDevice), out(dxgi_device)), "IDXGIDevice"));
        Com<IInspectable> inspectable;
        MB_TRY_VOID(directx(calls.device_from_dxgi(dxgi_device.get(), inspectable.put()),
                            "CreateDirect3D11DeviceFromDXGIDevice"));
        MB_TRY_VOID(directx(inspectable->QueryInterface(winrt::IID_IDirect3DDevice, out(runtime_device_)),
                            "IDirect3DDevice"));

        Com<winrt::IGraphicsCaptureItemInterop> items;
        MB_TRY_VOID(class_factory(calls, winrt::kGraphicsCaptureItemClass,
                                  winrt::IID_IGraphicsCaptureItemInterop, items));
        if (FAILED(items->CreateForMonitor(monitor, winrt::IID_IGraphicsCaptureItem, out(item_))) || !item_)
            return fail("Failed to convert item to `GraphicsCaptureItem`");
        MB_TRY_VOID(capture_call(item_->get_Size(&size_), "GraphicsCaptureItem.Size"));
        // The region is in the program's pixels of the monitor; where they are not the
        // monitor's own (a scale the process is not aware of) it would be read from elsewhere.
        if (static_cast<std::uint32_t>(size_.Width) != b.width ||
            static_cast<std::uint32_t>(size_.Height) != b.height)
            return fail("the monitor has {}x{} pixels for Graphics Capture but {}x{} for this program",
                        size_.Width, size_.Height, b.width, b.height);

        // The part of the monitor read.
        const auto clip = [](std::int32_t at, std::uint32_t length, INT32 whole, std::uint32_t& start) {
            // Limits the start to the monitor, then the length to what is left after it. On a
            // width of 1920, a start of 1800 with a length of 300 gives 1800 and 120; a start of
            // 2000 becomes 1920 with a length of 0, which is refused below. The inner max keeps
            // the upper bound from falling below the lower one, which std::clamp does not allow.
            start = static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, std::max<INT32>(whole, 0)));
            return static_cast<std::uint32_t>(std::min<std::int64_t>(length, std::int64_t{whole} - start));
        };
        width_ = clip(options.area.x, options.area.width, size_.Width, left_);
        height_ = clip(options.area.y, options.area.height, size_.Height, top_);
        if (width_ == 0 || height_ == 0)
            return fail("the capture area {}x{} at {},{} lies outside the {}x{} monitor", options.area.width,
                        options.area.height, options.area.x, options.area.y, size_.Width, size_.Height);
        // Sized once, as the region does not change during a capture: 1920x1080 takes 8,294,400
        // bytes. The cast makes the product a size_t from its first factor on.
        frame_.resize(std::size_t{width_} * height_ * 4);

        Com<winrt::IDirect3D11CaptureFramePoolStatics2> pools;
        MB_TRY_VOID(class_factory(calls, winrt::kCaptureFramePoolClass,
                                  winrt::IID_IDirect3D11CaptureFramePoolStatics2, pools));
        const auto format =
            hdr_ ? winrt::PixelFormatR16G16B16A16Float : winrt::PixelFormatB8G8R8A8UIntNormalized;
        // Two buffers let the compositor fill one while the other is being read. The pool has the
        // size of the whole monitor; the region is cut out later, in read().
        MB_TRY_VOID(
            capture_call(pools->CreateFreeThreaded(runtime_device_.get(), format, 2, size_, pool_.put()),
                         "Direct3D11CaptureFramePool.CreateFreeThreaded"));
        MB_TRY_VOID(
            capture_call(pool_->CreateCaptureSession(item_.get(), session_.put()), "CreateCaptureSession"));

        Com<winrt::IGraphicsCaptureSession2> cursor;
        // The pointer setting is optional in the system but not to the caller: where the interface
        // exists, a failure to set it ends the start, and where it does not, only a wish to hide
        // the pointer is worth a warning.
        if (SUCCEEDED(session_->QueryInterface(winrt::IID_IGraphicsCaptureSession2, out(cursor))))
            MB_TRY_VOID(capture_call(cursor->put_IsCursorCaptureEnabled(options.cursor ? 1 : 0),
                                     "GraphicsCaptureSession.IsCursorCaptureEnabled"));
        else if (!options.cursor)
            log::capture()->warn("graphics capture: this Windows draws the pointer into every capture");
        // No yellow frame around the monitor where the system lets a program go without it.
        Com<winrt::IGraphicsCaptureSession3> border;
        if (SUCCEEDED(session_->QueryInterface(winrt::IID_IGraphicsCaptureSession3, out(border))))
            if (const HRESULT hr = border->put_IsBorderRequired(0); FAILED(hr))
                log::capture()->info("graphics capture: the border stays ({})", win32::com_error(hr));

        MB_TRY_VOID(capture_call(session_->StartCapture(), "GraphicsCaptureSession.StartCapture"));
        log::capture()->info("graphics capture: {} {}x{} hdr={}, reading {}x{} at {},{}",
                             win32::utf8(info.szDevice), size_.Width, size_.Height, hdr_, width_, height_,
                             left_, top_);
        return {};
    }

    // Copies the region of the frame into frame_ as BGRA.
    Result<> read(winrt::IDirect3D11CaptureFrame& frame) {
        winrt::SizeInt32 content{};
        MB_TRY_VOID(capture_call(frame.get_ContentSize(&content), "Direct3D11CaptureFrame.ContentSize"));
        // The monitor's mode changed: the segment ends, as with the other readers.
        if (content.Width != size_.Width || content.Height != size_.Height)
            return fail("display dimensions changed during capture: {}x{} -> {}x{}", size_.Width,
                        size_.Height, content.Width, content.Height);
        Com<IInspectable> surface;
        MB_TRY_VOID(capture_call(frame.get_Surface(surface.put()), "Direct3D11CaptureFrame.Surface"));
        Com<winrt::IDirect3DDxgiInterfaceAccess> access;
        MB_TRY_VOID(directx(surface->QueryInterface(winrt::IID_IDirect3DDxgiInterfaceAccess, out(access)),
                            "IDirect3DDxgiInterfaceAccess"));
        Com<ID3D11Texture2D> texture;
        MB_TRY_VOID(
            directx(access->GetInterface(__uuidof(ID3D11Texture2D), out(texture)), "ID3D11Texture2D"));

        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);
        // The format must be the one asked of the pool: it decides the bytes per pixel and the row
        // conversion below, and CopySubresourceRegion needs compatible formats on both sides.
        const DXGI_FORMAT expected = hdr_ ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
        if (desc.Format != expected)
            return fail("the captured frame has the pixel format {}, not {}", static_cast<int>(desc.Format),
                        static_cast<int>(expected));
        // Made at the first frame and used again for each later one, as its width, height and
        // format stay fixed for the capture. It is only as large as the region, which keeps the
        // transfer to the processor small.
        if (!staging_) {
            D3D11_TEXTURE2D_DESC s{};
            s.Width = width_;
            s.Height = height_;
            s.MipLevels = 1;
            s.ArraySize = 1;
            s.Format = expected;
            s.SampleDesc.Count = 1;
            s.Usage = D3D11_USAGE_STAGING;
            s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            MB_TRY_VOID(
                directx(device_->CreateTexture2D(&s, nullptr, staging_.put()), "CreateTexture2D staging"));
        }
        // Right and bottom are exclusive, and the depth runs from 0 to 1 for a flat texture; an
        // empty range in any direction would copy nothing. A region of 800x600 at 100,50 gives the
        // box 100,50 to 900,650.
        const D3D11_BOX box{left_, top_, 0, left_ + width_, top_ + height_, 1};
        context_->CopySubresourceRegion(staging_.get(), 0, 0, 0, 0, texture.get(), 0, &box);

        D3D11_MAPPED_SUBRESOURCE mapped{};
        // The copy above is only queued. Map without the do-not-wait flag blocks until the
        // graphics processor has finished it, so the rows read below are those of this frame.
        MB_TRY_VOID(directx(context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped), "Map"));
        // Four channels of 16-bit floats, or four of one byte.
        const std::size_t pixel = hdr_ ? 8 : 4;
        // Checked before the loop, which reads a full row of pixels at each step. The texture is
        // unmapped on this way out too, because a mapped one cannot take the next copy.
        if (!mapped.pData || mapped.RowPitch < width_ * pixel) {
            context_->Unmap(staging_.get(), 0);
            return fail("the frame did not fit the mapped buffer");
        }
        const auto* src = static_cast<const std::uint8_t*>(mapped.pData);
        const std::size_t row = std::size_t{width_} * 4;
        // The source advances by RowPitch, which may include padding, the target by the packed
        // row. A width of 1000 in BGRA has 4000 bytes per row even if the driver lays the rows out
        // 4096 apart.
        for (std::uint32_t y = 0; y < height_; ++y, src += mapped.RowPitch) {
            std::uint8_t* dst = frame_.data() + y * row;
            if (hdr_) {
                hdr::hdr_row_to_bgra(reinterpret_cast<const std::uint16_t*>(src), width_, dst);
            } else {
                std::memcpy(dst, src, row);
                for (std::size_t x = 3; x < row; x += 4) dst[x] = 255;  // opaque, as from the other readers
            }
        }
        context_->Unmap(staging_.get(), 0);
        return {};
    }

    // First in, last out: the apartment outlives every object of it.
    ComApartment apartment_;
    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    Com<winrt::IDirect3DDevice> runtime_device_;
    Com<winrt::IGraphicsCaptureItem> item_;
    Com<winrt::IDirect3D11CaptureFramePool> pool_;
    Com<winrt::IGraphicsCaptureSession> session_;
    // Empty until the first frame is read.
    Com<ID3D11Texture2D> staging_;
    // The monitor's size when the capture started; read() ends the capture when a frame's content
    // differs from it.
    winrt::SizeInt32 size_{};
    bool hdr_ = false;
    // The region after clipping, in pixels from the monitor's top left corner; left_ + width_ and
    // top_ + height_ stay within size_.
    std::uint32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    // The last region read, as packed BGRA rows, overwritten in place by each read().
    std::vector<std::uint8_t> frame_;
};

// Holds no COM object and no apartment of its own: each open() makes a grabber that joins the
// apartment on the calling thread and brings its own device, so the source itself is not tied to
// the thread that made it.
class GraphicsCaptureSource final : public FrameSource {
  public:
    explicit GraphicsCaptureSource(const SystemCalls& calls) : calls_(calls) {}

    Result<std::unique_ptr<FrameGrabber>> open(const FrameSourceOptions& options) override {
        auto grabber = MB_TRY(GraphicsCaptureGrabber::open(calls_, options));
        return std::unique_ptr<FrameGrabber>(std::move(grabber));
    }

  private:
    const SystemCalls& calls_;
};

// The reader, where the system has the libraries and says it can capture.
Result<std::unique_ptr<FrameSource>> make_graphics_capture_source() {
    // The steps here only probe: the factories are fetched to learn whether the system has them
    // and released on return, and start() asks for them again. An absent library, class or
    // interface thus shows as an error now, before a recording begins.
    const SystemCalls& calls = *MB_TRY(system_calls());
    // Declared ahead of the factories so that it is destroyed after them; leaving the apartment
    // first would release them with COM already shut down on this thread.
    ComApartment apartment;
    MB_TRY_VOID(apartment.check());
    Com<winrt::IGraphicsCaptureSessionStatics> sessions;
    MB_TRY_VOID(class_factory(calls, winrt::kGraphicsCaptureSessionClass,
                              winrt::IID_IGraphicsCaptureSessionStatics, sessions));
    boolean supported = 0;
    MB_TRY_VOID(capture_call(sessions->IsSupported(&supported), "GraphicsCaptureSession.IsSupported"));
    if (!supported) return fail("this system does not offer screen capture to programs");
    // Monitors as capture items (Windows 10 1903) and free-threaded frame pools (1809).
    Com<winrt::IGraphicsCaptureItemInterop> items;
    MB_TRY_VOID(class_factory(calls, winrt::kGraphicsCaptureItemClass, winrt::IID_IGraphicsCaptureItemInterop,
                              items));
    Com<winrt::IDirect3D11CaptureFramePoolStatics2> pools;
    MB_TRY_VOID(class_factory(calls, winrt::kCaptureFramePoolClass,
                              winrt::IID_IDirect3D11CaptureFramePoolStatics2, pools));
    return std::unique_ptr<FrameSource>(std::make_unique<GraphicsCaptureSource>(calls));
}

}  // namespace

std::unique_ptr<FrameSource> make_windows_frame_source() {
    // The Graphics Capture maker is handed over as a function, not yet called, and its failure
    // comes back as a Result; the GDI source is already made at this point.
    return prefer_frame_source({"Graphics Capture", make_graphics_capture_source}, "GDI",
                               make_gdi_frame_source());
}

}  // namespace marbloft
