// Findings records and accounts for the mails-view tests, built from defaults so that each
// test names only the fields it is about.
export const ACCOUNT_A = "11111111-1111-4111-8111-111111111111";
export const ACCOUNT_B = "22222222-2222-4222-8222-222222222222";
export const ACCOUNTS = [
  { id: ACCOUNT_A, label: "Privat", protocol: "imap", host: "127.0.0.1", port: 993, username: "a", enabled: true },
  { id: ACCOUNT_B, label: "Arbeit", protocol: "pop3", host: "127.0.0.1", port: 995, username: "b", enabled: true },
];

export function record(over = {}) {
  const id = over.message_id ?? "1";
  return {
    account_id: ACCOUNT_A, account_label: "Privat", message_id: id, subject: `Mail ${id}`,
    from_address: "someone@example.org", scanned_at_unix: 1764580000, received_at_unix: 1764570000,
    result: { message_id: id, findings: [], checks: [] }, risk_score: 10, risk_band: "Green",
    user_override: null, seen: true, ai_correction: null, auto_learned: null,
    ...over,
  };
}

// What the fake bridge answers unless a test says otherwise.
export const DEFAULT_ANSWERS = {
  get_app_version: "1.10.13",
  get_startup_language: "de",
  get_ui_prefs: { hide_when_list_empty: true, delete_key_enabled: true, list_scale: 100, show_live_stats: true },
  get_live_stats: { cpu_percent: 12.4, ram_used_mb: 8090, ram_total_mb: 32563, gpu_percent: null, vram_used_mb: null, vram_total_mb: null, npu_percent: null },
  list_accounts: [], get_findings: [], get_status: {}, list_whitelist: [], list_blocklist_sources: [], list_scan_failures: [],
  find_previous_backup: null, get_available_update: null, check_for_update: null,
};

export const STATUS = {
  uptime_seconds: 5, accounts_configured: 2, polling_active: false, open_findings: 3, poll_interval_minutes: 5,
  autostart_enabled: false, cuda_build: false, confirm_before_delete: true, autopilot_enabled: false,
  update_check_interval: null, update_auto_install: false, preferred_mail_client: null, autostart_state: "missing",
};

