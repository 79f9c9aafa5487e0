// A small GTK window for the accessibility tests, with no window manager around it, so its frame is
// exactly where it is asked to be. Layout (window coordinates; the window sits at --x, --y):
//   tool bar across the top, with an entry holding the address (--url)
//   label "Straße zum Beweis 12" at (20, 80)
//   a password entry holding "hunter2-secret" at (20, 130), 260 wide
//   label "Caption inside the area" at (20, 200)
//   label "Far away footer text" at (600, 420)
// --second TITLE adds a second window of the same process at (1000, 600), 300 x 200, with one label.
// Prints "ready" on stdout once the windows are on screen.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string title = "Tavelmorn accessibility test";
    std::string url = "https://evidence.example/case/4711?tab=files";
    std::string second;
    int x = 100;
    int y = 100;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--title") o.title = value;
        if (key == "--url") o.url = value;
        if (key == "--second") o.second = value;
        if (key == "--x") o.x = std::atoi(value);
        if (key == "--y") o.y = std::atoi(value);
    }
    return o;
}

int g_unmapped_windows = 0;

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    if (--g_unmapped_windows == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const Options o = parse(argc, argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
    gtk_window_move(GTK_WINDOW(window), o.x, o.y);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* toolbar = gtk_toolbar_new();
    GtkToolItem* item = gtk_tool_item_new();
    gtk_tool_item_set_expand(item, TRUE);
    GtkWidget* address = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(address), o.url.c_str());
    gtk_container_add(GTK_CONTAINER(item), address);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
    gtk_widget_set_size_request(toolbar, -1, 50);
    gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_box_pack_start(GTK_BOX(box), fixed, TRUE, TRUE, 0);
    // Positions inside the fixed area, which starts 50 px below the window's top.
    gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("Straße zum Beweis 12"), 20, 30);
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2-secret");
    gtk_widget_set_size_request(password, 260, -1);
    gtk_fixed_put(GTK_FIXED(fixed), password, 20, 80);
    gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("Caption   inside\tthe area"), 20, 150);
    gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("Far away footer text"), 600, 370);

    g_unmapped_windows = 1;
    if (!o.second.empty()) {
        GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(second), o.second.c_str());
        gtk_window_set_default_size(GTK_WINDOW(second), 300, 200);
        gtk_window_move(GTK_WINDOW(second), 1000, 600);
        gtk_container_add(GTK_CONTAINER(second), gtk_label_new("Second window label"));
        g_signal_connect(second, "map-event", G_CALLBACK(on_mapped), nullptr);
        ++g_unmapped_windows;
        gtk_widget_show_all(second);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
