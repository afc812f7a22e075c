// A page whose address begins with "//" (//docs, or the search /SEARCH//docs)
// must keep its uploads and current-path links on this host: a browser reads
// a target beginning with "//" as another host's address. Every request the
// page makes for any other host is recorded and stopped inside the browser,
// and the browser resolves no host name at all. Starts the built program
// (FERROVA_BINARY) on a free loopback port and stops it by its PID.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

let work;
let server;
let browser;
let base;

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

async function waitForPort(port, proc, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) throw new Error(`server exited: ${proc.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('server did not start');
}

before(async () => {
  const binary = process.env.FERROVA_BINARY;
  assert.ok(binary, 'FERROVA_BINARY is not set');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'ferrova-browser-'));
  const exeDir = path.join(work, 'exe');
  const temp = path.join(work, 'temp');
  const share = path.join(work, 'share');
  fs.mkdirSync(exeDir);
  fs.mkdirSync(temp);
  fs.mkdirSync(path.join(share, 'docs', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(share, 'docs', 'a.txt'), 'a');
  const exe = path.join(exeDir, path.basename(binary));
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  const port = await freePort();
  const env = { ...process.env, TEMP: temp };
  delete env.TMP;
  server = spawn(exe, [`path=${share}`, `port=${port}`],
                 { cwd: exeDir, env, stdio: ['ignore', 'ignore', 'ignore'] });
  await waitForPort(port, server, 20000);
  base = `http://127.0.0.1:${port}`;

  const args = ['--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run',
                '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.once('exit', resolve));
    process.kill(server.pid, 'SIGTERM');
    const timer = setTimeout(() => process.kill(server.pid, 'SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const cases = [
  // [page, path the upload posts to, current-path links]
  ['/docs', '/docs', ['/', '/docs']],
  ['//docs', '//docs', ['/', '/', '//docs']],
  ['/SEARCH//docs?q=a', '//docs', ['/', '/', '//docs']],
  ['/SEARCH?q=a', '/', ['/']],
];

for (const [address, postPath, linkPaths] of cases) {
  test(`on ${address} uploads and path links stay on this host`, async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const elsewhere = [];
    const posts = [];
    await page.route('**/*', (route) => {
      const request = route.request();
      const url = new URL(request.url());
      if (url.host !== new URL(base).host) {
        elsewhere.push(`${request.method()} ${request.url()}`);
        return route.abort();
      }
      if (request.method() === 'POST') {
        posts.push(url.pathname);
        return route.fulfill({ status: 200, body: '' });
      }
      return route.continue();
    });
    await page.goto(base + address);

    const links = await page.$eval('#links', (el) =>
      [...el.querySelectorAll('a')].map((a) => a.href));
    assert.deepEqual(links, linkPaths.map((p) => base + p));

    const posted = page.waitForRequest((r) => r.method() === 'POST', { timeout: 5000 })
      .catch(() => null);
    await page.setInputFiles('#file-input',
                             [{ name: 'up.txt', mimeType: 'text/plain', buffer: Buffer.from('u') }]);
    const request = await posted;
    assert.ok(request, 'no upload request');
    assert.equal(new URL(request.url()).host, new URL(base).host, request.url());
    // The route handler runs after the request event.
    for (let i = 0; i < 40 && posts.length + elsewhere.length === 0; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(posts, [postPath]);
    assert.deepEqual(elsewhere, []);
    await context.close();
  });
}
