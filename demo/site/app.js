// The TideLoom web player, demo edition. It hands streams to the desktop program's native player when
// the program offers one (window.TideLoomNative) and plays them in its own <video> otherwise.
(function () {
    "use strict";

    var origin = window.location.origin;
    var ITEMS = [
        {
            key: "film-harbour-lights", kind: "movies", badge: "Film",
            title: "Harbour Lights", subtitle: "Short film · 0:10",
            url: origin + "/media/clip.mp4", poster: "/media/poster-clip.jpg",
            // What WebKit can decode by itself comes first.
            sources: [["/media/clip.webm", "video/webm"], ["/media/clip.mp4", "video/mp4"]],
            subtitles: [["/media/clip.en.vtt", "en", "English"], ["/media/clip.de.vtt", "de", "Deutsch"]]
        },
        {
            key: "live-one", kind: "live", badge: "Live",
            title: "TideLoom One", subtitle: "Live · test card",
            url: origin + "/live/one/index.m3u8", poster: "/media/poster-one.jpg",
            // Back keeps it playing small in the page's own frame.
            mini: true
        },
        {
            key: "live-two", kind: "live", badge: "Live",
            title: "TideLoom Two", subtitle: "Live · cellular automaton",
            url: origin + "/live/two/index.m3u8", poster: "/media/poster-two.jpg",
            mini: true
        },
        {
            key: "episode-lost", kind: "episode", badge: "Episode",
            title: "The Lost Episode", subtitle: "Series 1 · episode 4",
            url: origin + "/media/lost-episode.mp4", poster: "/media/poster-lost.jpg",
            sources: [["/media/lost-episode.mp4", "video/mp4"]]
        }
    ];

    // How a playback ended, as the viewer reads it.
    var REASONS = {
        ended: ["ended", "Played to the end"],
        closed: ["closed", "Closed by the viewer"],
        network: ["error", "Network: the stream could not be loaded"],
        playback: ["error", "Playback error"],
        timeout: ["error", "Timed out: no picture arrived"],
        unavailable: ["unavailable", "Native player unavailable"],
        stopped: ["closed", "Stopped"]
    };

    var $ = function (id) { return document.getElementById(id); };
    var list = $("items");
    var video = $("video");
    var frame = $("frame");
    var selected = 0;
    // What plays now: {index, how: "native" | "page" | "mini"}, or null while only the list shows.
    // "mini": a live channel goes on playing natively, small, over the frame in the list.
    var current = null;

    // Tells the site what happened, for its own statistics (and for the unattended demo run).
    function report(data) {
        try {
            fetch("/webplayer/events", { method: "POST", body: JSON.stringify(data), keepalive: true })
                .catch(function () {});
        } catch (ignored) {}
    }

    function native() {
        return window.TideLoomNative || null;
    }

    function indexOfKey(key) {
        for (var i = 0; i < ITEMS.length; i++) {
            if (ITEMS[i].key === key) {
                return i;
            }
        }
        return -1;
    }

    function box(element) {
        var r = element.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
    }

    function clock(seconds) {
        seconds = Math.max(0, Math.round(Number(seconds) || 0));
        var s = seconds % 60;
        return Math.floor(seconds / 60) + ":" + (s < 10 ? "0" : "") + s;
    }

    function showEngine(state) {
        var engine = $("engine");
        engine.dataset.state = state;
        engine.textContent = state === "native" ? "Native player ready"
            : native() ? "Native player unavailable: playing in the page"
            : "Playing in the page";
    }

    function render() {
        list.textContent = "";
        ITEMS.forEach(function (item, i) {
            var li = document.createElement("li");
            li.className = "item" + (i === selected ? " selected" : "");
            li.setAttribute("role", "option");
            li.setAttribute("aria-selected", String(i === selected));
            var img = document.createElement("img");
            img.src = item.poster;
            img.alt = "";
            var badge = document.createElement("span");
            badge.className = "badge" + (item.kind === "live" ? " live" : "");
            badge.textContent = item.badge;
            var meta = document.createElement("div");
            meta.className = "meta";
            var title = document.createElement("div");
            title.className = "title";
            title.textContent = item.title;
            var sub = document.createElement("div");
            sub.className = "sub";
            sub.textContent = item.subtitle;
            meta.append(title, sub);
            li.append(img, badge, meta);
            li.addEventListener("click", function () {
                select(i);
                play(i);
            });
            list.append(li);
        });
    }

    function select(i) {
        selected = (i + ITEMS.length) % ITEMS.length;
        Array.prototype.forEach.call(list.children, function (li, n) {
            li.classList.toggle("selected", n === selected);
            li.setAttribute("aria-selected", String(n === selected));
        });
    }

    function showLast(index, reasonName, detail) {
        var reason = REASONS[reasonName] || ["error", reasonName];
        $("last").hidden = false;
        $("last-reason").dataset.kind = reason[0];
        $("last-reason").textContent = reason[1];
        $("last-title").textContent = index >= 0 ? ITEMS[index].title : "";
        detail = detail || "";
        $("last-detail").textContent = detail.charAt(0).toUpperCase() + detail.slice(1);
    }

    // ---- native playback ----

    function request(item, extra) {
        var r = {
            url: item.url, kind: item.kind, title: item.title, subtitle: item.subtitle, key: item.key,
            poster: origin + item.poster, position: 0, zap: false, mini: !!item.mini, start_mini: false
        };
        Object.keys(extra || {}).forEach(function (k) { r[k] = extra[k]; });
        return JSON.stringify(r);
    }

    function play(index, extra) {
        var item = ITEMS[index];
        var bridge = native();
        hideSmall();
        if (bridge && bridge.play(request(item, extra))) {
            current = { index: index, how: "native" };
            report({ type: "play", item: index, mode: "native" });
            if (item.subtitles) {
                // The native player draws them, the first one on from the start; tracks that arrive
                // before the first picture wait for it.
                bridge.subtitles(JSON.stringify({
                    tracks: item.subtitles.map(function (t) { return { url: origin + t[0], language: t[1], label: t[2] }; }),
                    automatic: true
                }));
            }
            return;
        }
        playInPage(index);
    }

    // ---- the small picture: a live channel playing on over the frame in the list ----

    // Tells the program where the frame is, in CSS pixels with the page's pixel ratio, and whether it
    // can be seen at all; the program puts its picture exactly there.
    function sendFrame() {
        if (!current || current.how !== "mini" || !native()) {
            return;
        }
        var r = frame.getBoundingClientRect();
        var visible = !$("now").hidden && $("stage").hidden && r.bottom > 0 && r.right > 0
            && r.top < window.innerHeight && r.left < window.innerWidth;
        native().miniRect(JSON.stringify({ x: r.left, y: r.top, width: r.width, height: r.height,
                                           visible: visible, scale: window.devicePixelRatio || 1 }));
    }

    function showSmall(index) {
        current = { index: index, how: "mini" };
        $("frame-title").textContent = ITEMS[index].title;
        $("now-title").textContent = ITEMS[index].title;
        $("now").hidden = false;
        select(index);
        // After layout, so that the frame has its place.
        requestAnimationFrame(function () {
            sendFrame();
            report({ type: "mini", item: index, state: "small", frame: box(frame), stop: box($("now-stop")),
                     scale: window.devicePixelRatio || 1 });
        });
    }

    // The frame goes out of sight; a channel still small is hidden with it.
    function hideSmall() {
        $("now").hidden = true;
        sendFrame();
    }

    function expandSmall() {
        if (current && current.how === "mini" && native()) {
            native().miniExpand();
        }
    }

    function stopSmall() {
        if (!current || current.how !== "mini") {
            return;
        }
        var index = current.index;
        native().miniStop();
        current = null;
        hideSmall();
        showLast(index, "stopped", "Live · native player, small picture");
        report({ type: "closed", item: index, mode: "native", state: "stopped", ended: false });
    }

    frame.addEventListener("click", expandSmall);
    frame.addEventListener("keydown", function (event) {
        if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            event.stopPropagation();
            expandSmall();
        }
    });
    $("now-expand").addEventListener("click", expandSmall);
    $("now-stop").addEventListener("click", stopSmall);
    window.addEventListener("resize", sendFrame);
    window.addEventListener("scroll", sendFrame, { passive: true });

    // The wheel turned over the small picture: it scrolls the page, as it would over the frame.
    window.addEventListener("tideloom-native-wheel", function (event) {
        var dy = Number(event.detail && event.detail.dy) || 0;
        window.scrollBy(0, dy);
        requestAnimationFrame(function () {
            report({ type: "wheel", dy: dy, frame: box(frame) });
        });
    });

    window.addEventListener("tideloom-native-closed", function (event) {
        var d = event.detail || {};
        var index = indexOfKey(d.key);
        if (index < 0 && current) {
            index = current.index;
        }
        if (d.mini === true && index >= 0) {
            // Back on a live channel: it plays on, small, while the list is back.
            report({ type: "closed", item: index, mode: "native", state: "small", ended: false });
            showSmall(index);
            return;
        }
        current = null;
        hideSmall();
        var reason = d.error ? String(d.error) : d.ended ? "ended" : "closed";
        report({ type: "closed", item: index, mode: "native", state: reason, ended: !!d.ended,
                 position: Number(d.position) || 0, duration: Number(d.duration) || 0 });
        if (reason === "unavailable") {
            // The program could not take the stream: the page plays it after all.
            showEngine("page");
            showLast(index, reason, "Playing it in the page instead");
            if (index >= 0) {
                playInPage(index, reason);
            }
            return;
        }
        var item = index >= 0 ? ITEMS[index] : null;
        var where = item && item.kind === "live" ? "Live"
            : d.duration > 0 ? clock(d.position) + " of " + clock(d.duration)
            : d.position > 0 ? clock(d.position) : "";
        if (d.error && item && item.sources) {
            // The native player gave up on it: the page's own player gets a try.
            showLast(index, reason, "Native player · trying it in the page");
            playInPage(index, reason);
            return;
        }
        showLast(index, reason, (where ? where + " · " : "") + "native player");
        if (index >= 0) {
            select(index);
        }
    });

    // The small picture fills the window again (the frame, its button, or a click on the picture itself).
    window.addEventListener("tideloom-native-opened", function () {
        if (current) {
            current.how = "native";
            report({ type: "opened", item: current.index });
        }
        hideSmall();
    });

    // The viewer stepped to the next or previous channel on the native player: hand it that channel.
    window.addEventListener("tideloom-native-zap", function (event) {
        var step = event.detail && event.detail.step === -1 ? -1 : 1;
        if (!current || current.how !== "native" || ITEMS[current.index].kind !== "live") {
            return;
        }
        var next = current.index;
        do {
            next = (next + step + ITEMS.length) % ITEMS.length;
        } while (ITEMS[next].kind !== "live");
        report({ type: "zap", item: next, step: step });
        select(next);
        play(next, { zap: true });
    });

    // ---- the page's own player ----

    // nativeFailure: why the native player gave the stream back, when it tried first.
    function playInPage(index, nativeFailure) {
        var item = ITEMS[index];
        hideSmall();
        current = { index: index, how: "page", nativeFailure: nativeFailure || "" };
        $("stage-title").textContent = item.title + (item.subtitle ? " · " + item.subtitle : "");
        $("stage").hidden = false;
        var message = $("stage-message");
        video.pause();
        video.textContent = "";
        video.removeAttribute("src");
        video.muted = false;
        if (!item.sources) {
            video.load();  // forget the previous stream's time and length
            // HLS needs media-source support that this browser engine lacks here.
            video.hidden = true;
            message.hidden = false;
            message.textContent = item.title + " is live: live channels play in the native player only.";
            report({ type: "page", item: index, state: "unsupported" });
            return;
        }
        video.hidden = false;
        message.hidden = true;
        item.sources.forEach(function (s) {
            var source = document.createElement("source");
            source.src = s[0];
            source.type = s[1];
            video.append(source);
        });
        (item.subtitles || []).forEach(function (t, n) {
            var track = document.createElement("track");
            track.kind = "subtitles";
            track.src = t[0];
            track.srclang = t[1];
            track.label = t[2];
            track.default = n === 0;
            video.append(track);
        });
        video.load();
        report({ type: "play", item: index, mode: "page" });
        video.play().catch(function () {
            // A start without a click may only be silent.
            video.muted = true;
            video.play().catch(function () {});
        });
    }

    function closeStage(reason) {
        if (!current || current.how !== "page") {
            return;
        }
        var index = current.index;
        var nativeFailure = current.nativeFailure;
        var position = video.hidden ? 0 : video.currentTime || 0;
        var duration = !video.hidden && isFinite(video.duration) ? video.duration : 0;
        video.pause();
        $("stage").hidden = true;
        current = null;
        select(index);
        var where = duration > 0 ? clock(position) + " of " + clock(duration) + " · " : "";
        var played = reason === "ended" || reason === "closed";
        var detail = played ? where + "played in the page" : "The page could not play it";
        if (nativeFailure === "unavailable") {
            detail += " · native player unavailable";
        } else if (nativeFailure) {
            detail = played ? detail + " · after the native player failed"
                : "Neither the native player nor the page could play it";
        }
        showLast(index, reason, detail);
        report({ type: "closed", item: index, mode: "page", state: reason, ended: reason === "ended",
                 position: position, duration: duration });
    }

    // WebKit leaves even a default subtitle track off when its captions preference says so: the first
    // track is turned on once the stream is known.
    video.addEventListener("loadedmetadata", function () {
        if (video.textTracks.length > 0) {
            video.textTracks[0].mode = "showing";
        }
    });
    video.addEventListener("playing", function () {
        if (current && current.how === "page") {
            report({ type: "page", item: current.index, state: "playing" });
        }
    });
    video.addEventListener("ended", function () { closeStage("ended"); });
    // The last <source> failing means nothing in the list could be played.
    video.addEventListener("error", onVideoError, true);
    function onVideoError(event) {
        if (!current || current.how !== "page") {
            return;
        }
        var sources = video.querySelectorAll("source");
        if (event.target === video || event.target === sources[sources.length - 1]) {
            video.hidden = true;
            $("stage-message").hidden = false;
            $("stage-message").textContent = "This stream could not be loaded.";
            report({ type: "page", item: current.index, state: "error" });
            var index = current.index;
            setTimeout(function () {
                if (current && current.how === "page" && current.index === index) {
                    closeStage("network");
                }
            }, 2500);
        }
    }

    // ---- keys: the bridge takes them first while the native player covers the page ----

    window.addEventListener("keydown", function (event) {
        if (event.ctrlKey || event.altKey || event.metaKey) {
            return;
        }
        var key = event.key;
        if (current && current.how === "page") {
            if (key === "Escape" || key === "Backspace") {
                event.preventDefault();
                closeStage("closed");
            }
            return;
        }
        if (key === "ArrowDown" || key === "ArrowRight") {
            select(selected + 1);
        } else if (key === "ArrowUp" || key === "ArrowLeft") {
            select(selected - 1);
        } else if (key === "Enter" || key === " ") {
            play(selected);
        } else {
            return;
        }
        event.preventDefault();
    });

    render();
    showEngine(native() ? "native" : "page");
    if (native()) {
        native().uiLanguage("en");
    }
    // Where the cards are, so that the unattended demo can click them; sent once the posters can be
    // painted (loaded is not yet decoded).
    window.addEventListener("load", function () {
        var posters = Array.prototype.map.call(list.querySelectorAll("img"), function (img) {
            return img.decode().catch(function () {});
        });
        Promise.all(posters).then(function () {
            report({ type: "ready", items: Array.prototype.map.call(list.children, box),
                     scale: window.devicePixelRatio || 1, mode: native() ? "native" : "page" });
        });
    });
})();
