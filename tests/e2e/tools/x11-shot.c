/* Saves the whole X screen ($DISPLAY) as a PNG: x11-shot OUT.png */
#include <gdk/gdk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x11-shot OUT.png\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    fprintf(stderr, "x11-shot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  /* The root window spans the whole screen, so its size is the screenshot's size. */
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  GError* error = NULL;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, NULL)) {
    /* When the capture itself failed, error is still NULL. */
    fprintf(stderr, "x11-shot: %s\n", error ? error->message : "no picture");
    return 1;
  }
  return 0;
}
