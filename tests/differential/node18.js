// What whatwg-url and its dependencies take from Node.js 20 that Node.js 18 (Debian 12's) lacks, in the
// standard's own terms: no ArrayBuffer of Node.js 18 can be resizable or growable, and toWellFormed
// replaces each lone surrogate with U+FFFD.
"use strict";

for (const [type, name] of [[ArrayBuffer, "resizable"], [SharedArrayBuffer, "growable"]]) {
    if (!Object.getOwnPropertyDescriptor(type.prototype, name)) {
        Object.defineProperty(type.prototype, name, { get() { return false; }, configurable: true });
    }
}

const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
if (!String.prototype.toWellFormed) {
    Object.defineProperty(String.prototype, "toWellFormed", {
        value() { return String(this).replace(loneSurrogate, "\uFFFD"); }, writable: true, configurable: true
    });
}
if (!String.prototype.isWellFormed) {
    Object.defineProperty(String.prototype, "isWellFormed", {
        value() { return !String(this).match(loneSurrogate); }, writable: true, configurable: true
    });
}
