// A throwaway Dovecot for a loopback test, started as the mail tests start it
// (scripts/dovecot-peer); the lifeline pipe ends it with this process.
import { spawn, spawnSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const PEER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../scripts/dovecot-peer");

// { dir, imaps, pop3s, password, lifeline }, or { skip } when it did not start.
export async function startDovecot() {
  const dir = await mkdtemp(path.join(os.tmpdir(), "bjw-dovecot."));
  const child = spawn(PEER, ["start", dir, "3"], { stdio: ["ignore", "pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => { out += d; });
  child.stderr.on("data", (d) => { out += d; });
  const code = await new Promise((ok) => child.once("exit", ok));
  await new Promise((ok) => setImmediate(ok));
  const lifeline = child.stdio[3];
  const m = /imaps=(\d+) pop3s=(\d+)/.exec(out);
  if (code !== 0 || !m) {
    lifeline.destroy();
    await rm(dir, { recursive: true, force: true });
    return { skip: `Dovecot startete nicht (${code}): ${out.trim()}` };
  }
  const password = (await readFile(path.join(dir, "password"), "utf8")).trim();
  return { dir, imaps: Number(m[1]), pop3s: Number(m[2]), password, lifeline };
}

export async function stopDovecot(dovecot) {
  if (!dovecot?.dir) return;
  spawnSync(PEER, ["stop", dovecot.dir]);
  dovecot.lifeline.destroy();
  await rm(dovecot.dir, { recursive: true, force: true });
}

export function doveadm(dovecot, args, input) {
  const r = spawnSync(PEER, ["doveadm", dovecot.dir, ...args], { input, encoding: "utf8" });
  assert.equal(r.status, 0, `doveadm ${args.join(" ")}: ${r.stdout}${r.stderr}`);
  return r.stdout;
}
