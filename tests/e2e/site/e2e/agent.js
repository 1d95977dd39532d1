// Test agent: reports this document's load to the test site, then runs the scripts the test sends
// for its case and reports their results. The case comes from this script's own URL or the page's.
(function () {
    'use strict';
    const own = new URL(document.currentScript.src);
    const CASE = own.searchParams.get('case') || new URLSearchParams(location.search).get('case') || 'default';
    const BASE = own.origin;
    const LOAD = Math.random().toString(36).slice(2);
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

    function post(path, body) {
        return fetch(BASE + path + '?case=' + encodeURIComponent(CASE), {
            method: 'POST', body: JSON.stringify(body), keepalive: true,
        }).catch(function () {});
    }

    function report(kind, data) {
        return post('/e2e/report', { kind: kind, data: data === undefined ? null : data, href: location.href, load: LOAD });
    }

    // Calls the shell's command channel directly and reports how the promise settled.
    async function invoke(command, args) {
        try {
            const value = await window.__TIDELOOM_SHELL__.invoke(command, args);
            return { ok: true, value: value === undefined ? null : value };
        } catch (e) {
            return { ok: false, errorType: typeof e, error: String(e) };
        }
    }

    function rects() {
        const out = {};
        for (const el of document.querySelectorAll('[id]')) {
            const r = el.getBoundingClientRect();
            out[el.id] = { x: r.left, y: r.top, w: r.width, h: r.height };
        }
        return out;
    }

    function bridge() {
        const n = window.TideLoomNative;
        return {
            native: typeof n,
            functions: n ? Object.keys(n).sort() : [],
            frozen: n ? Object.isFrozen(n) : false,
            shell: typeof window.__TIDELOOM_SHELL__,
            origin: location.origin,
        };
    }

    window.e2e = { case: CASE, load: LOAD, report: report, invoke: invoke, rects: rects, bridge: bridge };

    // Which element a real click landed on, reported before the click's default action.
    document.addEventListener('click', function (event) {
        const target = event.target.closest ? event.target.closest('[id]') : null;
        report('click', target ? target.id : null);
    }, true);

    async function poll() {
        for (;;) {
            let job = null;
            try {
                const r = await fetch(BASE + '/e2e/next?case=' + encodeURIComponent(CASE) + '&load=' + LOAD);
                if (r.status === 200) job = await r.json();
            } catch (e) {
                await new Promise(function (resolve) { setTimeout(resolve, 500); });
                continue;
            }
            if (!job) continue;
            let result;
            try {
                const value = await new AsyncFunction(job.code)();
                result = { ok: true, value: value === undefined ? null : value };
            } catch (e) {
                result = { ok: false, error: String(e) };
            }
            post('/e2e/result', Object.assign({ id: job.id, load: LOAD }, result));
        }
    }

    function start() {
        report('loaded', { bridge: bridge(), rects: rects(), history: history.length });
        poll();
    }
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
    else start();
})();
