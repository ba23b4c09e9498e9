// The desktop on Linux: xdg-open for addresses, the freedesktop file-manager interface over D-Bus
// to show a file selected, the default applications of the freedesktop MIME associations (Gio)
// for files and folders, and GTK message dialogs when a display is there.
#include "platform/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/files.hpp"
#include "platform/linux-x11/gtk_window_shell.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace marbloft {

namespace {

// posix_spawn takes a path: look the program up along PATH ourselves (no shell is involved).
Result<std::filesystem::path> find_program(const std::string& program) {
    if (auto found = find_on_search_path(program, program_search_path())) return *found;
    return fail("{} not found", program);
}

Result<> start_detached(const std::string& program, std::vector<std::string> args) {
    ProcessOptions o;
    o.program = MB_TRY(find_program(program));
    o.args = std::move(args);
    o.detached = true;
    MB_TRY_VOID(Process::spawn(o));
    return {};
}

// file:// address with every byte outside the unreserved set percent-encoded, so the path can
// never break out of the text it is placed in.
std::string file_uri(const std::filesystem::path& p) {
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Starts the default application for `content_type` on `target` and does not wait for it.
// `none` is the error when the desktop has no such application: a detached xdg-open would
// fail unseen there.
Result<> launch_default(const char* content_type, const std::filesystem::path& target,
                        const std::string& none) {
    GAppInfo* app = g_app_info_get_default_for_type(content_type, FALSE);
    if (!app) return fail(none);
    GFile* file = g_file_new_for_path(target.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    const bool started = g_app_info_launch(app, files, nullptr, &error);
    const std::string name =
        g_app_info_get_display_name(app) ? g_app_info_get_display_name(app) : "the application";
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(app);
    if (!started) return fail("starting {}: {}", name, take_error(error));
    return {};
}

class LinuxDesktopShell final : public DesktopShell {
  public:
    Result<> open_url(const std::string& url) override { return start_detached("xdg-open", {url}); }

    Result<> reveal_file(const std::filesystem::path& file) override {
        // ShowItems(['file:///…'], '') on the session bus; gdbus parses the list text, which
        // holds only percent-encoded characters and the quotes around it.
        if (auto gdbus = find_program("gdbus")) {
            ProcessOptions o;
            o.program = *gdbus;
            o.args = {"call",
                      "--session",
                      "--timeout",
                      "5",
                      "--dest",
                      "org.freedesktop.FileManager1",
                      "--object-path",
                      "/org/freedesktop/FileManager1",
                      "--method",
                      "org.freedesktop.FileManager1.ShowItems",
                      "['" + file_uri(file) + "']",
                      ""};
            if (auto r = run_captured(o); r && r->exit_code == 0) return {};
        }
        return open_folder(file.parent_path());
    }

    Result<> open_folder(const std::filesystem::path& folder) override {
        return launch_default("inode/directory", folder,
                              fmt::format("no file manager is installed to show {} (install one, such as "
                                          "Thunar, PCManFM or Files, or open the folder yourself)",
                                          path_text(folder)));
    }

    Result<> open_file(const std::filesystem::path& file) override {
        gboolean uncertain = FALSE;
        gchar* guessed = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
        const std::string type = guessed ? guessed : "application/octet-stream";
        g_free(guessed);
        return launch_default(
            type.c_str(), file,
            fmt::format("no application is set up to open {} files ({})", type, path_text(file.filename())));
    }

    MessageAnswer message_box(const std::string& text, MessageIcon icon, MessageButtons buttons,
                              bool owned_by_main) override {
        if (desktop_session() && gtk_init_check(nullptr, nullptr)) {
            GtkWindow* owner = owned_by_main ? main_window() : nullptr;
            GtkWidget* dialog = gtk_message_dialog_new(
                owner, GTK_DIALOG_MODAL,
                icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                buttons == MessageButtons::Ok ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), "Marbloft");
            if (buttons == MessageButtons::YesNo)
                gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
            gint response = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            while (gtk_events_pending()) gtk_main_iteration();
            if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
            return response == GTK_RESPONSE_YES ? MessageAnswer::Yes : MessageAnswer::No;
        }
        std::fprintf(stderr, "Marbloft: %s\n", text.c_str());
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
    }

  private:
    // The main window, found by its title among the program's own toplevels.
    static GtkWindow* main_window() {
        GList* all = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* it = all; it; it = it->next) {
            GtkWindow* w = GTK_WINDOW(it->data);
            const char* title = gtk_window_get_title(w);
            if (title && std::string_view(title) == "Marbloft" && gtk_widget_get_visible(GTK_WIDGET(w)))
                found = w;
        }
        g_list_free(all);
        return found;
    }
};

}  // namespace

std::unique_ptr<DesktopShell> make_linux_desktop_shell() {
    return std::make_unique<LinuxDesktopShell>();
}

}  // namespace marbloft
