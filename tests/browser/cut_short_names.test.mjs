// Names a browser would cut short inside a link: it drops tabs and line
// breaks anywhere and strips control characters and blanks from the ends.
// A folder "\t" (one upload of "\t/evil.example/x.txt" makes it) gave the
// link "/\t/evil.example/x.txt", which Chromium opened as
// http://evil.example/x.txt. Every row link of listings and of a search of
// the whole share must resolve, in Chromium, to this host and to its file.
// Requests for any other host are recorded and stopped inside the browser,
// which resolves no host name at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, startServer } from './harness.mjs';

// Relative path in the share and content of every file.
const files = [
  ['\t/evil.example/x.txt', 'evil'],
  [' x-lead.txt', 'lead'],
  ['x-trail.txt ', 'trail'],
  ['  x  ', 'blanks'],
  ['\nx\r.txt', 'breaks'],
  ['x\x7f\x01.txt', 'controls'],
  ['sub /x-in.txt', 'inner'],
];
// The text a browser shows: its HTML parser reads a CR as a line break.
const shown = (name) => name.replace(/\r/g, '\n');
const contentOf = new Map(files.map(([name, content]) => [shown(name.split('/').pop()), content]));

let server;
let browser;
let base;

before(async () => {
  server = await startServer({
    prefix: 'ferrova-cut-short-',
    makeShare: (share) => {
      for (const [name, content] of files) {
        fs.mkdirSync(path.dirname(path.join(share, name)), { recursive: true });
        fs.writeFileSync(path.join(share, name), content);
      }
    },
  });
  base = server.base;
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

async function openGuarded() {
  const context = await browser.newContext();
  const elsewhere = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.host !== new URL(base).host) {
      elsewhere.push(route.request().url());
      return route.abort();
    }
    return route.continue();
  });
  return { context, page: await context.newPage(), elsewhere };
}

// [page, names its rows show (as the browser shows the text nodes), and for
// a folder a name its own page lists]
const pages = [
  ['/', ['\t', 'sub ', ' x-lead.txt', 'x-trail.txt ', '  x  ', '\nx\r.txt', 'x\x7f\x01.txt'],
   { '\t': 'evil.example', 'sub ': 'x-in.txt' }],
  ['/%09', ['evil.example'], { 'evil.example': 'x.txt' }],
  ['/%09/evil.example', ['x.txt'], {}],
  ['/SEARCH?q=x', files.map(([name]) => name.split('/').pop()), {}],
];

for (const [address, names, folders] of pages) {
  test(`row links on ${address} resolve to this host and their entries`, async () => {
    const { context, page, elsewhere } = await openGuarded();
    await page.goto(base + address);
    const links = await page.$$eval('tbody a', (all) =>
      all.map((a) => ({ text: a.textContent, href: a.href })));
    assert.deepEqual(links.map((l) => l.text).sort(), names.map(shown).sort());

    for (const { text, href } of links) {
      assert.equal(new URL(href).host, new URL(base).host, JSON.stringify(href));
      if (text in folders) {
        const folder = await context.newPage();
        await folder.goto(href);
        const inner = await folder.$$eval('tbody a', (all) => all.map((a) => a.textContent));
        assert.ok(inner.includes(folders[text]), `${JSON.stringify(href)}: ${inner}`);
        await folder.close();
      } else {
        const answer = await context.request.get(href);
        assert.equal(answer.status(), 200, href);
        assert.equal(await answer.text(), contentOf.get(text), JSON.stringify(href));
      }
    }

    // A click as a user makes it: the file opens in a new tab from this host.
    const visible = links.find((l) => l.text === ' x-lead.txt' || l.text === 'x.txt');
    if (visible) {
      const [popup] = await Promise.all([
        context.waitForEvent('page'),
        page.locator('tbody a').nth(links.indexOf(visible)).click(),
      ]);
      await popup.waitForLoadState();
      assert.equal(new URL(popup.url()).host, new URL(base).host);
      assert.equal(await popup.evaluate(() => document.body.textContent),
                   contentOf.get(visible.text));
    }
    assert.deepEqual(elsewhere, []);
    await context.close();
  });
}
