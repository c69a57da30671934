// The folder picker and the yes/no confirmation, answered from their response signals.
#include <cstring>
#include <string>

#include "host/host_state.hpp"
#include "host/main_thread.hpp"
#include "tavra/base/utf8.hpp"

namespace tavra::desktop {

namespace {

// Takes back ownership of the reply that pick_folder released into the signal's data, so the reply
// is destroyed when this handler returns. Only an accepted response that yields a file name
// answers a string; cancelling or closing the chooser answers null.
void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<BridgeReply> reply(static_cast<BridgeReply*>(data));
  std::string path;
  bool chosen = false;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (g_autofree gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = utf8_lossy(name);
      chosen = true;
    }
  }
  reply->string_or_null(chosen ? &path : nullptr);
  g_object_unref(dialog);  // the reference pick_folder created it with
}

// Takes back the reply's ownership the same way as on_folder_chosen. Only the Yes button answers
// true, so No, closing the dialog and any other response all answer false.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<BridgeReply> reply(static_cast<BridgeReply*>(data));
  reply->boolean(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void pick_folder(Host::Core& core, std::unique_ptr<BridgeReply> reply) {
  // With a test answer set, no dialog opens: an empty answer counts as a cancel and is answered
  // with null, and any other text is answered as the chosen path.
  if (const char* answer = test_pick_folder_answer()) {
    const std::string path = answer;
    reply->string_or_null(path.empty() ? nullptr : &path);
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose a folder", GTK_WINDOW(core.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The reply is released into the signal's data and deleted by on_folder_chosen, which also drops
  // the chooser's one reference.
  g_signal_connect(chooser, "response", G_CALLBACK(on_folder_chosen), reply.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void confirm(Host::Core& core, const std::string& message, const std::string& title,
             std::unique_ptr<BridgeReply> reply) {
  // Only the exact text "yes" answers true; "no" or any other text answers false.
  if (const char* answer = test_confirm_answer()) {
    reply->boolean(std::strcmp(answer, "yes") == 0);
    return;
  }
  // The message goes in as the argument of "%s", so a '%' in it is shown as written and not read
  // as a format.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(core.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", message.c_str());
  // An empty title leaves the dialog's default title.
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), reply.release());
  gtk_widget_show(dialog);
}

}  // namespace tavra::desktop
