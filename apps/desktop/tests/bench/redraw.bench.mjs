// Benchmark, not a test: a full redraw of 500 findings rows with three open blocks (details,
// text content, HTML content) in headless Chromium. Prints the median and the slowest run.
import { servePage, startBrowser, openPage } from "../chromium/harness.mjs";
import { record, ACCOUNTS, ACCOUNT_A, STATUS } from "../chromium/fixtures.mjs";

const ROWS = 500;
const RUNS = 30;
const checks = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, label: `Prüfung ${i}`, ran: true, detail: "unauffällig", findings: [] }));
const findings = Array.from({ length: ROWS }, (_, i) => record({
  message_id: String(i + 1), scanned_at_unix: 1764580000 - i, risk_band: ["Green", "Yellow", "Orange", "Red"][i % 4],
  subject: `Betreff ${i} mit etwas mehr Text`, result: { message_id: String(i + 1), findings: [], checks },
}));
const text = Array.from({ length: 200 }, (_, i) => `Zeile ${i}: siehe https://example.org/p/${i} und www.shop.example/${i}.`).join("\n");
const html = `<style>p{margin:0}</style>${Array.from({ length: 300 }, (_, i) => `<p>Absatz ${i} <a href="https://example.org/${i}">Link</a> <img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="></p>`).join("")}`;

const srv = await servePage();
const br = await startBrowser();
try {
  const { page, close } = await openPage(br.browser, srv.url, {
    storage: { "brenviajunkwarden.lang": "de" }, time: null,
    answers: { list_accounts: ACCOUNTS, get_status: STATUS, get_findings: findings, get_message_content: { body_text: text, body_html: html, attachments: [] } },
  });
  await page.waitForFunction((n) => document.querySelectorAll(".finding-row").length === n, ROWS, { polling: 100 });
  const times = await page.evaluate(async ([account, runs]) => {
    const { setDetailsExpanded, setContentExpanded, setContentView } = await import("./views/mails-state.js");
    const { renderFindings } = await import("./views/findings.js");
    const { loadMessageContent } = await import("./views/content.js");
    const { state } = await import("./views/shell.js");
    setDetailsExpanded(`${account}:1`, true);
    for (const id of ["2", "3"]) {
      setContentExpanded(`${account}:${id}`, true);
      await loadMessageContent(state.findings.find((r) => r.message_id === id));
    }
    setContentView(`${account}:3`, "html");
    const out = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      renderFindings();
      document.body.getBoundingClientRect(); // include style and layout
      out.push(performance.now() - t0);
      await new Promise((ok) => setTimeout(ok, 20));
    }
    return out;
  }, [ACCOUNT_A, RUNS]);
  times.sort((a, b) => a - b);
  const blocks = await page.evaluate(() => document.querySelectorAll(".finding-details, .finding-content").length);
  console.log(`full redraw, ${ROWS} rows, ${blocks} open blocks: median ${times[RUNS >> 1].toFixed(1)} ms, slowest ${times.at(-1).toFixed(1)} ms (${RUNS} runs)`);
  await close();
} finally {
  await br.close();
  await srv.close();
}
