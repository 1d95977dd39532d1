"""A bare WebKit message handler to hold the program's page calls against: a web view of its own in
this process, with a script-message handler in the page's own world that answers every message at
once with null, and nothing else. Run as a program, it times CALLS messages in runs of RUN, as
bench_page_calls.py times the program's calls, and prints the milliseconds per call of each run as
JSON.

    python3 bare_webkit.py CALLS RUN MESSAGE_BYTES
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("JavaScriptCore", "4.1")
from gi.repository import GLib, Gtk, JavaScriptCore, WebKit2  # noqa: E402

TIMES = """
    const handler = window.webkit.messageHandlers.bare;
    const message = "x".repeat(bytes);
    const times = [];
    for (let run = 0; run < calls / per_run; run++) {
        const start = performance.now();
        for (let i = 0; i < per_run; i++) await handler.postMessage(message);
        times.push((performance.now() - start) / per_run);
    }
    return JSON.stringify(times);
"""


def main():
    calls, per_run, size = (int(a) for a in sys.argv[1:4])
    manager = WebKit2.UserContentManager()

    def answer(_manager, value, reply):
        reply.return_value(JavaScriptCore.Value.new_null(value.get_context()))
        return True

    manager.connect("script-message-with-reply-received::bare", answer)
    manager.register_script_message_handler_with_reply("bare", None)
    view = WebKit2.WebView(user_content_manager=manager)
    window = Gtk.Window()
    window.add(view)
    window.show_all()
    out = {}

    def timed(_view, result):
        try:
            out["times"] = json.loads(view.call_async_javascript_function_finish(result).to_string())
        except GLib.Error as e:
            out["error"] = e.message
        Gtk.main_quit()

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            arguments = GLib.Variant("a{sv}", {"calls": GLib.Variant("i", calls), "per_run": GLib.Variant("i", per_run),
                                               "bytes": GLib.Variant("i", size)})
            view.call_async_javascript_function(TIMES, -1, arguments, None, None, None, timed)

    view.connect("load-changed", loaded)
    view.load_html("<!doctype html><title>bare</title>", "https://bare.invalid/")
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    Gtk.main()
    if "times" not in out:
        sys.exit(f"bare WebKit handler: {out.get('error', 'no answer')}")
    print(json.dumps(out["times"]))


if __name__ == "__main__":
    main()
