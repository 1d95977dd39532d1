// whatwg-url, the URL Standard's reference implementation, as the same filter as url_cli.cpp: JSON
// lines {"input", "base"?} in, {"href"} or {"failure": true} out.
"use strict";

const readline = require("node:readline");
const { URL } = require("whatwg-url");

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const answers = [];
lines.on("line", line => {
    const { input, base } = JSON.parse(line);
    try {
        answers.push(JSON.stringify({ href: new URL(input, base ?? undefined).href }));
    } catch {
        answers.push(JSON.stringify({ failure: true }));
    }
});
lines.on("close", () => process.stdout.write(answers.join("\n") + (answers.length ? "\n" : "")));
