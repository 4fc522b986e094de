// The one module that names the bridge the native window injects into the page.
// Every other module calls the back end and the shell only through these functions.

function native() {
  const bridge = globalThis.__BJW_BRIDGE__;
  if (!bridge) throw new Error("Bridge nicht verfügbar");
  return bridge;
}

// Completes with the command's result; fails with the command's error text unchanged.
export async function invoke(command, args = {}) {
  return native().invoke(command, args);
}

// Loads where the latest answer wins. Commands answer in any order, so of two loads of
// one kind (a reload after each "findings-updated") the older answer may come last and
// would draw an older list over a newer one. The kind of a load is its command.
export const STALE = Symbol("stale");
const latestSent = new Map();  // command -> number of its newest request

// The command's answer; STALE (in place of the answer or of its failure) when a newer
// request of the same command was sent after this one, or the data came newer by
// another way (supersede).
export async function invokeLatest(command, args = {}) {
  supersede(command);
  const mine = latestSent.get(command);
  try {
    const answer = await invoke(command, args);
    return mine === latestSent.get(command) ? answer : STALE;
  } catch (err) {
    if (mine === latestSent.get(command)) throw err;
    return STALE;
  }
}

// The command's data arrived by another way (an event with the whole list): the answers
// still on their way are older than it.
export function supersede(command) {
  latestSent.set(command, (latestSent.get(command) ?? 0) + 1);
}

// Resolves to a function that ends the subscription.
export async function listen(event, handler) {
  return native().listen(event, (payload) => handler(payload));
}

// Opens a link in the user's default program (the shell admits mailto, tel, http, https).
export async function openUrl(url) {
  return native().openUrl(String(url));
}

// The desktop's colour scheme, "dark" or "light"; null when the shell cannot tell.
export async function desktopScheme() {
  try {
    const bridge = native();
    const scheme = typeof bridge.desktopScheme === "function" ? await bridge.desktopScheme() : null;
    return scheme === "dark" || scheme === "light" ? scheme : null;
  } catch {
    return null;
  }
}

// Native file dialogs; each resolves to a path or null when cancelled.
export async function saveDialog(options = {}) {
  return native().saveDialog(options);
}

export async function openDialog(options = {}) {
  return native().openDialog(options);
}

// Modal boxes of the web view.
export function alertBox(message) {
  globalThis.alert(message);
}

// A question whose buttons name the act (`accept`) and Cancel, Cancel the default. The
// native window asks it as a dialog of its own; a bridge without one asks through confirm.
export async function confirmBox(message, accept) {
  const bridge = globalThis.__BJW_BRIDGE__;
  if (bridge && typeof bridge.question === "function") return (await bridge.question({ message, accept })) === true;
  return globalThis.confirm(message);
}
