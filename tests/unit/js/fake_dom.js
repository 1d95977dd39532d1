// A small stand-in for the parts of a browser window that the injected scripts touch: the window as
// the global object, a document with a body, DOM events that travel capture -> target -> bubble,
// the WebKit message handler the command channel posts to, and recorders the tests read back. The page's
// script world and the shell's share this one realm here; the real separation is tested end to end.
"use strict";

globalThis.window = globalThis;

const fake = {
    console: [],  // names of console methods called
    posts: [],    // messages posted to the native side, with the functions that settle them
    promises: [], // every promise made through the global Promise
    pageKeys: [], // keys that reached the page's own keydown handler
    closed: [],   // details of "tideloom-native-closed" as the page saw them
};
globalThis.fake = fake;

// Any console call at all is recorded.
globalThis.console = new Proxy({}, {
    get(target, name) {
        return function () { fake.console.push(String(name)); };
    },
});

// WebKit reports a rejected promise that nobody handles in the console: track handling here.
const NativePromise = Promise;
let internal = false;
class TrackedPromise extends NativePromise {
    constructor(executor) {
        super(executor);
        if (internal) {
            return;
        }
        this.handled = false;
        this.rejected = false;
        fake.promises.push(this);
        internal = true;
        try {
            NativePromise.prototype.then.call(this, undefined, () => { this.rejected = true; });
        } finally {
            internal = false;
        }
    }
    then(onFulfilled, onRejected) {
        if (typeof onRejected === "function") {
            this.handled = true;
        }
        return super.then(onFulfilled, onRejected);
    }
}
globalThis.Promise = TrackedPromise;
fake.unhandled = () => fake.promises.filter((p) => p.rejected && !p.handled).length;

class Event {
    constructor(type, init = {}) {
        this.type = String(type);
        this.bubbles = !!init.bubbles;
        this.cancelable = !!init.cancelable;
        this.defaultPrevented = false;
        this.target = null;
        this.currentTarget = null;
        this.stopped = false;
        this.stoppedNow = false;
    }
    preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
    stopPropagation() { this.stopped = true; }
    stopImmediatePropagation() { this.stopped = true; this.stoppedNow = true; }
}
class CustomEvent extends Event {
    #detail;
    constructor(type, init = {}) {
        super(type, init);
        this.#detail = init.detail === undefined ? null : init.detail;
    }
    get detail() { return this.#detail; }
}
class KeyboardEvent extends Event {
    constructor(type, init = {}) {
        super(type, init);
        this.key = init.key === undefined ? "" : String(init.key);
        this.ctrlKey = !!init.ctrlKey;
        this.altKey = !!init.altKey;
        this.shiftKey = !!init.shiftKey;
        this.metaKey = !!init.metaKey;
    }
}
globalThis.Event = Event;
globalThis.CustomEvent = CustomEvent;
globalThis.KeyboardEvent = KeyboardEvent;

// Listeners live beside each node; the methods are shared, as on EventTarget.prototype in a browser.
class EventTarget {
    addEventListener(type, callback, options) {
        if (typeof callback !== "function") return;
        const listeners = this.listeners;
        const capture = typeof options === "boolean" ? options : !!(options && options.capture);
        const once = typeof options === "object" && options !== null && !!options.once;
        if (listeners.some((l) => l.type === type && l.callback === callback && l.capture === capture)) return;
        listeners.push({ type: String(type), callback, capture, once });
    }
    removeEventListener(type, callback, options) {
        const listeners = this.listeners;
        const capture = typeof options === "boolean" ? options : !!(options && options.capture);
        const at = listeners.findIndex((l) => l.type === type && l.callback === callback && l.capture === capture);
        if (at >= 0) listeners.splice(at, 1);
    }
    dispatchEvent(event) { return dispatch(this, event); }
}
globalThis.EventTarget = EventTarget;

function makeTarget(node, parent) {
    Object.defineProperty(node, "listeners", { value: [] });
    Object.defineProperty(node, "parent", { value: parent });
    for (const name of ["addEventListener", "removeEventListener", "dispatchEvent"]) {
        node[name] = EventTarget.prototype[name];
    }
}

function invokeListeners(node, event, capture) {
    for (const l of node.listeners.slice()) {
        if (event.stoppedNow) return;
        if (l.type !== event.type || l.capture !== capture || !node.listeners.includes(l)) continue;
        if (l.once) node.listeners.splice(node.listeners.indexOf(l), 1);
        event.currentTarget = node;
        l.callback.call(node, event);
    }
}

function dispatch(target, event) {
    const path = [];
    for (let node = target; node; node = node.parent) path.unshift(node);
    event.target = target;
    for (const node of path) {
        if (event.stopped) break;
        invokeListeners(node, event, true);
    }
    if (!event.stopped) invokeListeners(target, event, false);
    if (event.bubbles) {
        for (let i = path.length - 2; i >= 0 && !event.stopped; --i) invokeListeners(path[i], event, false);
    }
    event.currentTarget = null;
    return !event.defaultPrevented;
}

makeTarget(globalThis, null);
globalThis.location = { origin: "https://player.tideloom.tv" };
globalThis.document = { readyState: "complete", fullscreenElement: null };
makeTarget(document, globalThis);
document.body = {};
makeTarget(document.body, document);

// The page's own handlers, registered the ordinary way.
document.addEventListener("keydown", (event) => { fake.pageKeys.push(event.key); });
window.addEventListener("tideloom-native-closed", (event) => { fake.closed.push(event.detail); });

// The native side of the channel: each post waits until the test settles it. The shell's side sends
// one string, the launch's secret (tokenLength characters) followed by the call's JSON text.
fake.tokenLength = 32;
const parseJson = JSON.parse;
const NativeSidePromise = Promise;
const handler = {
    postMessage(message) {
        if (this !== handler) throw new TypeError("Illegal invocation");
        const text = String(message);
        return new NativeSidePromise((resolve, reject) => {
            fake.posts.push({ raw: text, token: text.slice(0, fake.tokenLength),
                              message: parseJson(text.slice(fake.tokenLength)), resolve, reject });
        });
    },
};
globalThis.webkit = { messageHandlers: { tideloom: handler } };

fake.sent = () => fake.posts.map((p) => ({ command: p.message.command, args: p.message.args }));
fake.tokens = () => fake.posts.map((p) => p.token);
fake.commands = () => fake.posts.map((p) => p.message.command);
fake.reply = (index, value) => fake.posts[index].resolve(value);
// WebKit rejects with an Error carrying the command's text.
fake.fail = (index, text) => fake.posts[index].reject(new Error(text));

// The shell's script world has built-ins of its own that the page cannot touch. Here the two worlds
// share one realm, so the world's script runs inside a scope that holds the originals, taken now.
const worldDocument = {};
for (const name of ["addEventListener", "removeEventListener", "dispatchEvent"]) {
    const method = EventTarget.prototype[name];
    worldDocument[name] = (...args) => method.apply(document, args);
}
fake.worldScope = Object.freeze({
    JSON: Object.freeze({ stringify: JSON.stringify, parse: JSON.parse }),
    Promise, CustomEvent, String, Number,
    document: Object.freeze(worldDocument),
    get window() { return globalThis; },
});

// A key press on the focused element: reports whether the default was prevented and whether the
// page's handler saw the key.
fake.press = (init) => {
    const seen = fake.pageKeys.length;
    const event = new KeyboardEvent("keydown", Object.assign({ bubbles: true, cancelable: true }, init));
    document.body.dispatchEvent(event);
    return { prevented: event.defaultPrevented, page: fake.pageKeys.length > seen };
};
