// Page side of the command channel. Runs at document start in the top frame of every page the main
// web view loads, before the bridge script and before any script of the page.
(function () {
    "use strict";

    var webkit = window.webkit;
    var handlers = webkit && webkit.messageHandlers;
    var handler = handlers && handlers.tideloom;
    if (!handler || typeof handler.postMessage !== "function") {
        return;
    }
    if (Object.prototype.hasOwnProperty.call(window, "__TIDELOOM_SHELL__")) {
        return;
    }

    // Filled in by the shell with a secret of this launch. Only this closure knows it, so messages that
    // other frames (an embedded document of another site, say) post to the handler directly are refused.
    var TOKEN = "__TIDELOOM_CHANNEL_TOKEN__";

    // Taken now, so that a page replacing them later cannot redirect the channel.
    var post = handler.postMessage;
    var apply = Reflect.apply;

    // WebKit rejects with an Error whose message is the command's text; the page wants the text itself.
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

    function invoke(command, args) {
        return new Promise(function (resolve, reject) {
            var reply;
            try {
                reply = apply(post, handler, [{ command: String(command), args: args === undefined ? {} : args, token: TOKEN }]);
            } catch (error) {
                reject(errorText(error));
                return;
            }
            Promise.resolve(reply).then(function (value) {
                resolve(value === undefined ? null : value);
            }, function (error) {
                reject(errorText(error));
            });
        });
    }

    Object.defineProperty(window, "__TIDELOOM_SHELL__", {
        value: Object.freeze({ invoke: invoke }),
        writable: false,
        configurable: false,
        enumerable: false
    });
})();
