"""Script bodies that call the shell's command channel from inside a page and describe how each
promise settled: {"ok": true, "value": ...} or {"ok": false, "errorType": ..., "error": ...}."""

import json

SEVEN_CHECKED = [
    ("native_play", {"request": {"kind": "vod", "key": "k"}}),
    ("native_subtitles", {"request": {"tracks": []}}),
    ("native_mini_rect", {"rect": {"x": 0, "y": 0, "width": 320, "height": 180}}),
    ("native_mini_expand", {}),
    ("native_mini_stop", {}),
    ("native_key", {"key": "UP"}),
    ("ui_language", {"code": "de"}),
]


def invoke_all(calls):
    """Body of an async function that makes `calls` ([(command, args)]) one after the other."""
    return """
        const out = [];
        for (const [command, args] of %s) {
            try {
                const value = await window.__TIDELOOM_SHELL__.invoke(command, args);
                out.push({ ok: true, value: value === undefined ? null : value });
            } catch (e) {
                out.push({ ok: false, errorType: typeof e, error: String(e) });
            }
        }
        return out;
    """ % json.dumps(calls)


BRIDGE_STATE = """
    const n = window.TideLoomNative;
    return { native: typeof n, shell: typeof window.__TIDELOOM_SHELL__, origin: location.origin,
             href: location.href, focused: document.activeElement ? document.activeElement.id : null };
"""
