// The part of the WebView2 COM interface this program uses, declared from the WebView2 reference
// (learn.microsoft.com/microsoft-edge/webview2/reference/win32). The method order of every
// interface is its vtable: it follows the reference IDL exactly, with placeholders for the
// methods that are not called here. Inherited interfaces (ICoreWebView2Controller2) repeat no
// method of their base.
#pragma once

#include "platform/win32/win32.hpp"
// after windows.h
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

// COM interfaces have no destructors in their vtables: objects go with their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace marbloft::wv2 {

// Declares, in memory layout and call shape, what is needed to drive WebView2 through raw COM
// pointers. Control runs down a chain: the environment-creation function typed at the end delivers
// an environment to a completion handler, the environment makes a controller for a window, and the
// controller hands out the view. Handler interfaces run the other way: the program implements them
// and the runtime calls their Invoke, as the answer to an asynchronous request or for events
// registered with an add_ method and an EventToken. GUID constants are given for the interfaces
// whose identity the program has to compare or ask for.
struct EventToken {
    std::int64_t value = 0;
};

// Passed by value across the COM boundary, so the four bytes have to stay in this order, alpha
// first. Opaque 0xff8000 is {255, 0xff, 0x80, 0x00}; {0, 0, 0, 0} is fully clear.
struct Color {
    BYTE a, r, g, b;
};

// The fixed int type lets a variable hold values that have no name here, so a context read back
// with get_ResourceContext may be something other than All.
enum class ResourceContext : int { All = 0 };
// Programmatic gives the page the focus without a direction; Next and Previous stand for entering
// it by tabbing forwards or backwards.
enum class MoveFocusReason : int { Programmatic = 0, Next = 1, Previous = 2 };

// Declared ahead because handlers and the objects they deliver refer to each other: an Invoke
// takes pointers to interfaces that are defined further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// A method that is declared only to keep the slots of the next ones in place.
#define MARBLOFT_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr GUID IID_EnvironmentCompleted{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// The creation call that takes this handler returns before the environment exists. The outcome
// arrives later through Invoke on the same thread, which therefore has to keep dispatching
// messages while it waits.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The pointer is of use only when result is a success code. It is lent for the length of the
    // call: a handler that keeps it needs a reference of its own.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr GUID IID_ControllerCompleted{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
    // The first slot after the three of IUnknown, so index 3 counting from 0;
    // get_BrowserVersionString is index 5. A success code means that the work has started, not
    // that a controller exists.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // content may be null for an answer without a body. headers is one string whose lines are
    // parted by CR LF. The response comes back with a reference that the caller has to release.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
    // Text handed out through an LPWSTR* in these interfaces comes from the COM task allocator,
    // and the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    // A slot has no parameters, so calling it would pass the wrong arguments. To use such a
    // method, give it its full signature in the same position.
    MARBLOFT_WV2_SLOT(add_NewBrowserVersionAvailable);
    MARBLOFT_WV2_SLOT(remove_NewBrowserVersionAvailable);
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Bounds are in client coordinates of the parent window. The view does not follow its parent's
    // size by itself: the host sets them again when the client area changes.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    MARBLOFT_WV2_SLOT(add_ZoomFactorChanged);
    MARBLOFT_WV2_SLOT(remove_ZoomFactorChanged);
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    MARBLOFT_WV2_SLOT(add_MoveFocusRequested);
    MARBLOFT_WV2_SLOT(remove_MoveFocusRequested);
    MARBLOFT_WV2_SLOT(add_GotFocus);
    MARBLOFT_WV2_SLOT(remove_GotFocus);
    MARBLOFT_WV2_SLOT(add_LostFocus);
    MARBLOFT_WV2_SLOT(remove_LostFocus);
    MARBLOFT_WV2_SLOT(add_AcceleratorKeyPressed);
    MARBLOFT_WV2_SLOT(remove_AcceleratorKeyPressed);
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    // The controller is not told when its parent moves on the screen, so the host calls this from
    // WM_MOVE; what the view places in screen coordinates depends on it.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the view down. The view is of no use afterwards, so this comes just before the
    // references are dropped.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
