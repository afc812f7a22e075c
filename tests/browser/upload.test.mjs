// Uploading from a folder page in a real browser: three chosen files arrive
// intact in the folder on show and their progress blocks go away; an upload
// that is not stored (a failed store, a session that ended) keeps its block,
// marked as failed.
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
    makeShare: (root) => {
      fs.mkdirSync(path.join(root, "docs"));
      fs.mkdirSync(path.join(root, "broken"));
    },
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

// Chooses `name` (a small file made in the work folder) on `page` and waits
// for its block to show the failure; the block must still be there after
// the 3 s in which a stored file's block goes.
async function expectFailedBlock(page, work, name) {
  const chosen = path.join(work, `chosen-${name}`);
  fs.mkdirSync(chosen, { recursive: true });
  fs.writeFileSync(path.join(chosen, name), randomBytes(32 * 1024));
  await page.setInputFiles("#file-input", path.join(chosen, name), {
    timeout: 10000,
  });
  const block = page.locator(".progress-bar-container .file-progress-container");
  const title = block.locator("h2");
  await waitFor(
    async () => (await title.count()) === 1 &&
      (await title.textContent()) === `${name} 上传失败`,
    15000,
    "the block to be marked as failed",
  );
  const fill = block.locator(".progress-bar .progress");
  assert.equal(
    await fill.evaluate((e) => getComputedStyle(e).backgroundColor),
    "rgb(255, 0, 0)",
  );
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(await block.count(), 1, "the failed block went away");
  assert.equal(await page.locator(".progress-bar-container").evaluate(
    (e) => getComputedStyle(e).display), "block");
  // Closing it still works, and hides the overlay.
  await block.locator(".close-btn").click();
  assert.equal(await block.count(), 0);
}

test("a failed store keeps its block, marked as failed", async () => {
  const page = await browser.newPage();
  try {
    assert.equal((await page.goto(`${server.base}/broken`)).status(), 200);
    // The folder on show becomes a file: nothing can be stored below it.
    fs.rmdirSync(path.join(share, "broken"));
    fs.writeFileSync(path.join(share, "broken"), "a file now");
    const answered = page.waitForResponse((r) => r.request().method() === "POST");
    const failure = expectFailedBlock(page, server.work, "lost.txt");
    assert.equal((await answered).status(), 500);
    await failure;
    assert.equal(fs.readFileSync(path.join(share, "broken"), "utf8"), "a file now");
  } finally {
    await page.close();
  }
});

test("an upload after the session ended keeps its block, marked as failed", async () => {
  const password = "Ferrova-upload 密码";
  const guarded = await startServer({
    args: [`password=${password}`],
    makeShare: (root) => fs.mkdirSync(path.join(root, "docs")),
    prefix: "ferrova-browser-upload-login-",
  });
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${guarded.base}/docs`);
    await page.fill("#password", password);
    await page.click("button[type=submit]");
    await page.waitForURL(`${guarded.base}/`);
    await page.goto(`${guarded.base}/docs`);
    assert.equal(page.url(), `${guarded.base}/docs`);
    // The session ends on the server side (as after a restart or 15 idle
    // minutes): its record goes.
    const temp = fs.readdirSync(guarded.temp).filter((n) => n.startsWith("ferrova"));
    assert.equal(temp.length, 1);
    const records = path.join(guarded.temp, temp[0]);
    const removed = fs.readdirSync(records);
    assert.ok(removed.length > 0, "no session record to remove");
    for (const name of removed) fs.rmSync(path.join(records, name), { recursive: true });

    // The POST is redirected to the login page, whose 200 is no success.
    const redirected = page.waitForResponse((r) => r.status() === 307);
    await expectFailedBlock(page, guarded.work, "late.txt");
    assert.equal((await redirected).headers().location, "/Authorization");
    assert.deepEqual(fs.readdirSync(path.join(guarded.share, "docs")), []);
  } finally {
    await context.close();
    await guarded.stop();
  }
});
