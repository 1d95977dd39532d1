// Reports what the native player tells this page (its DOM events with their details) and which keys
// the page itself saw, and gives tests short helpers for playing through window.TideLoomNative.
(function () {
    'use strict';
    const report = window.e2e.report;
    // Every event in the order this document saw it, for tests that ask what had come by a given moment.
    const seen = [];

    for (const name of ['tideloom-native-closed', 'tideloom-native-zap', 'tideloom-native-wheel',
                        'tideloom-native-opened']) {
        window.addEventListener(name, function (event) {
            const detail = event.detail === undefined ? null : event.detail;
            // The member order matters to pages that read the detail positionally: keep it.
            const keys = detail && typeof detail === 'object' ? Object.keys(detail) : [];
            seen.push({ name: name, detail: detail });
            report('native-event', { name: name, detail: detail, keys: keys, plain: !(event instanceof CustomEvent) });
        });
    }

    // The bridge stops keys that go to the native player before any listener of the page; whatever
    // arrives here, the page would have handled.
    document.addEventListener('keydown', function (event) {
        report('page-key', event.key);
    }, true);

    window.e2eNative = {
        // TideLoomNative.play with a request object; returns what play returned.
        play: function (request) {
            return window.TideLoomNative.play(JSON.stringify(request));
        },
        // The events this document has seen so far, oldest first.
        seen: function () {
            return seen.slice();
        },
    };
})();