inline constexpr GUID IID_ICoreWebView2Controller2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// Reached through QueryInterface on a controller. A runtime older than this interface refuses it,
// so callers need a way to go on without it. The base has 23 methods after the 3 of IUnknown,
// which puts the two below at indexes 26 and 27.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* colour) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) = 0;
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
    // Settings come as get_ and put_ pairs in that order. Leaving out a pair that nobody calls
    // would shift the ones after it, so unused pairs stay declared.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// {c10e7f7b-b585-46f0-a623-8befbf3e4ee0}
struct ICoreWebView2Deferral : IUnknown {
    // Ends an event that GetDeferral held open; until then the request behind it stays unanswered.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
    // The full address, with its query and percent escapes still in it.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    MARBLOFT_WV2_SLOT(put_Method);
    MARBLOFT_WV2_SLOT(get_Content);
    MARBLOFT_WV2_SLOT(put_Content);
    MARBLOFT_WV2_SLOT(get_Headers);
};

// {aafcc94f-fa27-48fd-97df-830ef75aaec9}
struct ICoreWebView2WebResourceResponse : IUnknown {
    // CreateWebResourceResponse fills content, headers and reason in one call, so these accessors
    // are here for their positions alone.
    MARBLOFT_WV2_SLOT(get_Content);
    MARBLOFT_WV2_SLOT(put_Content);
    MARBLOFT_WV2_SLOT(get_Headers);
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
    MARBLOFT_WV2_SLOT(get_ReasonPhrase);
    MARBLOFT_WV2_SLOT(put_ReasonPhrase);
};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    // Setting a response answers the request in place of the network. Leaving it unset lets the
    // request take its usual way.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // Needed when the response is to be set after Invoke has returned; an answer given inside
    // Invoke needs no deferral.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(ResourceContext* context) = 0;
};

// {ab00b74c-15f1-4646-80e8-e76341d25d71}
inline constexpr GUID IID_WebResourceRequestedHandler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
// Called for requests that match a filter added with AddWebResourceRequestedFilter. Registering
// the handler without a filter brings no calls.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The address of the document that posted the message, so a host can tell whose message it is
    // before acting on it.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // Works for a message of any JSON type. A posted string keeps its quotes: abc arrives as five
    // characters, "abc".
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    // Fails when the posted value was not a string, so the result has to be checked before the
    // text is used.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
