// The page's modules: they import one another one way (no module reaches itself through
// its imports), and each shared object is written only by the module that owns it, through
// its setters.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

const SRC = path.resolve(new URL("../../src", import.meta.url).pathname);

function modulesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return modulesUnder(full);
    return e.name.endsWith(".js") ? [full] : [];
  });
}

// The relative modules a file names in its static imports and re-exports, as absolute paths.
export function importsOf(file, text = readFileSync(file, "utf8")) {
  const names = [...text.matchAll(/^\s*(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']|^\s*import\s*["']([^"']+)["']/gm)]
    .map((m) => m[1] ?? m[2])
    .filter((name) => name.startsWith("."));
  return names.map((name) => path.resolve(path.dirname(file), name));
}

// One cycle of the graph (a list of modules, the first repeated at the end), or null.
export function findCycle(graph) {
  const state = new Map(); // module -> "open" while on the path, "done" after
  const trail = [];
  const visit = (node) => {
    state.set(node, "open");
    trail.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    trail.pop();
    state.set(node, "done");
    return null;
  };
  for (const node of graph.keys()) {
    if (state.has(node)) continue;
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

test("the import reader sees single-line, multi-line and side-effect imports", () => {
  const text = [
    'import { a } from "./a.js";',
    "import {",
    "  b, c,",
    '} from "./views/b.js";',
    "import * as D from './d.js';",
    'import "./e.js";',
    'export { f } from "./f.js";',
    'import { g } from "node-module";',
    '// import { h } from "./not-an-import.js" is a comment: it has text before the word',
  ].join("\n");
  const rel = importsOf("/x/src/app.js", text).map((f) => path.relative("/x/src", f));
  assert.deepEqual(rel, ["a.js", "views/b.js", "d.js", "e.js", "f.js"]);
});

test("a cycle is found, an acyclic graph passes", () => {
  assert.deepEqual(findCycle(new Map([["a", ["b"]], ["b", ["c"]], ["c", ["a"]]])), ["a", "b", "c", "a"]);
  assert.deepEqual(findCycle(new Map([["a", ["a"]]])), ["a", "a"]);
  assert.equal(findCycle(new Map([["a", ["b", "c"]], ["b", ["c"]], ["c", []]])), null);
});

test("no import cycle among the page's modules", () => {
  const files = modulesUnder(SRC);
  assert.ok(files.length > 10, "the page's modules are found");
  const graph = new Map(files.map((f) => [f, importsOf(f)]));
  for (const [file, deps] of graph) {
    for (const dep of deps) assert.ok(graph.has(dep), `${path.relative(SRC, file)} imports a missing ${path.relative(SRC, dep)}`);
  }
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${(cycle ?? []).map((f) => path.relative(SRC, f)).join(" -> ")}`);
});

// The page's shared objects and the module that owns each; the others read them and call
// the owner's setters.
const SHARED = [["state", "views/shell.js"], ["mails", "views/mails-state.js"], ["settings", "views/settings.js"]];

// `state.x = …`, `state.x.y += …` and the like, and a change of a member's Set, Map or
// array (`mails.selectedMails.add(key)`), outside comments.
const MUTATORS = "add|delete|clear|set|push|pop|shift|unshift|splice|sort|reverse|fill";
function writeFinder(name) {
  return new RegExp(`(?<![\\w.$])${name}(?:\\.\\w+)+\\s*(?:[-+*/?|&]{0,3}=(?!=)|\\.(?:${MUTATORS})\\s*\\()`);
}

// The lines of `files` that write the object `name`, as "file:line: text".
function writesOf(name, files) {
  const finder = writeFinder(name);
  return files.flatMap((file) =>
    readFileSync(file, "utf8").split("\n").map((line, i) => [line, i])
      .filter(([line]) => !line.trim().startsWith("//") && finder.test(line))
      .map(([line, i]) => `${path.relative(SRC, file)}:${i + 1}: ${line.trim()}`));
}

test("the write finder sees assignments and member changes, not reads, comparisons or other names", () => {
  const rows = [
    ["state", "state.findings = list;", true],
    ["state", "  state.uiPrefs.list_scale += 10;", true],
    ["state", "state.version ??= \"\";", true],
    ["state", "state.findings.push(record);", true],
    ["state", "if (state.findings === list) {}", false],
    ["state", "if (content.state.x = 1) {}", false],
    ["state", "const s = { state: \"ready\" };", false],
    ["state", "state.findings.find((r) => r.id === id);", false],
    ["state", "mails.accountFilter = \"\";", false],
    ["mails", "mails.accountFilter = \"\";", true],
    ["mails", "    if (tick.checked) mails.selectedMails.add(key);", true],
    ["mails", "changed = mails.pendingLlm.delete(key) || changed;", true],
    ["mails", "mails.selectedMails.clear();", true],
    ["mails", "mails.messageContent.set(key, { state: \"loading\" });", true],
    ["mails", "const known = mails.messageContent.get(key);", false],
    ["mails", "if (mails.expandedContent.has(key)) renderFindings();", false],
    ["mails", "changed = setMailSelected(key, false) || changed;", false],
    ["mails", "this.mails.selectedMails.add(key);", false],
    ["settings", "settings.revealedPassword = stored;", true],
    ["settings", "settings.formHooks.push(fn);", true],
    ["settings", "if (field.value === settings.revealedPassword) field.value = \"\";", false],
    ["settings", "$(\"settings-io-status-line\").hidden = true;", false],
  ];
  for (const [name, line, want] of rows) assert.equal(writeFinder(name).test(line), want, `${name}: ${line}`);
});

for (const [name, owner] of SHARED) {
  test(`the shared object ${name} is written only by the setters of ${owner}`, () => {
    const ownerFile = path.join(SRC, owner);
    const files = modulesUnder(SRC);
    assert.ok(files.includes(ownerFile), `${owner} is found`);
    assert.deepEqual(writesOf(name, files.filter((f) => f !== ownerFile)), []);
  });
}
