/* Prints the text on the clipboard ($DISPLAY's CLIPBOARD selection), nothing when it holds none:
 * clipboard-text */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "clipboard-text: cannot open the display\n");
    return 1;
  }
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text) fputs(text, stdout);
  g_free(text);
  return 0;
}
