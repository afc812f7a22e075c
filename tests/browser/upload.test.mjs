// Uploading from a folder page in a real browser: three chosen files arrive
// intact in the folder on show and their progress blocks go away.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const BINARY = process.env.FERROVA_BINARY ?? "";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) return false;
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

let work;
let share;
let child;
let port;
let browser;

before(async () => {
  assert.ok(BINARY, "FERROVA_BINARY is not set");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "ferrova-browser-upload-"));
  share = path.join(work, "share");
  fs.mkdirSync(path.join(share, "docs"), { recursive: true });
  const exeDir = path.join(work, "exe");
  fs.mkdirSync(exeDir);
  const exe = path.join(exeDir, path.basename(BINARY));
  fs.copyFileSync(BINARY, exe);
  fs.chmodSync(exe, 0o755);
  const temp = path.join(work, "temp");
  fs.mkdirSync(temp);

  port = await freePort();
  const env = { ...process.env, TEMP: temp };
  delete env.TMP;
  child = spawn(exe, [`path=${share}`, `port=${port}`], {
    cwd: exeDir,
    env,
    stdio: ["ignore", "ignore", "ignore"],
  });
  assert.ok(await waitForPort(port, child, 20000), "server did not start");

  const args = [
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args,
    timeout: 30000,
  });
});

after(async () => {
  await browser?.close();
  if (child && child.exitCode === null) {
    process.kill(child.pid, "SIGTERM");
    await new Promise((resolve) => {
      const timer = setTimeout(() => {
        if (child.exitCode === null) process.kill(child.pid, "SIGKILL");
        resolve();
      }, 5000);
      child.once("exit", () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("three chosen files arrive intact and their progress blocks go away", async () => {
  const chosen = path.join(work, "chosen");
  fs.mkdirSync(chosen);
  const files = [
    ["报告.pdf", randomBytes(64 * 1024)],
    ["a b+c.txt", Buffer.from("plain text\r\nwith lines\n")],
    // Large enough for the bar to move while it is sent.
    ["big.bin", randomBytes(8 * 1024 * 1024 + 3)],
  ];
  for (const [name, bytes] of files) {
    fs.writeFileSync(path.join(chosen, name), bytes);
  }

  const page = await browser.newPage();
  try {
    const answer = await page.goto(`http://127.0.0.1:${port}/docs`, {
      timeout: 15000,
    });
    assert.equal(answer.status(), 200);
    await page.setInputFiles(
      "#file-input",
      files.map(([name]) => path.join(chosen, name)),
      { timeout: 10000 },
    );

    // One overlay with a block per file, named after it.
    const blocks = page.locator(
      ".progress-bar-container .file-progress-container",
    );
    await waitFor(
      async () => (await blocks.count()) === 3,
      10000,
      "three progress blocks",
    );

    await waitFor(allStored, 30000, "the uploaded files");
    for (const [name, bytes] of files) {
      const stored = fs.readFileSync(path.join(share, "docs", name));
      assert.equal(stored.length, bytes.length, name);
      assert.equal(sha256(stored), sha256(bytes), name);
    }
    assert.deepEqual(
      fs.readdirSync(path.join(share, "docs")).sort(),
      files.map(([name]) => name).sort(),
    );

    // Each block goes 3 s after its body was sent; then the overlay hides.
    await waitFor(async () => (await blocks.count()) === 0, 15000, "blocks to go");
    const overlay = page.locator(".progress-bar-container");
    assert.equal(await overlay.count(), 1);
    assert.equal(await overlay.evaluate((e) => getComputedStyle(e).display), "none");
  } finally {
    await page.close();
  }

  function allStored() {
    return files.every(([name, bytes]) => {
      try {
        return fs.statSync(path.join(share, "docs", name)).size === bytes.length;
      } catch {
        return false;
      }
    });
  }
});
