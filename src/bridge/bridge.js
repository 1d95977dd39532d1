// Bridge between the player page and the native player. Injected at document start into the top frame
// of every page of the main web view; it acts only on the player origin.
(function () {
    "use strict";

    // Filled in with the player origin before injection.
    var ORIGIN = "__TIDELOOM_ORIGIN__";

    if (window.location.origin !== ORIGIN) {
        return;
    }
    if (window.TideLoomNative) {
        return;
    }
    var shell = window.__TIDELOOM_SHELL__;
    if (!shell || typeof shell.invoke !== "function") {
        return;
    }
    var shellInvoke = shell.invoke;

    // Page key names the native player understands while it covers the window, with mpv's names.
    var KEYS = {
        "Escape": "ESC",
        "Backspace": "BS",
        "BrowserBack": "ESC",
        "GoBack": "ESC",
        "ArrowUp": "UP",
        "ArrowDown": "DOWN",
        "ArrowLeft": "LEFT",
        "ArrowRight": "RIGHT",
        " ": "SPACE",
        "Spacebar": "SPACE",
        "Enter": "ENTER",
        "PageUp": "PGUP",
        "PageDown": "PGDWN",
        "ChannelUp": "PGUP",
        "Home": "HOME",
        "End": "END",
        "MediaPlayPause": "PLAYPAUSE",
        "MediaPlay": "PLAY",
        "MediaPause": "PAUSE",
        "MediaStop": "STOP",
        "MediaTrackNext": "NEXT",
        "MediaTrackPrevious": "PREV",
        "MediaFastForward": "FORWARD",
        "MediaRewind": "REWIND",
        "AudioVolumeUp": "VOLUME_UP",
        "AudioVolumeDown": "VOLUME_DOWN",
        "AudioVolumeMute": "MUTE",
        "ChannelDown": "PGDWN"
    };
    var hasOwn = Object.prototype.hasOwnProperty;

    // Once false, the page plays its streams itself until it is loaded again.
    var available = true;
    // True while the native player covers the window and takes the keyboard.
    var open = false;

    function ignore() {}

    function text(value) {
        try {
            return String(value);
        } catch (ignored) {
            return "";
        }
    }

    // Every call gives a promise, whatever the channel does.
    function invoke(command, args) {
        try {
            return Promise.resolve(shellInvoke(command, args === undefined ? {} : args));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    // Commands whose failure the page need not hear about.
    function send(command, args) {
        invoke(command, args).then(ignore, ignore);
    }

    function parse(json) {
        var value;
        try {
            value = JSON.parse(String(json));
        } catch (ignored) {
            return undefined;
        }
        return value !== null && typeof value === "object" ? value : undefined;
    }

    function playableUrl(url) {
        return typeof url === "string" && /^https?:\/\/[^\s\/]/i.test(url);
    }

    // The page falls back to its own player exactly as when native playback ends.
    function closed(detail) {
        open = false;
        window.dispatchEvent(new CustomEvent("tideloom-native-closed", { detail: detail }));
    }

    function play(json) {
        if (!available) {
            return false;
        }
        var request = parse(json);
        if (!request || !playableUrl(request.url)) {
            return false;
        }
        // A channel that starts small leaves the keyboard to the page until it fills the window.
        open = !(request.kind === "live" && request.mini === true && request.start_mini === true);
        var key = request.key ? text(request.key) : "";
        invoke("native_play", { request: request }).then(ignore, function (error) {
            if (text(error).indexOf("unavailable") !== -1) {
                available = false;
            }
            closed({ key: key, position: 0, duration: 0, ended: false, error: "unavailable" });
        });
        return true;
    }

    function uiLanguage(code) {
        send("ui_language", { code: code ? text(code) : "" });
    }

    // Belongs to a television home screen elsewhere; nothing to do here.
    function tvFavorites() {}

    function subtitles(json) {
        var request = parse(json);
        if (request && Array.isArray(request.tracks)) {
            send("native_subtitles", { request: request });
        }
    }

    function miniRect(json) {
        var rect = parse(json);
        if (rect) {
            send("native_mini_rect", { rect: rect });
        }
    }

    function miniExpand() {
        open = true;
        invoke("native_mini_expand", {}).then(ignore, function () {
            closed({ key: "", position: 0, duration: 0, ended: false, error: "unavailable", mini: false });
        });
        return true;
    }

    function miniStop() {
        send("native_mini_stop", {});
    }

    window.TideLoomNative = Object.freeze({
        play: play,
        uiLanguage: uiLanguage,
        tvFavorites: tvFavorites,
        subtitles: subtitles,
        miniRect: miniRect,
        miniExpand: miniExpand,
        miniStop: miniStop
    });

    function nativeKey(event) {
        if (event.ctrlKey || event.altKey || event.metaKey) {
            return "";
        }
        var key = event.key;
        if (typeof key !== "string") {
            return "";
        }
        if (hasOwn.call(KEYS, key)) {
            return KEYS[key];
        }
        return /^[A-Za-z0-9]$/.test(key) ? key : "";
    }

    // Capture phase on window: this runs before any handler of the page.
    function onKeyDown(event) {
        if (event.key === "F11") {
            // The page still sees F11; only the browser's own handling is suppressed.
            event.preventDefault();
            send("toggle_fullscreen", {});
            return;
        }
        if (!open) {
            return;
        }
        var key = nativeKey(event);
        if (!key) {
            return;
        }
        event.preventDefault();
        event.stopImmediatePropagation();
        send("native_key", { key: key });
    }

    window.addEventListener("tideloom-native-closed", function () {
        open = false;
    }, true);
    window.addEventListener("tideloom-native-opened", function () {
        open = true;
    }, true);
    window.addEventListener("keydown", onKeyDown, true);
    // The page's own fullscreen (its video player's button) should fill the screen, not just the window.
    document.addEventListener("fullscreenchange", function () {
        send("element_fullscreen", { on: !!document.fullscreenElement });
    }, false);

    function pageReady() {
        send("page_ready", {});
    }
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", pageReady, { once: true });
    } else {
        pageReady();
    }
})();
