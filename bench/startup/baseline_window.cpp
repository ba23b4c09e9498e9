// The smallest program that shows the main page: one GTK window with one WebKit view, the page
// files served from a folder on a custom scheme, and a script message handler. It prints
// "first-message" when the page's first command arrives. Used as the start-up baseline.
//   baseline_window <folder with index.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// main fills this before the scheme is registered. on_request appends the request path to it as it
// is, so the path's leading slash is the separator.
std::string g_root;

const char* content_type(const std::string& path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::ifstream in(g_root + path, std::ios::binary);
    // A path containing ".." gets the same not-found error as a file that will not open.
    if (!in || path.find("..") != std::string::npos) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    // The body lives on the heap because GBytes only borrows the buffer. WebKit may read the
    // stream after this function returns, so the free function deletes the string when the last
    // reference to the bytes goes.
    auto* text = new std::string(body.str());
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     content_type(path));
    // WebKit holds its own reference to the stream, and the stream holds one to the bytes, so both
    // local references are dropped here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    static bool seen = false;
    if (seen) return;
    seen = true;
    std::puts("first-message");
    // With standard output redirected to a file, the line would otherwise sit in the buffer while
    // the window stays open, and startup_bench would not see it.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: baseline_window <folder with index.html>\n", stderr);
        return 2;
    }
    g_root = argv[1];
    gtk_init(&argc, &argv);
    // An ephemeral context keeps no website data on disk, so one run leaves no cache that would
    // speed up the next.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "app", on_request, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The signal is connected and the handler registered before the page loads, so its first
    // message has a receiver.
    g_signal_connect(content, "script-message-received::marbloft", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "marbloft");
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
