/* A drag source for tests: a small window that, when dragged from, offers text/uri-list for the
 * paths given on the command line (in that order), or plain text with --text TEXT.
 *
 * Usage: drag_source [--at X,Y] (--text TEXT | PATH...)
 *
 * It reports on stdout, one line each: "ready XID" (its X window, mapped), "begin" (the drag
 * started), "data-get" (a target asked for the data), "failed" (the drag was not accepted),
 * "end" (the drag is over). It exits after "end", or after 120 seconds in any case. Relative paths
 * are taken from the current folder; symbolic links are kept as given. The window stands at
 * X,Y (default: the bottom-right corner of the screen), 100x100. Driven by tests/support/drop_files.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* text_data;
static gchar** uris;

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void on_begin(GtkWidget* w, GdkDragContext* ctx, gpointer data) {
  (void)w, (void)ctx, (void)data;
  say("begin");
}

static void on_data_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* sel, guint info, guint time,
                        gpointer data) {
  (void)w, (void)ctx, (void)info, (void)time, (void)data;
  if (text_data) {
    gtk_selection_data_set_text(sel, text_data, -1);
  } else {
    gtk_selection_data_set_uris(sel, uris);
  }
  say("data-get");
}

static gboolean on_failed(GtkWidget* w, GdkDragContext* ctx, GtkDragResult result, gpointer data) {
  (void)w, (void)ctx, (void)result, (void)data;
  say("failed");
  return TRUE; /* no snap-back animation */
}

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_end(GtkWidget* w, GdkDragContext* ctx, gpointer data) {
  (void)w, (void)ctx, (void)data;
  say("end");
  g_timeout_add(50, quit, NULL);
}

static void on_mapped(GtkWidget* w, GdkEvent* e, gpointer data) {
  (void)e, (void)data;
  char line[64];
  snprintf(line, sizeof line, "ready %lu", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(w)));
  say(line);
}

static int usage(void) {
  fprintf(stderr, "usage: drag_source [--at X,Y] (--text TEXT | PATH...)\n");
  return 2;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int x = -1, y = -1, first = 1;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strcmp(argv[first], "--at") == 0 && first + 1 < argc) {
      if (sscanf(argv[++first], "%d,%d", &x, &y) != 2) return usage();
    } else if (strcmp(argv[first], "--text") == 0 && first + 1 < argc) {
      text_data = argv[++first];
    } else if (strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      return usage();
    }
  }
  if (!text_data) {
    if (first >= argc) return usage();
    uris = g_new0(gchar*, (gsize)(argc - first + 1));
    gchar* cwd = g_get_current_dir();
    for (int i = first; i < argc; ++i) {
      gchar* abs = g_path_is_absolute(argv[i]) ? g_strdup(argv[i]) : g_build_filename(cwd, argv[i], NULL);
      uris[i - first] = g_filename_to_uri(abs, NULL, NULL);
      g_free(abs);
      if (!uris[i - first]) {
        fprintf(stderr, "drag_source: cannot make a file URI of %s\n", argv[i]);
        return 2;
      }
    }
    g_free(cwd);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  if (x < 0) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    x = area.x + area.width - 100;
    y = area.y + area.height - 100;
  }
  gtk_window_move(GTK_WINDOW(window), x, y);

  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  if (text_data) {
    gtk_target_list_add_text_targets(targets, 0);
  } else {
    gtk_target_list_add_uri_targets(targets, 0);
  }
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(120, quit, NULL);

  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(uris);
  return 0;
}
