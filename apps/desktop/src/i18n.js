// Lookup of the page's texts. German is the default and the fallback. The texts are in
// i18n-page.js, i18n-settings.js and i18n-ai.js, one table per language in each. Nothing
// here touches the document or the storage at import; every function reads the stored
// language when it is called.
import * as PAGE from "./i18n-page.js";
import * as SETTINGS from "./i18n-settings.js";
import * as AI from "./i18n-ai.js";

export const STORAGE_KEY = "brenviajunkwarden.lang";
export const LANGS = ["de", "en", "fr", "es", "it"];

// One table per language: the page's texts, then those of the settings and of the AI panel.
export const TRANSLATIONS = Object.fromEntries(LANGS.map((lang) => [lang, { ...PAGE[lang], ...SETTINGS[lang], ...AI[lang] }]));

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function currentLang() {
  const stored = storage()?.getItem(STORAGE_KEY);
  return stored && Object.hasOwn(TRANSLATIONS, stored) ? stored : "de";
}

export function hasStoredLang() {
  return storage()?.getItem(STORAGE_KEY) != null;
}

export function setLang(lang) {
  if (typeof lang === "string" && Object.hasOwn(TRANSLATIONS, lang)) {
    storage()?.setItem(STORAGE_KEY, lang);
  }
}

function rawText(key) {
  const lang = TRANSLATIONS[currentLang()];
  if (Object.hasOwn(lang, key)) return lang[key];
  if (Object.hasOwn(TRANSLATIONS.de, key)) return TRANSLATIONS.de[key];
  return key;
}

// One pass over the raw text: a parameter's value is never searched for placeholders.
export function fill(text, params) {
  if (params == null) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) =>
    Object.hasOwn(params, name) && params[name] != null ? String(params[name]) : "");
}

export function t(key, params) {
  return fill(rawText(key), params);
}

function listOf(key) {
  const lang = TRANSLATIONS[currentLang()];
  if (Array.isArray(lang[key])) return lang[key];
  return Array.isArray(TRANSLATIONS.de[key]) ? TRANSLATIONS.de[key] : [];
}

export function helpSections() {
  return listOf("helpSections");
}

export function faqEntries() {
  return listOf("faqEntries");
}

export function applyTranslations(doc = globalThis.document) {
  doc.documentElement.lang = currentLang();
  for (const el of doc.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of doc.querySelectorAll("[data-i18n-placeholder]")) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of doc.querySelectorAll("[data-i18n-title]")) {
    const text = t(el.dataset.i18nTitle);
    el.title = text;
    el.setAttribute("aria-label", text);
  }
  // A hover text beside a visible name, and a name without a hover text.
  for (const el of doc.querySelectorAll("[data-i18n-tip]")) el.title = t(el.dataset.i18nTip);
  for (const el of doc.querySelectorAll("[data-i18n-aria]")) el.setAttribute("aria-label", t(el.dataset.i18nAria));
}
