// The Windows Runtime interfaces of screen capture (Windows.Graphics.Capture) and of its
// Direct3D 11 interop, at the binary level: declared here from their reference documentation,
// since mingw-w64 ships no projection of them. Each interface's methods stand in the order of its
// definition (the vtable order); every Windows Runtime interface begins with IInspectable's
// three methods, which the base class supplies. Only the methods used are named; the others keep
// their slots with the documented signatures.
#pragma once

#include "platform/win32/win32.hpp"
// after windows.h
#include <hstring.h>
#include <inspectable.h>

// COM interfaces are released through Release(), never deleted: they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace marbloft::winrt {

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
    INT32 Width;
    INT32 Height;
};

// Windows.Foundation.EventRegistrationToken.
struct EventToken {
    INT64 value;
};

// Windows.Graphics.DirectX.DirectXPixelFormat (the DXGI_FORMAT numbers).
enum PixelFormat : INT32 {
    PixelFormatR16G16B16A16Float = 10,
    PixelFormatB8G8R8A8UIntNormalized = 87,
};

// Windows.Foundation.IClosable.
struct IClosable : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
inline constexpr IID IID_IClosable = {
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice (it also offers IClosable).
struct IDirect3DDevice : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};
inline constexpr IID IID_IDirect3DDevice = {
    0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};

// The classic COM side of a Direct3D device or surface of the Windows Runtime.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** p) = 0;
};
inline constexpr IID IID_IDirect3DDxgiInterfaceAccess = {
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};

// Windows.Graphics.Capture.IGraphicsCaptureItem.
struct IGraphicsCaptureItem : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventToken token) = 0;
};
inline constexpr IID IID_IGraphicsCaptureItem = {
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};

// The desktop's way to a capture item: the activation factory of GraphicsCaptureItem offers it.
// A classic COM interface (IUnknown, not IInspectable).
struct IGraphicsCaptureItemInterop : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid, void** result) = 0;
};
inline constexpr IID IID_IGraphicsCaptureItemInterop = {
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame.
struct IDirect3D11CaptureFrame : IInspectable {
    // An IDirect3DSurface.
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
    // A TimeSpan: 100-nanosecond ticks of the performance counter's clock.
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};
inline constexpr IID IID_IDirect3D11CaptureFrame = {
    0xFA50C623, 0x38DA, 0x4B32, {0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD, 0x80, 0x0E}};

// Windows.Graphics.Capture.IGraphicsCaptureSession.
struct IGraphicsCaptureSession : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
inline constexpr IID IID_IGraphicsCaptureSession = {
    0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};

// Windows 10 2004 and later: whether the pointer is drawn into the frames.
struct IGraphicsCaptureSession2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};
inline constexpr IID IID_IGraphicsCaptureSession2 = {
    0x2C39AE40, 0x7D2E, 0x5044, {0x80, 0x4E, 0x8B, 0x67, 0x99, 0xD4, 0xCF, 0x9E}};

// Windows 11 and later: whether the system draws its yellow border around what is captured.
struct IGraphicsCaptureSession3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
inline constexpr IID IID_IGraphicsCaptureSession3 = {
    0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};

// The statics of GraphicsCaptureSession.
struct IGraphicsCaptureSessionStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};
inline constexpr IID IID_IGraphicsCaptureSessionStatics = {
    0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool.
struct IDirect3D11CaptureFramePool : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, PixelFormat pixel_format,
                                               INT32 number_of_buffers, SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                           IGraphicsCaptureSession** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};
inline constexpr IID IID_IDirect3D11CaptureFramePool = {
    0x24EB6D22, 0x1975, 0x422E, {0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D, 0xDF, 0x24}};

// The statics of Direct3D11CaptureFramePool added in Windows 10 1809: a pool whose frames can be
// taken on any thread, with no dispatcher queue.
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, PixelFormat pixel_format,
                                                         INT32 number_of_buffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** result) = 0;
};
inline constexpr IID IID_IDirect3D11CaptureFramePoolStatics2 = {
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};

// Runtime class names.
inline constexpr wchar_t kGraphicsCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr wchar_t kGraphicsCaptureSessionClass[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
inline constexpr wchar_t kCaptureFramePoolClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

}  // namespace marbloft::winrt

#pragma GCC diagnostic pop
