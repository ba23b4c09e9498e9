// The clipboard on X11 through GTK: the program owns the CLIPBOARD selection and answers
// other programs' requests from its loop for as long as it runs, so a copied file can be pasted
// after the copy command has returned.
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux-x11/gtk_window_shell.hpp"

namespace marbloft {

namespace {

// Larger files are offered as a file only; an image this size is no use pasted into a chat.
constexpr std::uintmax_t kMaxImageBytes = 64u * 1024 * 1024;

// What is on offer, one text per target; freed when something else takes the clipboard.
struct Offer {
    std::vector<std::string> targets;
    std::vector<std::string> data;
};

void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer user) {
    const auto* offer = static_cast<const Offer*>(user);
    if (info >= offer->data.size()) return;
    const std::string& bytes = offer->data[info];
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void release(GtkClipboard*, gpointer user) {
    delete static_cast<Offer*>(user);
}

class GtkClipboardService final : public Clipboard {
  public:
    Result<> copy_file(const std::filesystem::path& file, const std::string& image_type) override {
        auto offer = std::make_unique<Offer>();
        GFile* g = g_file_new_for_path(file.c_str());
        gchar* uri = g_file_get_uri(g);
        g_object_unref(g);
        const std::string address = uri;
        g_free(uri);
        // Nautilus's own form (what file managers paste as a copy), then the standard list.
        offer->targets = {"x-special/gnome-copied-files", "text/uri-list"};
        offer->data = {"copy\n" + address, address + "\r\n"};
        if (!image_type.empty()) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            if (ec) return fail("reading {}: {}", file.string(), ec.message());
            if (size <= kMaxImageBytes) {
                std::ifstream in(file, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!in.good() && !in.eof()) return fail("reading {}", file.string());
                offer->targets.push_back(image_type);
                offer->data.push_back(std::move(bytes));
            }
        }
        // The selection belongs to the loop's thread; wait for it there, but not forever.
        auto task = std::make_shared<std::packaged_task<bool()>>([o = offer.release()]() mutable {
            std::vector<GtkTargetEntry> entries;
            for (std::size_t i = 0; i < o->targets.size(); ++i)
                entries.push_back({const_cast<gchar*>(o->targets[i].c_str()), 0, static_cast<guint>(i)});
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()),
                                            give, release, o))
                return true;
            delete o;
            return false;
        });
        auto done = task->get_future();
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::shared_ptr<std::packaged_task<bool()>>*>(p)->get())();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<std::packaged_task<bool()>>(task),
            [](gpointer p) { delete static_cast<std::shared_ptr<std::packaged_task<bool()>>*>(p); });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return fail("the window system did not take the clipboard");
        if (!done.get()) return fail("the window system refused the clipboard");
        return {};
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() {
    return std::make_unique<GtkClipboardService>();
}

}  // namespace marbloft
