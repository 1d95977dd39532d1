#include "shell/gtk/gtk_shell.h"
#include "shell/glib_ptr.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace tideloom {

namespace {

constexpr int accept_response = 1;
constexpr int decline_response = 2;

GtkWidget* make_dialog(MessageDialog const& spec)
{
    // No parent and not modal: a modal window in GTK 3 takes the input of every other window of the
    // program, and the main window must stay usable (and playback go on) while the question is open.
    auto* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.decline_label.c_str(), decline_response);
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.accept_label.c_str(), accept_response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), accept_response);
    return dialog;
}

}

Result<bool> GtkShell::ask(MessageDialog spec)
{
    if (on_ui_thread()) {
        // gtk_dialog_run would make the dialog modal; a nested loop waits without that.
        GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
        struct Wait {
            GMainLoop* loop;
            int response;
        } wait { loop.get(), GTK_RESPONSE_NONE };
        auto* dialog = make_dialog(spec);
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
            auto* self = static_cast<Wait*>(data);
            self->response = response;
            g_main_loop_quit(self->loop);
        }), &wait);
        gtk_widget_show_all(dialog);
        g_main_loop_run(loop.get());
        gtk_widget_destroy(dialog);
        return wait.response == accept_response;
    }

    // The dialog lives on the UI thread; this thread sleeps until it is answered. If the UI thread
    // drops the work without running it (the program is ending), the promise breaks and we fail.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    post_to_ui([answer, spec = std::move(spec)] {
        auto* dialog = make_dialog(spec);
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            (*static_cast<std::shared_ptr<std::promise<bool>>*>(data))->set_value(response == accept_response);
            gtk_widget_destroy(GTK_WIDGET(self));
        }), new std::shared_ptr<std::promise<bool>>(answer) /* keeps the promise alive */,
            +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<bool>>*>(data); }, G_CONNECT_DEFAULT);
        gtk_widget_show_all(dialog);
    });
    try {
        return future.get();
    } catch (std::future_error const&) {
        return fail("the dialog gave no answer");
    }
}

}
