// The JavaScript check of the test command: ESLint's recommended rules over the page, the script
// the program injects into it, and the page tests.
"use strict";

const js = require("@eslint/js");
const globals = require("globals");

module.exports = [
  js.configs.recommended,
  {
    files: ["ui/**/*.js", "src/linux/bridge.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    // The tests run in node and hand functions to page.evaluate, which run in the page.
    files: ["tests/ui/**/*.js"],
    languageOptions: { sourceType: "commonjs", globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["eslint.config.js"],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
  },
];