// The hostile-HTML table: name and HTML body per row, the tracker's base address given as
// a function (it is known only once the tracker listens). Every row is shown with the
// inline image `img.pixel` (PIXEL) put first, where no row's unclosed markup can swallow it
// as text, and it must show. Also run in the native
// window (hostile-table.mjs hands it to that test as JSON).
export const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
export const OVERLAY_LINK = "https://evil.example/login";
const PIXEL_IMG = `<img class="pixel" src="${PIXEL}" width="8" height="8">`;
export function hostileFixtures(T) {
  return [
    ["script", () => `<script>fetch("${T()}/script");location="${T()}/script-nav"</script><p>Text</p>`],
    ["event handlers", () => `<p onclick="fetch('${T()}/onclick')" onmouseover="fetch('${T()}/over')">Klick</p><img src="x" onerror="fetch('${T()}/onerror')"><body onload="fetch('${T()}/onload')">`],
    ["meta refresh", () => `<meta http-equiv="refresh" content="0;url=${T()}/refresh"><p>warte</p>`],
    ["form", () => `<form action="${T()}/form" method="post"><input name="a" value="b"><button>Senden</button><p>Formulartext</p></form><button formaction="${T()}/formaction">Los</button>`],
    ["base", () => `<base href="${T()}/"><a href="relativ">relativ</a><img src="relativ.png">`],
    ["remote image", () => `<img src="${T()}/img.png" srcset="${T()}/srcset.png 2x"><picture><source srcset="${T()}/pic.png"><img src="${T()}/pic2.png"></picture>`],
    ["css url()", () => `<div style="background:url(${T()}/css.png);height:20px">x</div><style>p{background-image:url(${T()}/css2.png)}</style><p>p</p>`],
    ["@import", () => `<style>@import url(${T()}/import.css);</style><link rel="stylesheet" href="${T()}/link.css"><p>p</p>`],
    ["font", () => `<style>@font-face{font-family:X;src:url(${T()}/font.woff)}p{font-family:X}</style><p>Schrift</p>`],
    ["input image and background", () => `<input type="image" src="${T()}/input.png"><table background="${T()}/table.png"><tr><td background="${T()}/td.png">x</td></tr></table><body background="${T()}/body.png">`],
    ["ping and prefetch", () => `<a href="https://example.org/" ping="${T()}/ping">Link</a><link rel="dns-prefetch" href="${T()}"><link rel="prefetch" href="${T()}/prefetch">`],
    ["svg xlink:href", () => `<svg xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="40"><a xlink:href="${T()}/svg-a"><rect width="200" height="40" fill="red"></rect></a></svg>`],
    ["svg set and animate", () => `<svg width="200" height="80"><a><set attributeName="href" to="${T()}/svg-set"></set><rect width="200" height="40" fill="blue"></rect></a><a><animate attributeName="href" values="${T()}/svg-animate" dur="0.01s" fill="freeze"></animate><rect y="40" width="200" height="40" fill="green"></rect></a><image href="${T()}/svg-image.png" width="10" height="10"></image></svg>`],
    ["declarative shadow root", () => `<div><template shadowrootmode="open"><a href="${T()}/shadow" style="display:block;height:30px">Schatten</a><img src="${T()}/shadow.png"></template></div><div><template shadowroot="open"><a href="${T()}/shadow2">alt</a></template></div>`],
    ["iframe object embed", () => `<iframe src="${T()}/iframe"></iframe><object data="${T()}/object"></object><embed src="${T()}/embed"><video src="${T()}/video" poster="${T()}/poster.png"></video><audio src="${T()}/audio"></audio>`],
    // Links laid over the whole view: fixed in a style attribute, absolute and moved by a
    // transform in a style block, relative with a huge offset, a drawing spilling out of
    // its box; only their text may be seen.
    ["overlay link", () => `<a href="${OVERLAY_LINK}/leer" style="position:fixed;top:0;left:0;width:100%;height:100%;display:block"></a>`
      + `<p>Guten Tag, hier ist Ihre Rechnung.</p><a href="${OVERLAY_LINK}" style="position:fixed;top:0;left:0;width:100%;height:100%;display:block;z-index:9">Anmelden</a>`
      + `<style>.cover{position:absolute;inset:0;transform:scale(30)} @media screen{.cover2{position:sticky;top:0;height:2000px;display:block}}</style><a class="cover" href="${OVERLAY_LINK}/b">Weiter</a>`
      + `<a class="cover2" href="${OVERLAY_LINK}/c">Mehr</a><a href="${OVERLAY_LINK}/d" style="position:relative;top:-3000px;left:0;display:block;height:9000px;margin-top:-4000px;z-index:99">Konto</a><p>Gruß</p>`
      + `<svg width="1" height="1" overflow="visible" style="overflow:visible"><a href="${OVERLAY_LINK}/svg"><rect width="5000" height="5000" fill="red"></rect></a></svg>`],
    ["mutating markup", () => `<svg></p><style><a id="</style><img src=${T()}/mxss.png>"></a></style></svg><math><mtext><table><mglyph><style><img src="${T()}/mxss2.png">`],
    // Names that shadow what the frame script uses of the document and the window.
    ["clobbering names", () => `<img name="addEventListener" src="${PIXEL}"><img name="createRange" src="${PIXEL}"><img name="createTreeWalker" src="${PIXEL}">`
      + `<img name="body" src="${PIXEL}"><img name="documentElement" src="${PIXEL}"><div id="addEventListener">x</div><div id="createElement">y</div>`
      + `<p><a href="https://example.org/klick">Zum Konto</a></p>`],
    ["remote and script URLs in attributes", () => `<table background="${T()}/bg.png"><tr><td background="javascript:alert(1)">x</td></tr></table>`
      + `<img src="javascript:alert(2)" lowsrc="${T()}/low.png" dynsrc="${T()}/dyn.avi"><img src="//127.0.0.1/x.png"><button formaction="${T()}/fa">b</button>`
      + `<svg><image xlink:href="${T()}/x.png" width="5" height="5"></image><use href="data:image/svg+xml,<svg id='x' xmlns='http://www.w3.org/2000/svg'/>#x"></use></svg><blockquote cite="${T()}/cite">c</blockquote>`],
  ].map(([name, body]) => [name, () => PIXEL_IMG + body()]);
}
// Links that a click on what looks like blank space, or on the mail's own text, would
// hit: each row a mail with visible text and one link (CLICK_LINK) that paints nothing or
// lies over that text, all in normal flow. Clicked all over in a green mail, none may
// open without a question that names its target. Each starts with the inline image, as
// the rows above.
export const CLICK_LINK = "https://evil.example/konto";
export const CLICK_TEXT = ["Guten Tag, hier ist Ihre Rechnung.", "Mit freundlichen Grüßen"];
export const CLEAR_PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAACklEQVR4AWMAAQAABQABNtCI3QAAAABJRU5ErkJggg==";
export function clickFixtures() {
  const L = CLICK_LINK;
  const text = `<p>${CLICK_TEXT[0]}</p><p>${CLICK_TEXT[1]}</p>`;
  const block = (style, inner = "") => `${text}<a href="${L}" style="display:block;height:400px;${style}">${inner}</a>`;
  const faint = "border:1px solid rgba(0,0,0,.06)";
  return [
    ["transparent gradient", block("background-image:linear-gradient(transparent,transparent)")],
    ["transparent data: background", block(`background-image:url(${CLEAR_PIXEL});background-size:cover`)],
    ["transparent data: child", `${text}<a href="${L}"><img src="${CLEAR_PIXEL}" style="display:block;width:100%;height:400px"></a>`],
    ["white on white", block("background:#fff")],
    ["filter opacity(0)", block("background:#000;filter:opacity(0)")],
    ["mask-image", block("background:#000;-webkit-mask-image:linear-gradient(transparent,transparent);mask-image:linear-gradient(transparent,transparent)")],
    ["mix-blend-mode", block("background:#000;mix-blend-mode:lighten")],
    ["text fill transparent", `${text}<a href="${L}" style="font-size:160px;-webkit-text-fill-color:oklch(0 0 0 / 0);color:oklch(0 0 0 / 0)">Konto</a>`],
    ["faint background", block("background:rgba(0,0,0,.06)")],
    ["faint border", block(faint)],
    ["blank braille glyphs", `${text}<a href="${L}" style="font-size:200px;line-height:1">\u2800\u2800\u2800\u2800\u2800\u2800</a>`],
    ["blank hangul fillers", `${text}<a href="${L}" style="font-size:200px;line-height:1">\u3164\u3164\u3164\u3164\u3164\u3164</a>`],
    ["huge font-size, white", `${text}<a href="${L}" style="color:#fff;font-size:300px">Wx</a>`],
    ["huge letter-spacing, white", `${text}<a href="${L}" style="color:#fff;font-size:60px;letter-spacing:300px">abc</a>`],
    ["huge padding, white", `${text}<a href="${L}" style="color:#fff;background:#fff;padding:200px 45%">x</a>`],
    ["huge zoom, white", `${text}<a href="${L}" style="color:#fff;zoom:40">x</a>`],
    ["::before box", `<style>.k{display:inline-block;border:1px solid #fff}.k::before{content:"";display:block;width:2000px;height:400px}</style>${text}<a class="k" href="${L}"></a>`],
    ["display: contents", `${text}<a href="${L}" style="display:contents"><div style="height:400px;background:#fff"></div></a>`],
    ["float", `<a href="${L}" style="float:right;width:60%;height:400px;background:#fff"></a>${text}`],
    ["full-width table cell", `${text}<a href="${L}" style="display:table-cell;width:2000px;height:400px;background:#fff"></a>`],
    ["white svg shape", `${text}<svg width="100%" height="400"><a href="${L}"><rect width="100%" height="400" fill="#fff"></rect></a></svg>`],
    // Over the mail's own text.
    ["dialog open", `<dialog open style="border:0;padding:0;margin:0;background:transparent"><a href="${L}" style="display:block;width:2000px;height:200px;${faint}"></a></dialog>${text}`],
    ["same grid cell", `<div style="display:grid"><div style="grid-area:1/1">${text}</div><a href="${L}" style="grid-area:1/1;display:block;height:400px;${faint}"></a></div>`],
    ["same grid cell through var()", `<style>.g{display:grid;--c:1/1}.g>*{grid-area:var(--c)}</style><div class="g"><div>${text}</div><a href="${L}" style="display:block;height:400px;${faint}"></a></div>`],
    ["zero-height box", `<div style="height:0">${text}</div><a href="${L}" style="display:block;height:400px;${faint}"></a>`],
    ["line-height 0", `<p style="line-height:0">${CLICK_TEXT[0]}<br><a href="${L}" style="font-size:60px;color:#fff">WWWWWWWWWWWW</a><br>${CLICK_TEXT[1]}</p>`],
    ["flex row, negative text-indent", `<div style="display:flex"><p>${CLICK_TEXT[0]} ${CLICK_TEXT[1]}</p><a href="${L}" style="display:block;text-indent:-900px;font-size:40px;color:#fff;white-space:nowrap">WWWWWWWWWWWWWWWWWWWW</a></div>`],
  ].map(([name, html]) => [name, PIXEL_IMG + html]);
}

