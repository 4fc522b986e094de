// Starting and stopping the loopback bridge (BJW_LOOPBACK_BRIDGE) for a test file.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

// { process, url, token, config_dir }, or { skip } when no keyring could start.
export async function startBridge(env = {}) {
  const child = spawn(process.env.BJW_LOOPBACK_BRIDGE, [], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("loopback_bridge nannte nach 60 s noch keine Adresse"));
    }, 60_000);
    lines.once("line", (line) => { clearTimeout(timer); resolve(line); });
    child.once("exit", (code) => { clearTimeout(timer); reject(new Error(`loopback_bridge endete mit ${code} vor seiner Adresse`)); });
  });
  const info = JSON.parse(first);
  if (info.skip) {
    await new Promise((ok) => child.once("exit", ok));
    return { skip: info.skip };
  }
  return { process: child, ...info };
}

export async function stopBridge(b) {
  if (!b?.process || b.process.exitCode !== null) return;
  const ended = new Promise((ok) => b.process.once("exit", ok));
  b.process.stdin.end();
  const timer = setTimeout(() => b.process.kill("SIGKILL"), 30_000);
  await ended;
  clearTimeout(timer);
}
