// Progress display for downloads and installations: bar, "x of y", percentage and a
// smoothed remaining time; an animated bar with the time passed while no share is known.
import { t } from "../i18n.js";

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatTransferSize(bytes) {
  const b = Number(bytes) || 0;
  if (b >= GB) return `${(b / GB).toFixed(1)} GB`;
  if (b >= MB) return `${Math.round(b / MB)} MB`;
  return `${Math.max(1, Math.round(b / KB))} KB`;
}

export function formatDuration(seconds) {
  const total = Math.max(1, Math.floor((Number(seconds) || 0) + 0.5));
  if (total < 60) return t("durSec", { n: total });
  if (total < 3600) return t("durMinSec", { m: Math.floor(total / 60), s: total % 60 });
  return t("durHourMin", { h: Math.floor(total / 3600), m: Math.floor((total % 3600) / 60) });
}

const SAMPLE_GAP_MS = 500;

// The speed estimate of one display, apart from the page so that it can be tested alone.
export class RateEstimator {
  constructor(startMs) {
    this.lastAt = startMs;
    this.lastValue = 0;
    this.rate = 0;
    this.samples = 0;
  }

  // Takes a sample when at least 0.5 s passed and the value did not go down.
  sample(nowMs, value) {
    if (nowMs - this.lastAt < SAMPLE_GAP_MS || value < this.lastValue) return false;
    const momentary = (value - this.lastValue) / ((nowMs - this.lastAt) / 1000);
    this.rate = this.samples === 0 ? momentary : 0.7 * this.rate + 0.3 * momentary;
    this.samples += 1;
    this.lastAt = nowMs;
    this.lastValue = value;
    return true;
  }

  // Seconds left for the given rest, or null while no estimate exists.
  remaining(rest) {
    return this.samples >= 2 && this.rate > 0 ? rest / this.rate : null;
  }
}

// The label line and the bar state for one update; pure, so the rules are testable.
export function progressView(estimator, startMs, nowMs, { done = 0, total = null, percent = null } = {}) {
  const sized = total != null && total > 0;
  const share = sized ? (done / total) * 100 : percent;
  if (share == null) {
    return { indeterminate: true, width: null,
      label: `${t("progressWorking")} ${formatDuration((nowMs - startMs) / 1000)}` };
  }
  estimator.sample(nowMs, sized ? done : share);
  const parts = [];
  if (sized) parts.push(t("progressOf", { done: formatTransferSize(done), total: formatTransferSize(total) }));
  parts.push(`${Math.floor(share)} %`);
  if (share >= 100) {
    parts.push(t("progressFinishing"));
  } else {
    const left = estimator.remaining(sized ? total - done : 100 - share);
    parts.push(left == null ? t("progressCalculating") : t("progressRemaining", { time: formatDuration(left) }));
  }
  return { indeterminate: false, width: Math.min(100, Math.max(0, share)), label: parts.join(" · ") };
}

function progressBox(parent) {
  const doc = parent.ownerDocument;
  const box = doc.createElement("div");
  box.className = "progress-box";
  const track = doc.createElement("div");
  track.className = "download-progress";
  const bar = doc.createElement("div");
  bar.className = "download-progress-bar progress-indeterminate";
  const label = doc.createElement("div");
  label.className = "small-note progress-label";
  label.textContent = t("progressWorking");
  track.append(bar);
  box.append(track, label);
  parent.append(box);
  return { box, bar, label };
}

// The blank place of a display that has ended, in a block drawn anew (until its panel closes).
export function progressPlace(parent) {
  progressBox(parent).box.classList.add("place-kept");
}

export function createProgress(parent, now = () => performance.now()) {
  const { box, bar, label } = progressBox(parent);

  const startMs = now();
  const estimator = new RateEstimator(startMs);
  return {
    update(values = {}) {
      const view = progressView(estimator, startMs, now(), values);
      label.textContent = view.label;
      if (!view.indeterminate) {
        bar.classList.remove("progress-indeterminate");
        bar.style.width = `${view.width}%`;
      }
    },
    remove() {
      box.remove();
    },
    // Ended: a display the reader sees leaves its place blank (until its panel closes), so
    // that nothing below it moves up; an unseen one goes.
    keepPlace() {
      if (box.offsetParent == null) box.remove();
      else box.classList.add("place-kept");
    },
  };
}
