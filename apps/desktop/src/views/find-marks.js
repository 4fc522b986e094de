// Find in text: each case-insensitive hit of a query marked by a <mark>, and stepping through
// the hits. Used by the help search, the text view of a mail and, as source text, the find
// script in a mail's HTML frame: these functions use nothing but `findSpans`, `markedText`
// and the DOM of the nodes they are given.
import { findSpans } from "./findings-model.js";

// The text as a fragment of text pieces and marks, one mark per span ([start, end) pairs in
// the text); `newMark(hitText)` builds a mark.
export function markedText(doc, text, spans, newMark) {
  const frag = doc.createDocumentFragment();
  let pos = 0;
  for (const [start, end] of spans) {
    if (start > pos) frag.append(doc.createTextNode(text.slice(pos, start)));
    frag.append(newMark(text.slice(start, end)));
    pos = end;
  }
  if (pos < text.length) frag.append(doc.createTextNode(text.slice(pos)));
  return frag;
}

// Marks the hits in the text under `root` (not in scripts or style blocks) and steps through
// them. `paint(mark, current)` shows a hit as the current one or not, `reveal(mark)` scrolls
// to the current one, `onCount(n, cur)` hears the number of hits and the current one (-1: none).
// `doc` gives the document's createElement, createTextNode, createDocumentFragment and
// createTreeWalker (the root's own document by default).
export function makeFinder(root, { paint, reveal, onCount, doc = root.ownerDocument }) {
  let marks = [];
  let cur = -1;
  const clear = () => {
    for (const m of marks) {
      const parent = m.parentNode;
      if (!parent) continue;
      parent.replaceChild(doc.createTextNode(m.textContent), m);
      parent.normalize();
    }
    marks = [];
    cur = -1;
  };
  const go = (i) => {
    if (marks.length === 0) {
      onCount(0, -1);
      return;
    }
    if (marks[cur]) paint(marks[cur], false);
    cur = ((i % marks.length) + marks.length) % marks.length;
    paint(marks[cur], true);
    reveal(marks[cur]);
    onCount(marks.length, cur);
  };
  const newMark = (hit) => {
    const m = doc.createElement("mark");
    m.textContent = hit;
    paint(m, false);
    marks.push(m);
    return m;
  };
  return {
    set(q) {
      clear();
      if (!q) {
        onCount(0, -1);
        return;
      }
      const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const nodes = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const inside = n.parentNode.nodeName.toLowerCase();
        if (inside !== "script" && inside !== "style") nodes.push(n);
      }
      for (const node of nodes) {
        const spans = findSpans(node.data, q);
        if (spans.length > 0) node.parentNode.replaceChild(markedText(doc, node.data, spans, newMark), node);
      }
      go(0);
    },
    step(dir) {
      go(cur + dir);
    },
  };
}
