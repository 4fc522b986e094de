import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import { formatDuration, formatTransferSize, RateEstimator, progressView } from "../../src/views/progress.js";

beforeEach(() => freshStorage());

test("formatTransferSize", () => {
  for (const [bytes, want] of [[0, "1 KB"], [512, "1 KB"], [1572864, "2 MB"], [1610612736, "1.5 GB"], [1048575, "1024 KB"]]) {
    assert.equal(formatTransferSize(bytes), want, String(bytes));
  }
});

test("formatDuration", () => {
  for (const [s, want] of [[0, "1 s"], [0.4, "1 s"], [5, "5 s"], [59.4, "59 s"], [59.5, "1 Min 0 s"], [65, "1 Min 5 s"], [3725, "1 Std 2 Min"]]) {
    assert.equal(formatDuration(s), want, String(s));
  }
});

test("rate: no remaining time after one sample, a falling value takes none", () => {
  const est = new RateEstimator(0);
  let view = progressView(est, 0, 2000, { percent: 40 });
  assert.equal(est.rate, 20);
  assert.equal(view.label, "40 % · Restzeit wird berechnet …");
  view = progressView(est, 0, 2200, { percent: 50 });
  assert.equal(est.samples, 1, "within 0.5 s: no sample");
  view = progressView(est, 0, 3000, { percent: 30 });
  assert.equal(est.samples, 1, "a smaller value: no sample");
  assert.equal(view.width, 30, "the bar still follows");
  view = progressView(est, 0, 4000, { percent: 60 });
  assert.equal(est.samples, 2);
  assert.equal(est.rate, 0.7 * 20 + 0.3 * 10);
  assert.equal(view.label, `60 % · noch ca. ${formatDuration(40 / 17)}`);
});

test("progress labels: no size, sizes, finished, clamped", () => {
  const est = new RateEstimator(0);
  assert.deepEqual(progressView(est, 0, 65000, {}), { indeterminate: true, width: null, label: "läuft … 1 Min 5 s" });
  assert.equal(progressView(new RateEstimator(0), 0, 1000, { done: 0, total: 2048 }).label, "1 KB von 2 KB · 0 % · Restzeit wird berechnet …");
  assert.equal(progressView(new RateEstimator(0), 0, 1000, { percent: 100 }).label, "100 % · wird abgeschlossen …");
  assert.equal(progressView(new RateEstimator(0), 0, 1000, { percent: 140 }).width, 100);
});
