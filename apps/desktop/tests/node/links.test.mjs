import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { freshStorage } from "./storage.mjs";
import { safeLinkTarget, trimUrlEnd, linkRuns, linkWarnings } from "../../src/views/links.js";
import { TRANSLATIONS } from "../../src/i18n.js";

beforeEach(() => freshStorage());

const runsOf = (text) => linkRuns(text).map((r) => [r.shown, r.target]);

test("link runs in plain text", () => {
  const long = (n) => `https://example.org/${"a".repeat(n - "https://example.org/".length)}`;
  const rows = [
    ["sentence point", "Siehe https://example.org/info.", [["https://example.org/info", "https://example.org/info"]]],
    ["several marks", "Hier: https://example.org/a?!», weiter", [["https://example.org/a", "https://example.org/a"]]],
    ["brackets inside", "https://de.wikipedia.org/wiki/Foo_(Bar) ok", [["https://de.wikipedia.org/wiki/Foo_(Bar)", "https://de.wikipedia.org/wiki/Foo_(Bar)"]]],
    ["brackets around", "(siehe https://example.org/x)", [["https://example.org/x", "https://example.org/x"]]],
    ["brackets inside and around", "(https://example.org/Foo_(Bar))", [["https://example.org/Foo_(Bar)", "https://example.org/Foo_(Bar)"]]],
    ["square and curly", "[https://example.org/a] {https://example.org/b}", [["https://example.org/a", "https://example.org/a"], ["https://example.org/b", "https://example.org/b"]]],
    ["www. gets https", "bei WWW.Example.org/pfad, bitte", [["WWW.Example.org/pfad", "https://www.example.org/pfad"]]],
    ["stops at quotes and angle brackets", "<https://example.org/a>\"x\" 'https://example.org/b'", [["https://example.org/a", "https://example.org/a"], ["https://example.org/b", "https://example.org/b"]]],
    ["typographic quotes", "„https://example.org/c“", [["https://example.org/c", "https://example.org/c"]]],
    ["international host in xn-- form", "https://bücher.example/", [["https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"]]],
    ["2,048 characters", long(2048), [[long(2048), long(2048)]]],
    ["2,049 characters", long(2049), []],
    ["mailto", "mailto:someone@example.org", []],
    ["script", "javascript:alert(1) data:text/html,x file:///etc/passwd", []],
    ["scheme without host", "https:// und http://", []],
    ["no address", "nur Text", []],
  ];
  for (const [name, text, want] of rows) assert.deepEqual(runsOf(text), want, name);
});

