// whatwg-url, the URL Standard's reference implementation, as the same filter as url_cli.cpp: JSON
// lines {"input", "base"?} in, {"href"} or {"failure": true} out. run.py bundles it with esbuild, so
// that whatwg-url's ECMAScript-module dependencies load on Node.js 18 too.
//
// The argument is the Unicode version of the parser's tables. tr46 brings its own IDNA tables but
// normalises with the runtime's String.prototype.normalize, so on a runtime whose Unicode is older
// (Debian 12's Node.js 18 has 15.0) an input whose reading normalises a code point that runtime does
// not know (in the input or in a decoded Punycode label) is answered {"unknown_to_runtime": true}
// instead of with a result the reference does not really hold.
"use strict";

require("./node18.js");
const readline = require("node:readline");
const { URL } = require("whatwg-url");

const [parserUnicode] = process.argv.slice(2);
const olderRuntime = versionBefore(process.versions.unicode, parserUnicode);
const unassigned = /\p{Cn}/u; // in the runtime's own Unicode version
let normalisedUnknown = false;
if (olderRuntime) {
    const normalize = String.prototype.normalize;
    Object.defineProperty(String.prototype, "normalize", {
        value(...form) {
            const text = String(this);
            normalisedUnknown ||= unassigned.test(text);
            return normalize.apply(text, form);
        },
        writable: true, configurable: true
    });
}

function versionBefore(a, b) {
    const [x, y] = [a, b].map(v => v.split(".").map(Number));
    for (let i = 0; i < Math.max(x.length, y.length); i++) {
        if ((x[i] ?? 0) !== (y[i] ?? 0)) {
            return (x[i] ?? 0) < (y[i] ?? 0);
        }
    }
    return false;
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const answers = [];
lines.on("line", line => {
    const { input, base } = JSON.parse(line);
    normalisedUnknown = false;
    let answer;
    try {
        answer = { href: new URL(input, base ?? undefined).href };
    } catch {
        answer = { failure: true };
    }
    answers.push(JSON.stringify(normalisedUnknown ? { unknown_to_runtime: true } : answer));
});
lines.on("close", () => process.stdout.write(answers.join("\n") + (answers.length ? "\n" : "")));
