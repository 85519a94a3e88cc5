// The baseline of the desktop benchmarks: the least a WebKitGTK window
// program does. One 1280x768 window, one web view, a one-line page whose
// script posts one message; on that message the program creates the file
// named by its argument (the moment the page has run and reached the
// program), then idles until it is killed.
//
//   minimal_webview READY_FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_webview READY_FILE\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer /*result*/, gpointer path) {
                     if (FILE* f = std::fopen(static_cast<const char*>(path), "w")) std::fclose(f);
                   }),
                   argv[1]);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 768);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<!doctype html><p>ready</p><script>webkit.messageHandlers.ready.postMessage(1)</script>",
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