// One reading, the URL parser's: a link that names, as written, the host, port and user part
// it opens draws the mail's text; any other is drawn as the parser reads it (scheme, host,
// path; no user part). Either asks in every band when the written text reads as another host
// (extra slashes or backslashes, a user part, numeric and shortened IPv4 forms, escapes,
// look-alike characters, other scripts, xn--) or a bidi control on its line may move it.
test("link runs: disguised hosts", () => {
  const rows = [
    // name, text, written, drawn, target, disguised
    ["plain", "https://www.bank.com/login", "https://www.bank.com/login", null, "https://www.bank.com/login", false],
    ["plain with port", "https://bank.example:8443/a", "https://bank.example:8443/a", null, "https://bank.example:8443/a", false],
    ["plain with the default port", "https://www.bank.com:443/", "https://www.bank.com:443/", null, "https://www.bank.com/", false],
    ["upper case", "HTTPS://WWW.BANK.COM/Login", "HTTPS://WWW.BANK.COM/Login", null, "https://www.bank.com/Login", false],
    ["www. plain", "www.bank.com/x", "www.bank.com/x", null, "https://www.bank.com/x", false],
    ["IPv4 address", "http://192.168.1.1/", "http://192.168.1.1/", null, "http://192.168.1.1/", false],
    ["IPv6 address", "http://[::1]:8080/x", "http://[::1]:8080/x", null, "http://[::1]:8080/x", false],
    ["bidi control on another line", "Zeile \u202E\nhttps://www.bank.com/ ok", "https://www.bank.com/", null, "https://www.bank.com/", false],
    ["third slash before a user part", "https:///www.bank.com@evil.example/login", "https:///www.bank.com@evil.example/login",
      "https://evil.example/login", "https://www.bank.com@evil.example/login", true],
    ["backslash before a user part", "https://\\www.bank.com@evil.example/login", "https://\\www.bank.com@evil.example/login",
      "https://evil.example/login", "https://www.bank.com@evil.example/login", true],
    ["backslashes after the colon", "https:\\\\www.bank.com@evil.example/login", "www.bank.com@evil.example/login",
      "https://evil.example/login", "https://www.bank.com@evil.example/login", true],
    ["backslash before an at sign", "https://evil.example\\@www.bank.com/login", "https://evil.example\\@www.bank.com/login",
      "https://evil.example/@www.bank.com/login", "https://evil.example/@www.bank.com/login", true],
    ["backslash in the path", "https://www.bank.com\\login", "https://www.bank.com\\login",
      "https://www.bank.com/login", "https://www.bank.com/login", true],
    ["four slashes", "https:////evil.example/", "https:////evil.example/", "https://evil.example/", "https://evil.example/", true],
    ["decimal IPv4", "http://3232235777/", "http://3232235777/", "http://192.168.1.1/", "http://192.168.1.1/", true],
    ["hexadecimal IPv4", "http://0xC0A80101/", "http://0xC0A80101/", "http://192.168.1.1/", "http://192.168.1.1/", true],
    ["octal IPv4", "http://0300.0250.01.01/", "http://0300.0250.01.01/", "http://192.168.1.1/", "http://192.168.1.1/", true],
    ["shortened IPv4", "http://192.168.257/", "http://192.168.257/", "http://192.168.1.1/", "http://192.168.1.1/", true],
    ["Cyrillic look-alike", "https://www.b\u0430nk.com/", "https://www.b\u0430nk.com/", "https://www.xn--bnk-6cd.com/", "https://www.xn--bnk-6cd.com/", true],
    ["division slash", "https://www.bank.com\u2215login.evil.example/", "https://www.bank.com\u2215login.evil.example/",
      "https://www.bank.xn--comlogin-0f7d.evil.example/", "https://www.bank.xn--comlogin-0f7d.evil.example/", true],
    ["fraction slash", "https://www.bank.com\u2044login.evil.example/", "https://www.bank.com\u2044login.evil.example/",
      "https://www.bank.xn--comlogin-g03d.evil.example/", "https://www.bank.xn--comlogin-g03d.evil.example/", true],
    ["big solidus", "https://www.bank.com\u29f8login.evil.example/", "https://www.bank.com\u29f8login.evil.example/",
      "https://www.bank.xn--comlogin-681f.evil.example/", "https://www.bank.xn--comlogin-681f.evil.example/", true],
    ["combining long solidus", "https://www.bank.com\u0338login.evil.example/", "https://www.bank.com\u0338login.evil.example/",
      "https://www.bank.xn--comlogin-cef.evil.example/", "https://www.bank.xn--comlogin-cef.evil.example/", true],
    ["ideographic full stop", "https://www.bank.com\u3002evil.example/", "https://www.bank.com\u3002evil.example/",
      "https://www.bank.com.evil.example/", "https://www.bank.com.evil.example/", true],
    ["fullwidth full stop", "https://www.bank.com\uff0eevil.example/", "https://www.bank.com\uff0eevil.example/",
      "https://www.bank.com.evil.example/", "https://www.bank.com.evil.example/", true],
    ["halfwidth ideographic full stop", "https://www.bank.com\uff61evil.example/", "https://www.bank.com\uff61evil.example/",
      "https://www.bank.com.evil.example/", "https://www.bank.com.evil.example/", true],
    ["escaped point", "https://www.bank.com%2Elogin.evil.example/", "https://www.bank.com%2Elogin.evil.example/",
      "https://www.bank.com.login.evil.example/", "https://www.bank.com.login.evil.example/", true],
    ["user and password", "https://www.bank.com:login@0f3a9c.io/", "https://www.bank.com:login@0f3a9c.io/", "https://0f3a9c.io/",
      "https://www.bank.com:login@0f3a9c.io/", true],
    ["user part", "https://www.bank.com@0f3a9c.io/", "https://www.bank.com@0f3a9c.io/", "https://0f3a9c.io/", "https://www.bank.com@0f3a9c.io/", true],
    ["xn-- written out", "https://xn--bnk-sna.com/", "https://xn--bnk-sna.com/", null, "https://xn--bnk-sna.com/", true],
    ["international host", "https://bücher.example/", "https://bücher.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", true],
    ["override before the address", "Bitte: \u202Ehttps://0f3a9c.io/?nigol/moc.knab.www//:sptth\u202C danke",
      "https://0f3a9c.io/?nigol/moc.knab.www//:sptth", null, "https://0f3a9c.io/?nigol/moc.knab.www//:sptth", true],
    ["override inside ends the run", "https://www.bank.com/\u202Eexe.pdf", "https://www.bank.com/", null, "https://www.bank.com/", true],
    ["isolate inside ends the run", "https://www.bank.com/\u2067x", "https://www.bank.com/", null, "https://www.bank.com/", true],
  ];
  for (const [name, text, written, drawn, target, disguised] of rows) {
    assert.deepEqual(linkRuns(text).map((r) => [r.written, r.shown, r.target, r.disguised]),
      [[written, drawn ?? written, target, disguised]], name);
  }
  assert.deepEqual(linkRuns("https://www.bank.com\uff0flogin.evil.example/"), [], "fullwidth solidus: no usable host, no link");
});

