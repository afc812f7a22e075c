// Logging in with a real browser: the redirect to the login page, the error
// line for a wrong password, and a session that keeps working across pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const PASSWORD = 'Zebra-7 密码';
const START_TIMEOUT_MS = 20000;

let work;
let server;
let base;
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (server.exitCode !== null) throw new Error(`server ended: ${server.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => {
        socket.end();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('server did not start');
}

before(async () => {
  const binary = process.env.FERROVA_BINARY;
  assert.ok(binary, 'FERROVA_BINARY is not set');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrova-login-'));
  const exeDir = path.join(work, 'exe');
  const temp = path.join(work, 'temp');
  const root = path.join(work, 'share');
  for (const dir of [exeDir, temp, path.join(root, 'docs', 'deeper')]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  fs.writeFileSync(path.join(root, 'docs', 'note.txt'), 'hello');
  const exe = path.join(exeDir, path.basename(binary));
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, TEMP: temp };
  delete env.TMP;
  server = spawn(exe, [`password=${PASSWORD}`, `port=${port}`, `path=${root}`], {
    cwd: exeDir,
    env,
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  await waitForPort(port);
  const args = ['--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    process.kill(server.pid, 'SIGTERM');
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (server.exitCode === null) process.kill(server.pid, 'SIGKILL');
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('login page, wrong password, right password, pages afterwards', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto(`${base}/`);
    assert.equal(page.url(), `${base}/Authorization`);
    assert.equal(await page.title(), 'Ferrova - 用户认证');
    assert.equal(await page.locator('h1').textContent(), '用户登陆认证');
    assert.equal(await page.locator('.error-message').count(), 0);

    await page.fill('#password', 'wrong guess');
    await Promise.all([page.waitForURL(`${base}/Authorization`), page.click('button[type=submit]')]);
    await page.locator('.error-message').waitFor();
    assert.equal(await page.locator('.error-message').textContent(), '密码错误，请重新输入！');
    assert.equal((await context.cookies()).length, 0);

    await page.fill('#password', PASSWORD);
    await page.click('button[type=submit]');
    // The answer's refresh snippet sends the browser on to the listing.
    await page.waitForURL(`${base}/`);
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    assert.match(cookies[0].value, /^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/);

    // The listing's links lead on through the folders, the session with them.
    assert.equal(await page.locator('a', { hasText: 'docs' }).count(), 1);
    await Promise.all([page.waitForURL(`${base}/docs`), page.click('a:text-is("docs")')]);
    assert.equal(await page.locator('a:text-is("note.txt")').count(), 1);
    await Promise.all([page.waitForURL(`${base}/docs/deeper`), page.click('a:text-is("deeper")')]);
    const icon = await page.request.get(`${base}/images/folder.png`);
    assert.equal(icon.status(), 200);
    assert.equal(icon.headers()['content-type'], 'image/png');
    await page.goBack();
    assert.equal(page.url(), `${base}/docs`);
    const file = await page.request.get(`${base}/docs/note.txt`);
    assert.equal(file.status(), 200);
    assert.equal(await file.text(), 'hello');
    const response = await page.goto(`${base}/`);
    assert.equal(response.status(), 200);
    assert.equal(page.url(), `${base}/`);

    // A second browser without the cookie is still sent to the login page.
    const stranger = await browser.newContext();
    const other = await stranger.newPage();
    await other.goto(`${base}/docs/`);
    assert.equal(other.url(), `${base}/Authorization`);
    await stranger.close();
  } finally {
    await context.close();
  }
});
