import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import { shortUpdateNotes, formatReleaseDate, releaseNotesText } from "../../src/views/updates.js";
import { wrapIndex } from "../../src/views/help.js";
import { findSpans as findOccurrences } from "../../src/views/findings-model.js";
import { liveStatsView, clampPercent, dateLocale } from "../../src/views/shell.js";

beforeEach(() => freshStorage());

test("shortUpdateNotes at 380 and 228", () => {
  const at300 = "a".repeat(300) + " " + "b".repeat(199);
  assert.equal(shortUpdateNotes(at300), "a".repeat(300) + "…");
  const at200 = "a".repeat(200) + " " + "b".repeat(299);
  assert.equal(shortUpdateNotes(at200), at200.slice(0, 380) + "…");
  const at228 = "a".repeat(228) + " " + "b".repeat(271);
  assert.equal(shortUpdateNotes(at228), at228.slice(0, 380) + "…", "a space at 228 is not above 228");
  assert.equal(shortUpdateNotes("  " + "x".repeat(380) + "  "), "x".repeat(380));
  assert.equal(shortUpdateNotes(null), "");
});

test("formatReleaseDate: the day as written, west of UTC too", () => {
  // TZ is set by the test runner script to a zone west of UTC.
  assert.equal(formatReleaseDate("2026-11-28", "de"), "28.11.2026");
  assert.equal(formatReleaseDate("2026-11-28", "en"), "11/28/2026");
  assert.equal(formatReleaseDate("2026-11-28", "fr"), "28/11/2026");
  assert.equal(formatReleaseDate("2026-11-28", "pt"), "28.11.2026");
  assert.equal(formatReleaseDate(undefined, "de"), "");
  assert.equal(formatReleaseDate("28.11.2026", "de"), "");
});

test("release notes text: page language, else German", () => {
  const release = { notes: { de: "Hallo", en: "Hello" } };
  assert.equal(releaseNotesText(release, "en"), "Hello");
  assert.equal(releaseNotesText(release, "it"), "Hallo");
  assert.equal(releaseNotesText({ notes: {} }, "it"), "");
  assert.equal(releaseNotesText(null, "de"), "");
});

test("help hits: no overlaps, any case, wrap-around", () => {
  assert.deepEqual(findOccurrences("aaaa", "aa"), [[0, 2], [2, 4]]);
  assert.deepEqual(findOccurrences("Mail MAIL mail", "mail"), [[0, 4], [5, 9], [10, 14]]);
  assert.deepEqual(findOccurrences("abc", ""), []);
  assert.equal(wrapIndex(-1, 3), 2);
  assert.equal(wrapIndex(3, 3), 0);
});

test("live stats: figures, hover texts, hidden blocks", () => {
  const v = liveStatsView({ cpu_percent: 12.4, ram_used_mb: 8090, ram_total_mb: 32563, gpu_percent: null, npu_percent: null });
  assert.equal(v.ram.title, "7.9 / 31.8 GB");
  assert.equal(v.gpu, null);
  assert.equal(v.npu, null);
  const g = liveStatsView({ cpu_percent: 1, ram_used_mb: 1, ram_total_mb: 2, gpu_percent: 5, vram_used_mb: 2048, vram_total_mb: null });
  assert.equal(g.gpu.title, "VRAM 2.0 GB");
  assert.equal(clampPercent(140), 100);
  assert.equal(clampPercent(-3), 0);
  assert.equal(dateLocale("xx"), "de-DE");
});
