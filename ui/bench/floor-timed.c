// The benchmarks' floor (a bare GTK window showing one static WebKit page), with the program's
// start-up steps written as host/common/timeline.h writes them when KESTROLIN_TIMELINE is set, so
// that timeline.py sets each of the program's steps beside the floor's own.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static void step(const char *name) {
  if (!getenv("KESTROLIN_TIMELINE")) return;
  struct timeval now;
  gettimeofday(&now, NULL);
  fprintf(stderr, "kestrolin-timeline %lld %s\n",
          (long long)now.tv_sec * 1000000 + now.tv_usec, name);
  fflush(stderr);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  static const char *names[] = {"load started", "load redirected", "load committed",
                                "load finished"};
  (void)view;
  (void)data;
  if (event >= 0 && event < 4) step(names[event]);
}

int main(int argc, char **argv) {
  step("main");
  gtk_init(&argc, &argv);
  step("gtk started");
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Kestrolin");
  gtk_window_set_default_size(GTK_WINDOW(w), 1200, 800);
  GtkWidget *v = webkit_web_view_new();
  step("web view made");
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(w), v);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), "<html><body style='background:#e6ebf7'><pre>hello</pre></body></html>", NULL);
  step("page asked for");
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(w);
  step("window shown");
  step("main loop");
  gtk_main();
  return 0;
}