inline constexpr GUID IID_WebMessageReceivedHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
    MARBLOFT_WV2_SLOT(get_RequestHeaders);
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    // The decision has to be made inside Invoke, since these arguments offer no deferral.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
inline constexpr GUID IID_NavigationStartingHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// Serves top-level and frame navigations alike: add_NavigationStarting and
// add_FrameNavigationStarting both take this type.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // Here the setter comes before the getter, as with put_Handled below and unlike get_Cancel and
    // put_Cancel above. Sorting them alike would make each call land on the other method.
    MARBLOFT_WV2_SLOT(put_NewWindow);
    MARBLOFT_WV2_SLOT(get_NewWindow);
    // TRUE without a window supplied through put_NewWindow means that nothing opens.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    MARBLOFT_WV2_SLOT(get_IsUserInitiated);
    MARBLOFT_WV2_SLOT(GetDeferral);
    MARBLOFT_WV2_SLOT(get_WindowFeatures);
};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr GUID IID_NewWindowRequestedHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // The view takes its own reference to the handler, so the caller can release its own once this
    // returns. The token is what the matching remove_ method needs.
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) = 0;
    MARBLOFT_WV2_SLOT(add_ContentLoading);
    MARBLOFT_WV2_SLOT(remove_ContentLoading);
    MARBLOFT_WV2_SLOT(add_SourceChanged);
    MARBLOFT_WV2_SLOT(remove_SourceChanged);
    MARBLOFT_WV2_SLOT(add_HistoryChanged);
    MARBLOFT_WV2_SLOT(remove_HistoryChanged);
    MARBLOFT_WV2_SLOT(add_NavigationCompleted);
    MARBLOFT_WV2_SLOT(remove_NavigationCompleted);
    virtual HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken token) = 0;
    MARBLOFT_WV2_SLOT(add_FrameNavigationCompleted);
    MARBLOFT_WV2_SLOT(remove_FrameNavigationCompleted);
    MARBLOFT_WV2_SLOT(add_ScriptDialogOpening);
    MARBLOFT_WV2_SLOT(remove_ScriptDialogOpening);
    MARBLOFT_WV2_SLOT(add_PermissionRequested);
    MARBLOFT_WV2_SLOT(remove_PermissionRequested);
    MARBLOFT_WV2_SLOT(add_ProcessFailed);
    MARBLOFT_WV2_SLOT(remove_ProcessFailed);
    // The handler may be null.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          IUnknown* handler) = 0;
    MARBLOFT_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    // The handler may be null.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;
    MARBLOFT_WV2_SLOT(CapturePreview);
    MARBLOFT_WV2_SLOT(Reload);
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) = 0;
    // Eight slots stand between the message pair and the new-window pair. With one missing, a call
    // to add_NewWindowRequested would land on Stop.
    MARBLOFT_WV2_SLOT(CallDevToolsProtocolMethod);
    MARBLOFT_WV2_SLOT(get_BrowserProcessId);
    MARBLOFT_WV2_SLOT(get_CanGoBack);
    MARBLOFT_WV2_SLOT(get_CanGoForward);
    MARBLOFT_WV2_SLOT(GoBack);
    MARBLOFT_WV2_SLOT(GoForward);
    MARBLOFT_WV2_SLOT(GetDevToolsProtocolEventReceiver);
    MARBLOFT_WV2_SLOT(Stop);
    virtual HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) = 0;
    MARBLOFT_WV2_SLOT(add_DocumentTitleChanged);
    MARBLOFT_WV2_SLOT(remove_DocumentTitleChanged);
    MARBLOFT_WV2_SLOT(get_DocumentTitle);
    MARBLOFT_WV2_SLOT(AddHostObjectToScript);
    MARBLOFT_WV2_SLOT(RemoveHostObjectFromScript);
    MARBLOFT_WV2_SLOT(OpenDevToolsWindow);
    MARBLOFT_WV2_SLOT(add_ContainsFullScreenElementChanged);
    MARBLOFT_WV2_SLOT(remove_ContainsFullScreenElementChanged);
    MARBLOFT_WV2_SLOT(get_ContainsFullScreenElement);
    virtual HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken token) = 0;
    // The address may hold wildcards, with * for any run of characters. Filters add up: a request
    // needs to match just one of them.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, ResourceContext context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                                       ResourceContext context) = 0;
    // Nothing follows these two, yet an interface derived from this one would start right after
    // them and depends on their being counted.
    MARBLOFT_WV2_SLOT(add_WindowCloseRequested);
    MARBLOFT_WV2_SLOT(remove_WindowCloseRequested);
};

#undef MARBLOFT_WV2_SLOT

// The environment-creation export of the runtime's EmbeddedBrowserWebView.dll, which the vendor's
// loader calls once it has found the runtime. It is not part of the published reference; its
// shape is the one commonly described for it: whether to reuse a running browser process of the
// same data folder, the kind of runtime (0 installed, 1 a fixed folder), the user data folder,
// the environment options (may be null) and the completion handler.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool reuse_running_browser, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// GetProcAddress takes a narrow name. The address found is cast to CreateEnvironmentInternal
// without any check of its shape, so the name and the type have to change together.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace marbloft::wv2

#pragma GCC diagnostic pop
