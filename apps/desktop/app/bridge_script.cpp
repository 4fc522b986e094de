#include "bridge_script.h"

namespace bjw::app {

// Runs at document start in the top frame of every page of the program.
// The load's token is asked for once, before any other script of the page
// runs; a frame asking later is refused by the shell. Payloads travel as
// data (postMessage values), never as script text.
const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window !== window.top) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bjw;
  if (!channel) return;
  const send = channel.postMessage.bind(channel);
  const token = send({ k: "hello" }).then((a) => (typeof a === "string" && a[0] === "1" ? JSON.parse(a.slice(1)) : ""));
  const listeners = new Map();
  // A command's error comes as its JSON form ({code, values, cause, message}); the
  // shell's own refusals as text.
  function failure(text) {
    if (text[0] !== "{") return text;
    try {
      const error = JSON.parse(text);
      return error && typeof error.message === "string" ? error : text;
    } catch { return text; }
  }
  async function call(message) {
    message.t = await token;
    const answer = await send(message);
    if (typeof answer === "string" && answer[0] === "1") return JSON.parse(answer.slice(1));
    throw typeof answer === "string" ? failure(answer.slice(1)) : String(answer);
  }
  function base64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function deliver(name, payloadJson) {
    let payload;
    try { payload = JSON.parse(payloadJson); } catch { return; }
    for (const fn of listeners.get(name) || []) {
      try { fn(payload); } catch (err) { console.error(err); }
    }
  }
  const bridge = Object.freeze({
    invoke(name, args) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args) : ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength) : null;
      if (view !== null) return call({ k: "invoke", n: String(name), a: base64(view), b: true });
      return call({ k: "invoke", n: String(name), a: args === undefined ? {} : args, b: false });
    },
    async listen(name, fn) {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
      return () => listeners.set(key, (listeners.get(key) || []).filter((f) => f !== fn));
    },
    openUrl(url) { return call({ k: "open_url", u: String(url) }); },
    saveDialog(options) { return call({ k: "save_dialog", o: options || {} }); },
    openDialog(options) { return call({ k: "open_dialog", o: options || {} }); },
    desktopScheme() { return call({ k: "desktop_scheme" }); },
    question(options) { return call({ k: "question", o: options || {} }); },
  });
  Object.defineProperty(window, "__BJW_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__BJW_DELIVER__", { value: deliver, enumerable: false, configurable: false, writable: false });

  // The page's colour scheme (its CSS color-scheme) at load and at each theme
  // change, so that the shell draws its menus and dialogs to match.
  const tellScheme = () => call({ k: "scheme", s: getComputedStyle(document.documentElement).colorScheme || "" })
    .catch(() => {});
  window.addEventListener("load", () => {
    tellScheme();
    new MutationObserver(tellScheme).observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  });

  // Links meant for another window (target _blank, Ctrl or Shift) of the schemes
  // the opener admits go to the user's program for them.
  const opened = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let scheme;
    try { scheme = new URL(link.href).protocol; } catch { return; }
    if (!opened.has(scheme)) return;
    event.preventDefault();
    bridge.openUrl(link.href).catch((err) => console.error("Link konnte nicht geöffnet werden:", err));
  });
})();
)JS";

}  // namespace bjw::app
