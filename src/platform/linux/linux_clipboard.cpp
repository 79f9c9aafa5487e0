#include "platform/linux/linux_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "image/png.h"
#include "platform/linux/gtk_object.h"

namespace tavelmorn::linux_backend {
namespace {

constexpr const char* k_png_target = "image/png";

// What the clipboard holds while this process owns it; GTK frees it through `clear`. Only the PNG:
// the clipboard may stay ours all day, and a screen's pixels would keep tens of megabytes for
// the rare reader that asks for another format.
struct ClipboardImage {
    std::vector<std::uint8_t> png;
};

void get_contents(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    auto* held = static_cast<ClipboardImage*>(data);
    GdkAtom target = gtk_selection_data_get_target(selection);
    GCharOwner name(gdk_atom_name(target));
    if (name && std::string(name.get()) == k_png_target) {
        gtk_selection_data_set(selection, target, 8, held->png.data(), static_cast<gint>(held->png.size()));
        return;
    }
    // Another format: the pixels for this one answer, decoded only now, which GTK converts before it
    // returns.
    auto image = decode_png_rgba8(held->png);
    if (!image) return;
    auto pixbuf = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        image->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
        static_cast<int>(image->height), static_cast<int>(image->width * 4), nullptr, nullptr));
    if (pixbuf) gtk_selection_data_set_pixbuf(selection, pixbuf.get());
}

void clear_contents(GtkClipboard*, gpointer data) {
    delete static_cast<ClipboardImage*>(data);
}

struct TargetListDeleter {
    void operator()(GtkTargetList* list) const { gtk_target_list_unref(list); }
};
struct TargetTableDeleter {
    GtkTargetEntry* table;
    int count;
    ~TargetTableDeleter() { gtk_target_table_free(table, count); }
};

// On the main thread: hands the image to GTK, which owns it from here on.
std::expected<void, ClipboardError> offer(std::unique_ptr<ClipboardImage> held) {
    std::unique_ptr<GtkTargetList, TargetListDeleter> targets(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add(targets.get(), gdk_atom_intern_static_string(k_png_target), 0, 0);
    gtk_target_list_add_image_targets(targets.get(), 0, TRUE);
    int count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets.get(), &count);
    TargetTableDeleter table_owner{table, count};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return std::unexpected(ClipboardError{"there is no clipboard"});
    ClipboardImage* data = held.release();
    if (!gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), get_contents,
                                     clear_contents, data)) {
        delete data;
        return std::unexpected(ClipboardError{"the clipboard refused the image"});
    }
    // Lets a clipboard manager keep the image after this process has ended.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

// One hand-over to the main loop; shared, because a caller that gave up waiting leaves it behind.
struct Handover {
    std::mutex mutex;
    std::condition_variable done;
    std::unique_ptr<ClipboardImage> held;
    std::optional<std::expected<void, ClipboardError>> result;
    bool abandoned = false;
};

gboolean run_handover(gpointer data) {
    auto* handover = static_cast<std::shared_ptr<Handover>*>(data);
    Handover& h = **handover;
    std::unique_ptr<ClipboardImage> held;
    {
        std::lock_guard lock(h.mutex);
        if (h.abandoned) return G_SOURCE_REMOVE;
        held = std::move(h.held);
    }
    auto result = offer(std::move(held));
    {
        std::lock_guard lock(h.mutex);
        h.result = std::move(result);
    }
    h.done.notify_all();
    return G_SOURCE_REMOVE;
}

void free_handover(gpointer data) {
    delete static_cast<std::shared_ptr<Handover>*>(data);
}

}  // namespace

LinuxClipboard::LinuxClipboard(std::chrono::milliseconds main_loop_timeout)
    : m_main_thread(std::this_thread::get_id()), m_main_loop_timeout(main_loop_timeout) {}

std::expected<void, ClipboardError> LinuxClipboard::write_png(std::span<const std::uint8_t> png) {
    if (!png_size(png)) return std::unexpected(ClipboardError{"the image is not a PNG"});
    auto held = std::make_unique<ClipboardImage>();
    held->png.assign(png.begin(), png.end());

    if (std::this_thread::get_id() == m_main_thread || g_main_context_is_owner(g_main_context_default())) {
        return offer(std::move(held));
    }
    auto handover = std::make_shared<Handover>();
    handover->held = std::move(held);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_handover, new std::shared_ptr<Handover>(handover), free_handover);
    std::unique_lock lock(handover->mutex);
    if (!handover->done.wait_for(lock, m_main_loop_timeout, [&] { return handover->result.has_value(); })) {
        handover->abandoned = true;
        return std::unexpected(ClipboardError{"the main loop did not take the image in time"});
    }
    return std::move(*handover->result);
}

}  // namespace tavelmorn::linux_backend
