// Uploading from a folder page in a real browser: three chosen files arrive
// intact in the folder on show and their progress blocks go away.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { launchBrowser, startServer } from "./harness.mjs";

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

let server;
let share;
let browser;

before(async () => {
  server = await startServer({
    makeShare: (root) => fs.mkdirSync(path.join(root, "docs")),
    prefix: "ferrova-browser-upload-",
  });
  share = server.share;
  browser = await launchBrowser({ timeout: 30000 });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("three chosen files arrive intact and their progress blocks go away", async () => {
  const chosen = path.join(server.work, "chosen");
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
    const answer = await page.goto(`${server.base}/docs`, {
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