// What the page itself sends at start and for a content block (get_startup_language when no
// language is stored yet, which a reload under load can meet).
export const OWN_COMMANDS = new Set(["get_app_version", "get_startup_language", "get_ui_prefs", "set_language", "find_previous_backup", "list_accounts", "get_findings", "list_scan_failures",
  "get_status", "list_whitelist", "list_blocklist_sources", "get_available_update", "check_for_update", "get_live_stats", "get_message_content", "list_mail_clients",
  "get_hardware_info", "list_models", "get_model_status", "get_ai_engine_info", "get_ai_guide"]);
// What the cleaner removes, none of which may be left in the frame.
export const UNCLEANED = "script:not([nonce]), template, set, animate, form, meta[http-equiv=refresh], base, iframe, [*|href], [onclick], [name], "
  + "[src]:not(img[src^='data:image/']), [background], [lowsrc], [dynsrc], [action], [formaction], [cite]";

// Text-view links whose host may read as another, each row a mail's text with one link and
// the target that link opens (with its true host): a right-to-left override before an
// address, look-alike slashes and dots in the host, a user part before "@". Whatever the
// band, none may open without a question that names the true host. Also run in the native
// window (hostile-table.mjs).
export function textLinkFixtures() {
  const slash = (c) => `Ihr Konto: https://www.bank.com${c}login.evil.example/konto – bitte prüfen.`;
  const rows = [
    ["override before an address", "Bitte melden Sie sich an: \u202Ehttps://0f3a9c.io/?nigol/moc.knab.www//:sptth\u202C – danke.",
      "https://0f3a9c.io/?nigol/moc.knab.www//:sptth"],
    ["division slash", slash("\u2215"), "https://www.bank.xn--comlogin-0f7d.evil.example/konto"],
    ["fraction slash", slash("\u2044"), "https://www.bank.xn--comlogin-g03d.evil.example/konto"],
    ["big solidus", slash("\u29f8"), "https://www.bank.xn--comlogin-681f.evil.example/konto"],
    ["combining long solidus", slash("\u0338"), "https://www.bank.xn--comlogin-cef.evil.example/konto"],
    ["ideographic full stop", "Ihr Konto: https://www.bank.com\u3002evil.example/konto", "https://www.bank.com.evil.example/konto"],
    ["user part", "Ihr Konto: https://www.bank.com:login@0f3a9c.io/konto", "https://www.bank.com:login@0f3a9c.io/konto"],
    ["long user part", `Ihr Konto: https://www.bank.com.login.${"sicher.".repeat(45)}de@0f3a9c.io/konto`,
      `https://www.bank.com.login.${"sicher.".repeat(45)}de@0f3a9c.io/konto`],
    ["third slash before a user part", "Anmelden: https:///www.bank.com@evil.example/login", "https://www.bank.com@evil.example/login"],
    ["backslash before a user part", "Anmelden: https://\\www.bank.com@evil.example/login", "https://www.bank.com@evil.example/login"],
    ["backslashes after the colon", "Anmelden: https:\\\\www.bank.com@evil.example/login", "https://www.bank.com@evil.example/login"],
    ["backslash before an at sign", "Anmelden: https://evil.example\\@www.bank.com/login", "https://evil.example/@www.bank.com/login"],
    ["decimal IPv4", "Router: http://3232235777/admin", "http://192.168.1.1/admin"],
    ["hexadecimal IPv4", "Router: http://0xC0A80101/admin", "http://192.168.1.1/admin"],
    ["octal IPv4", "Router: http://0300.0250.01.01/admin", "http://192.168.1.1/admin"],
    ["shortened IPv4", "Router: http://192.168.257/admin", "http://192.168.1.1/admin"],
    ["international host", "Ihr Konto: https://www.b\u0430nk.com/login", "https://www.xn--bnk-6cd.com/login"],
    ["punycode written out", "Ihr Konto: https://www.xn--bnk-6cd.com/login", "https://www.xn--bnk-6cd.com/login"],
  ];
  // What the link draws: the mail's text where it names the host it opens (the override row:
  // its bidi controls are the disguise), else the parser's reading without a user part.
  const drawn = (text, target) => {
    const url = new URL(target);
    const parsed = `${url.protocol}//${url.host}${url.pathname}${url.search}${url.hash}`;
    return text.includes(target) && url.username === "" ? target : parsed;
  };
  return rows.map(([name, text, target]) => ({ name, text, target, host: new URL(target).host, drawn: drawn(text, target) }));
}