test("trimUrlEnd keeps a balanced closing bracket only", () => {
  for (const [run, want] of [["a)", "a"], ["a(b)", "a(b)"], ["a(b))", "a(b)"], ["a]].", "a"], ["a”", "a"], ["a/", "a/"], ["", ""]]) {
    assert.equal(trimUrlEnd(run), want, run);
  }
});

test("safeLinkTarget", () => {
  const rows = [
    [" https://example.org ", "https://example.org/"], ["HTTP://EXAMPLE.org/A", "http://example.org/A"],
    ["https://user:pw@example.org/", "https://user:pw@example.org/"],
    ["ftp://example.org/", null], ["/relativ", null], ["", null], [null, null], ["https://", null],
    ["javascript:alert(1)", null], ["data:image/png;base64,AAAA", null], ["file:///etc/passwd", null],
  ];
  for (const [raw, want] of rows) assert.equal(safeLinkTarget(raw), want, String(raw));
});

test("linkWarnings", () => {
  const de = TRANSLATIONS.de;
  const mismatch = (text) => de.linkWarnMismatch.replace("{text}", text);
  const rows = [
    ["mismatch", "www.meine-bank.de", "https://evil.example/login", [mismatch("www.meine-bank.de")]],
    ["mismatch with scheme and path", "https://meine-bank.de/login", "https://evil.example/", [mismatch("https://meine-bank.de/login")]],
    ["shown text cut to 80", `bank.de/${"x".repeat(100)}`, "https://evil.example/", [mismatch(`bank.de/${"x".repeat(100)}`.slice(0, 80))]],
    ["file-like name", "Rechnung.pdf", "https://evil.example/", []],
    ["same host", "example.org", "https://example.org/a", []],
    ["subdomain as target", "bank.de", "https://login.bank.de/", []],
    ["subdomain as text", "login.bank.de", "https://bank.de/", []],
    ["www. on the text", "www.bank.de", "https://login.bank.de/", []],
    ["www. on the target", "login.bank.de", "https://www.bank.de/", []],
    ["look-alike is no subdomain", "bank.de", "https://evilbank.de/", [mismatch("bank.de")]],
    ["plain words", "Hier klicken", "https://evil.example/", []],
    ["userinfo", "Hier klicken", "https://www.bank.de@evil.example/", [de.linkWarnUserinfo]],
    ["idn", "Hier", "https://xn--bcher-kva.example/", [de.linkWarnIdn]],
    ["all three in order", "paypal.com", "https://paypal.com@xn--pypal-4ve.example/", [de.linkWarnUserinfo, de.linkWarnIdn, mismatch("paypal.com")]],
    ["target not parsable", "bank.de", "kaputt", []],
  ];
  for (const [name, text, target, want] of rows) assert.deepEqual(linkWarnings(text, target), want, name);
});

// Link texts compared as they are seen: folded (NFKC, no bidi controls, no invisible
// characters), without trailing dots and blanks, and every address in a longer text.
test("linkWarnings: texts that hide the address they show", () => {
  const de = TRANSLATIONS.de;
  const mismatch = (text) => [de.linkWarnMismatch.replace("{text}", text)];
  const evil = "https://evil.example/login";
  const rows = [
    ["right-to-left override, shown as paypal.com", "\u202emoc.lapyap", evil, mismatch("moc.lapyap")],
    ["isolates and marks around the host", "\u2067www.paypal.com\u2069\u200f", evil, mismatch("www.paypal.com")],
    ["fullwidth dot", "www.paypal\uff0ecom", evil, mismatch("www.paypal.com")],
    ["ideographic full stop", "paypal\u3002com", evil, mismatch("paypal.com")],
    ["fullwidth letters", "ｐａｙｐａｌ.ｃｏｍ", evil, mismatch("paypal.com")],
    ["zero-width space inside", "pay\u200bpal.com", evil, mismatch("paypal.com")],
    ["trailing dot, blank and invisible", "paypal.com. \u200b", evil, mismatch("paypal.com")],
    ["address in a sentence", "Login at https://www.paypal.com", evil, mismatch("Login at https://www.paypal.com")],
    ["address in brackets in a sentence", "Konto prüfen (www.paypal.com).", evil, mismatch("Konto prüfen (www.paypal.com)")],
    ["address in brackets alone", "(paypal.com)", evil, mismatch("(paypal.com)")],
    ["second address counts", "bank.de oder paypal.com", "https://bank.de/", mismatch("bank.de oder paypal.com")],
    // Must not fire.
    ["sentence with the target's host", "Login at https://www.paypal.com", "https://www.paypal.com/signin", []],
    ["folded host is the target's", "www.paypal\uff0ecom", "https://paypal.com/", []],
    ["sentence without an address", "Jetzt bis 12.10.2026 zahlen.", evil, []],
    ["file name in a sentence", "Ihre Rechnung.pdf ansehen", evil, []],
    ["mail address is no host", "Fragen an info@paypal.com", evil, []],
  ];
  for (const [name, text, target, want] of rows) assert.deepEqual(linkWarnings(text, target), want, name);
});
