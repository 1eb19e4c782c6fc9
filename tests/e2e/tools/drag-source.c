/* A small window at X,Y that drags the given files (text/uri-list), for drop tests:
 * drag-source X Y FILE... */
#include <gtk/gtk.h>

/* Filled in main and read by the drag callback. */
static char** uris;

/* Answers every drag request with the URI list, whatever target was asked for. */
static void on_drag_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info,
                             guint time, gpointer user) {
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    g_printerr("usage: drag-source X Y FILE...\n");
    return 2;
  }
  /* argc-2 slots hold the argc-3 files plus a zeroed NULL end. With X Y F1 F2, argc is 5, giving
     three slots: two URIs and NULL. */
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; i++) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  /* The event box gives the drag source its own window to receive button presses. */
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  /* Closing the window ends the main loop and the program. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
