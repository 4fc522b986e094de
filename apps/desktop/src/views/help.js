// Help (with its search), FAQ and about views. Texts come from the translation table;
// nothing here is ever put in as markup.
import { t, helpSections, faqEntries } from "../i18n.js";
import { openUrl } from "../bridge.js";
import { showView, closeHelpDropdown, state } from "./shell.js";
import { findSpans } from "./findings-model.js";
import { markedText } from "./find-marks.js";

export const MAKER_SITE = "https://www.brenvia.example";
export const LEGAL_PAGES = {
  "about-legal-impressum-link": "impressum.html",
  "about-legal-datenschutz-link": "datenschutz.html",
  "about-legal-nutzungsbedingungen-link": "nutzungsbedingungen.html",
};

let helpHitIndex = 0;
const $ = (id) => document.getElementById(id);

export function appendHighlighted(parent, text, query) {
  const doc = parent.ownerDocument;
  const spans = findSpans(text, query);
  if (spans.length === 0) {
    parent.append(doc.createTextNode(text));
    return;
  }
  parent.append(markedText(doc, text, spans, (hit) => {
    const mark = doc.createElement("mark");
    mark.className = "help-hit";
    mark.textContent = hit;
    return mark;
  }));
}

export function wrapIndex(index, count) {
  return ((index % count) + count) % count;
}

export function renderHelp() {
  const query = $("help-search-input").value.trim();
  const content = $("help-content");
  content.replaceChildren();
  for (const section of helpSections()) {
    const block = document.createElement("div");
    block.className = "help-section";
    const h = document.createElement("h3");
    appendHighlighted(h, section.heading, query);
    const p = document.createElement("p");
    appendHighlighted(p, section.body, query);
    block.append(h, p);
    content.append(block);
  }
  helpHitIndex = 0;
  jumpToHelpHit();
}

export function jumpToHelpHit() {
  const hits = [...$("help-content").querySelectorAll("mark.help-hit")];
  for (const hit of hits) hit.classList.remove("current");
  const status = $("help-search-status");
  const query = $("help-search-input").value.trim();
  if (!query) {
    status.textContent = "";
    return;
  }
  if (hits.length === 0) {
    status.textContent = t("helpSearchNoHits");
    return;
  }
  const hit = hits[wrapIndex(helpHitIndex, hits.length)];
  hit.classList.add("current");
  hit.scrollIntoView({ block: "center" });
  status.textContent = t("helpSearchHits", { count: hits.length });
}

export function wireHelpSearch() {
  const input = $("help-search-input");
  input.addEventListener("input", renderHelp);
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      helpHitIndex += e.shiftKey ? -1 : 1;
      jumpToHelpHit();
    } else if (e.key === "Escape" && input.value !== "") {
      e.preventDefault();
      input.value = "";
      renderHelp();
    }
  });
}

export function openHelpWithSearch() {
  closeHelpDropdown();
  showView("help");
  const input = $("help-search-input");
  input.focus();
  input.select();
}

export function renderFaq() {
  const content = $("faq-content");
  content.replaceChildren();
  for (const entry of faqEntries()) {
    const details = document.createElement("details");
    details.className = "faq-entry";
    const summary = document.createElement("summary");
    summary.textContent = entry.q;
    const p = document.createElement("p");
    p.textContent = entry.a;
    details.append(summary, p);
    content.append(details);
  }
}

export function loadAbout() {
  $("about-version").textContent = `Version ${state.version}`;
}

export function wireLegalLinks() {
  for (const [id, page] of Object.entries(LEGAL_PAGES)) {
    $(id).addEventListener("click", (e) => {
      e.preventDefault();
      openUrl(`${MAKER_SITE}/${page}`).catch((err) => console.error("Link konnte nicht geöffnet werden:", err));
    });
  }
}
