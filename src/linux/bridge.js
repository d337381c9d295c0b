// Injected before the page's own script: window.core, the page's only way to the program.
// invoke(cmd, args) sends one command and returns a promise of its answer; listen(event, handler)
// receives the events the program pushes.
(() => {
  "use strict";
  const channel = window.webkit.messageHandlers.core;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  // Every answer is one JSON text, {"ok": value} or {"error": "text"}, so the page gets the
  // command's own value or its error sentence and nothing else.
  const invoke = (cmd, args) =>
    post({ cmd: String(cmd), args: args === undefined ? {} : args }).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) {
        throw answer.error;
      }
      return answer.ok;
    });

  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) {
      listeners.set(name, new Set());
    }
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  };

  // The program calls this with the event's name and its payload as a JSON value.
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) || []) {
      try {
        handler(payload);
      } catch (err) {
        console.error(err);
      }
    }
  };

  Object.defineProperty(window, "core", { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, "__tarvelEmit", { value: emit });
})();
