// Page side of the command channel, in the page's own script world. Runs at document start in the top
// frame of every page the main web view loads, before the bridge script and before any script of the
// page. WebKit's message handler is not reachable from here (nor from any other frame): it lives in a
// script world of the shell's own, where channel_world.js holds it. The two talk through DOM events on
// this document, carrying text only, as objects do not cross between script worlds.
(function () {
    "use strict";

    if (Object.prototype.hasOwnProperty.call(window, "__TIDELOOM_SHELL__")) {
        return;
    }

    // Filled in by the shell with a secret of this launch, shared with channel_world.js only: the
    // event names of the channel, which no other script on the page learns from this closure.
    var KEY = "__TIDELOOM_CHANNEL_EVENTS__";
    var CALL = "tideloom-call-" + KEY;
    var ANSWER = "tideloom-answer-" + KEY;
    // Longest JSON text of one call, in UTF-16 code units; the shell counts UTF-8 bytes against the
    // same figure. Real calls are a few kilobytes; bigger ones are refused before they are sent.
    var MAX_CALL = 1048576;

    // Taken now, so that a page replacing them later can neither redirect nor read the channel.
    var apply = Reflect.apply;
    var NativePromise = Promise;
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var toText = String;
    var createObject = Object.create;
    var NativeCustomEvent = CustomEvent;
    var dispatch = EventTarget.prototype.dispatchEvent;
    var listen = EventTarget.prototype.addEventListener;
    var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
    var target = document;

    var pending = createObject(null); // call id -> { resolve, reject }
    var nextId = 1;

    function errorText(error) {
        try {
            if (error !== null && error !== undefined && typeof error.message === "string") {
                return error.message;
            }
            return toText(error);
        } catch (ignored) {
            return "error";
        }
    }

    // Answers come as the JSON text [id, ok, value or error text].
    apply(listen, target, [ANSWER, function (event) {
        var answer;
        try {
            answer = parse(apply(detailOf, event, []));
        } catch (ignored) {
            return;
        }
        if (!answer || typeof answer[0] !== "number") {
            return;
        }
        var call = pending[answer[0]];
        if (!call) {
            return;
        }
        delete pending[answer[0]];
        if (answer[1] === true) {
            call.resolve(answer[2] === undefined ? null : answer[2]);
        } else {
            call.reject(typeof answer[2] === "string" ? answer[2] : "invalid answer");
        }
    }, false]);

    function send(id, text) {
        // The init dictionary has no prototype: its fields are read without touching the page's objects.
        var init = createObject(null);
        init.detail = id + ":" + text;
        init.cancelable = true;
        // The world side cancels the event to say that it took the call.
        return !apply(dispatch, target, [new NativeCustomEvent(CALL, init)]);
    }

    function invoke(command, args) {
        return new NativePromise(function (resolve, reject) {
            var text;
            try {
                text = stringify({ command: toText(command), args: args === undefined ? {} : args });
            } catch (error) {
                reject(errorText(error));
                return;
            }
            if (typeof text !== "string") {
                reject("invalid page call");
                return;
            }
            if (text.length > MAX_CALL) {
                reject("page call too large");
                return;
            }
            var id = nextId++;
            pending[id] = { resolve: resolve, reject: reject };
            var taken;
            try {
                taken = send(id, text);
            } catch (error) {
                taken = false;
            }
            if (!taken && pending[id]) {
                delete pending[id];
                reject("command channel unavailable");
            }
        });
    }

    Object.defineProperty(window, "__TIDELOOM_SHELL__", {
        value: Object.freeze({ invoke: invoke }),
        writable: false,
        configurable: false,
        enumerable: false
    });
})();
