// A page whose address begins with "//" (//docs, or the search /SEARCH//docs)
// must keep its uploads and current-path links on this host: a browser reads
// a target beginning with "//" as another host's address. Every request the
// page makes for any other host is recorded and stopped inside the browser,
// and the browser resolves no host name at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, startServer } from './harness.mjs';

let server;
let browser;
let base;

before(async () => {
  server = await startServer({
    makeShare: (share) => {
      fs.mkdirSync(path.join(share, 'docs', 'sub'), { recursive: true });
      fs.writeFileSync(path.join(share, 'docs', 'a.txt'), 'a');
    },
  });
  base = server.base;
  // The harness's flags, plus a resolver that resolves no name but the
  // loopback address, so not even a look-up leaves the machine.
  const args = ['--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run',
                '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await launchBrowser({ args });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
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