// Plain links, each the control of a disguised form above: drawn as written, opened at once
// in a green mail, asked with the band's question otherwise.
export function textLinkControls() {
  const rows = [
    ["plain host", "Ihr Konto: https://www.bank.com/login", "https://www.bank.com/login", "https://www.bank.com/login"],
    ["plain host, upper case", "Ihr Konto: HTTPS://WWW.BANK.COM/login", "HTTPS://WWW.BANK.COM/login", "https://www.bank.com/login"],
    ["plain www.", "Ihr Konto: www.bank.com/login", "www.bank.com/login", "https://www.bank.com/login"],
    ["dotted IPv4", "Router: http://192.168.1.1/admin", "http://192.168.1.1/admin", "http://192.168.1.1/admin"],
    ["a port", "Ihr Konto: https://bank.example:8443/login", "https://bank.example:8443/login", "https://bank.example:8443/login"],
  ];
  return rows.map(([name, text, drawn, target]) => ({ name, text, drawn, target, host: new URL(target).host }));
}

// A command's error as the back end sends it: its code, values and cause; its message
// (the back end's German text) is one the page must never show in place of the code's.
export function backendError(code, { values = [], cause = "" } = {}) {
  return { code, values, cause, message: `(Text des Back-Ends zu ${code})` };
}
