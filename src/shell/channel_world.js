// Shell side of the command channel inside the page: runs at document start in the top frame only, in a
// script world of the shell's own that no page script shares. WebKit's message handler exists in this
// world alone, so neither an embedded frame nor the page can post to it directly. The page's side
// (channel.js) hands each call over as a DOM event on the document; this passes the call's text on
// unread and sends the answer back the same way.
(function () {
    "use strict";

    var webkit = window.webkit;
    var handlers = webkit && webkit.messageHandlers;
    var handler = handlers && handlers.tideloom;
    if (!handler || typeof handler.postMessage !== "function") {
        return;
    }

    // Both filled in by the shell: the channel's event names (shared with channel.js) and the secret
    // the shell expects at the start of every message, which only this world holds.
    var KEY = "__TIDELOOM_CHANNEL_EVENTS__";
    var TOKEN = "__TIDELOOM_CHANNEL_TOKEN__";
    var CALL = "tideloom-call-" + KEY;
    var ANSWER = "tideloom-answer-" + KEY;
    // Longest JSON text of one call (see channel.js); checked here too, since any script on the page
    // that learns the event names can send events here without channel.js.
    var MAX_CALL = 1048576;
    var ID = /^([1-9][0-9]{0,14}):/;
    // Calls sent and not yet answered, and their text. Beyond 256 calls or 16 MiB (the shell's own
    // limits, which it counts in UTF-8 bytes) a call is answered "busy" here, so that a flood from the
    // page never reaches the program at all.
    var MAX_WAITING = 256;
    var MAX_WAITING_TEXT = 16 * 1024 * 1024;
    var waiting = 0;
    var waitingText = 0;

    function errorText(error) {
        try {
            if (error !== null && error !== undefined && typeof error.message === "string") {
                return error.message;
            }
            return String(error);
        } catch (ignored) {
            return "error";
        }
    }

    function answer(id, ok, value) {
        var text;
        try {
            text = JSON.stringify([id, ok, value === undefined ? null : value]);
        } catch (ignored) {
            text = JSON.stringify([id, ok, null]);
        }
        document.dispatchEvent(new CustomEvent(ANSWER, { detail: text }));
    }

    document.addEventListener(CALL, function (event) {
        var detail = event.detail;
        if (typeof detail !== "string") {
            return;
        }
        var head = ID.exec(detail.slice(0, 17));
        if (!head) {
            return;
        }
        event.preventDefault();
        event.stopImmediatePropagation();
        var id = Number(head[1]);
        var text = detail.slice(head[0].length);
        if (text.length > MAX_CALL) {
            answer(id, false, "page call too large");
            return;
        }
        if (waiting >= MAX_WAITING || text.length > MAX_WAITING_TEXT - waitingText) {
            answer(id, false, "busy");
            return;
        }
        var reply;
        try {
            reply = handler.postMessage(TOKEN + text);
        } catch (error) {
            answer(id, false, errorText(error));
            return;
        }
        waiting += 1;
        waitingText += text.length;
        function done() {
            waiting -= 1;
            waitingText -= text.length;
        }
        Promise.resolve(reply).then(function (value) {
            done();
            answer(id, true, value);
        }, function (error) {
            done();
            answer(id, false, errorText(error));
        });
    }, false);
})();
