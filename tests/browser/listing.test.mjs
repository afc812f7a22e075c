// The listing page in a real browser: the current-path line, the search
// form's target, the upload overlay and the narrow-screen columns. Starts
// the built program (FERROVA_BINARY) on a free loopback port over a fresh
// share and stops it by its PID.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openPage as openIn, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, '..', '..', 'test-artifacts');

let server;
let browser;
let base;

function makeShare(root) {
  fs.mkdirSync(path.join(root, 'docs', '2024'), { recursive: true });
  fs.mkdirSync(path.join(root, '报告'));
  fs.mkdirSync(path.join(root, '.hidden'));
  fs.writeFileSync(path.join(root, 'docs', 'a b.txt'), 'space');
  fs.writeFileSync(path.join(root, 'docs', 'Tom & Jerry.mp4'), 'tom');
  fs.writeFileSync(path.join(root, '报告', '年报.pdf'), '%PDF-1.4');
  fs.writeFileSync(path.join(root, 'hash#name.txt'), 'hash');
  fs.writeFileSync(path.join(root, 'notes.txt'), 'x'.repeat(1310720));
  fs.writeFileSync(path.join(root, '.profile'), 'dot');
}

before(async () => {
  server = await startServer({ makeShare });
  base = server.base;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

const openPage = (url, viewport) => openIn(browser, url, viewport);

async function pathLine(page) {
  return page.$eval('#links', (el) => ({
    text: el.textContent,
    hrefs: [...el.querySelectorAll('a')].map((a) => a.getAttribute('href')),
  }));
}

test('the current-path line of /docs/2024 links every level', async () => {
  const page = await openPage(`${base}/docs/2024`);
  assert.deepEqual(await pathLine(page), {
    text: '根目录 / docs / 2024',
    hrefs: ['/', '/docs', '/docs/2024'],
  });
  const shown = await page.$eval('#links', (el) => el.parentElement.innerText);
  assert.match(shown, /当前路径: 根目录 \/ docs \/ 2024/);
  await page.context().close();
});

test('the root page gets the root link and an empty link to /', async () => {
  const page = await openPage(`${base}/`);
  assert.deepEqual(await pathLine(page), { text: '根目录 / ', hrefs: ['/', '/'] });
  await page.context().close();
});

test('a non-ASCII folder is shown decoded and linked encoded', async () => {
  const page = await openPage(`${base}/`);
  await Promise.all([page.waitForURL('**/%E6%8A%A5%E5%91%8A'),
                     page.click('a:text-is("报告")')]);
  assert.equal(new URL(page.url()).pathname, '/%E6%8A%A5%E5%91%8A');
  assert.deepEqual(await pathLine(page), {
    text: '根目录 / 报告',
    hrefs: ['/', '/%E6%8A%A5%E5%91%8A'],
  });
  // Its file opens in a new tab, with the file's own content type.
  const pdf = encodeURI('/报告/年报.pdf');
  const [popup, response] = await Promise.all([
    page.context().waitForEvent('page'),
    page.context().waitForEvent('response', (r) => new URL(r.url()).pathname === pdf),
    page.click('a:text-is("年报.pdf")'),
  ]);
  assert.equal(new URL(popup.url()).pathname, pdf);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'application/pdf');
  await page.context().close();
});

test('the search form targets /SEARCH plus the folder on show', async () => {
  const page = await openPage(`${base}/docs`);
  assert.equal(await page.$eval('form', (f) => f.action), `${base}/SEARCH/docs`);

  // A result page for /SEARCH/docs: the listing's bytes under that address.
  const docs = await (await fetch(`${base}/docs`)).text();
  await page.route('**/SEARCH/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: docs }));
  await page.goto(`${base}/SEARCH/docs?q=a`);
  assert.deepEqual(await pathLine(page), { text: '根目录 / docs', hrefs: ['/', '/docs'] });
  assert.equal(await page.$eval('form', (f) => f.action), `${base}/SEARCH/docs`);

  // Searching again sends only q, as a GET, to the same folder.
  await page.fill('input[name="q"]', 'tom jerry');
  const [request] = await Promise.all([page.waitForRequest('**/SEARCH/docs?*'),
                                       page.click('input[type="submit"]')]);
  assert.equal(request.method(), 'GET');
  assert.equal(new URL(request.url()).search, '?q=tom+jerry');

  // An upload from the result page goes to the searched folder.
  await page.goto(`${base}/SEARCH/docs?q=a`);
  const posted = page.waitForRequest((r) => r.method() === 'POST');
  await page.setInputFiles('#file-input',
                           [{ name: 'up.txt', mimeType: 'text/plain', buffer: Buffer.from('u') }]);
  assert.equal(new URL((await posted).url()).pathname, '/docs');
  await page.context().close();
});

test('three chosen files: three uploads at once, three blocks in one overlay', async () => {
  const page = await openPage(`${base}/docs`);
  // Hold every POST until all three have started: uploads made one after
  // another would never get there.
  const held = [];
  let release;
  const allStarted = new Promise((resolve) => { release = resolve; });
  await page.route('**/docs', async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    held.push(route);
    if (held.length === 3) release();
  });

  const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
                                       page.click('#upload-btn')]);
  assert.equal(chooser.isMultiple(), true);
  const names = ['one.txt', 'two.txt', '三.txt'];
  await chooser.setFiles(names.map((name, i) => ({
    name, mimeType: 'text/plain', buffer: Buffer.from('x'.repeat(1000 * (i + 1))),
  })));

  const timeout = new Promise((_, reject) =>
    setTimeout(() => reject(new Error(`only ${held.length} uploads started`)), 5000));
  await Promise.race([allStarted, timeout]);

  const overlay = await page.$$eval('.progress-bar-container', (all) => all.map((o) => ({
    display: getComputedStyle(o).display,
    parent: o.parentElement.tagName,
    blocks: [...o.children].map((b) => ({
      cls: b.className,
      parts: [...b.children].map((c) => `${c.tagName}.${c.className}`),
      close: b.querySelector('.close-btn').textContent,
      name: b.querySelector('h2').textContent,
      fill: !!b.querySelector('.progress-bar > .progress'),
    })),
  })));
  assert.equal(overlay.length, 1);
  assert.equal(overlay[0].display, 'block');
  assert.equal(overlay[0].parent, 'BODY');
  assert.deepEqual(overlay[0].blocks.map((b) => b.name), names);
  for (const block of overlay[0].blocks) {
    assert.equal(block.cls, 'file-progress-container');
    assert.deepEqual(block.parts, ['SPAN.close-btn', 'H2.', 'DIV.progress-bar']);
    assert.equal(block.close, '×');
    assert.equal(block.fill, true);
  }

  const bodies = held.map((route) => route.request().postDataBuffer().toString('utf-8'));
  for (const name of names) {
    assert.ok(bodies.some((b) => b.includes(`name="file"; filename="${name}"`)), name);
  }
  for (const body of bodies) {
    assert.equal((body.match(/Content-Disposition:/gi) || []).length, 1, body);
  }
  for (const route of held) await route.continue();

  // Once a body is out its bar is full, until the block goes 3000 ms later.
  await page.waitForFunction(() => {
    const fills = [...document.querySelectorAll('.progress-bar-container .progress')];
    return fills.length === 3 && fills.every((f) => f.style.width === '100%');
  }, null, { timeout: 2500 });

  // 3000 ms after each body has gone out its block goes, then the overlay.
  await page.waitForFunction(() => {
    const o = document.querySelector('.progress-bar-container');
    return o.children.length === 0 && getComputedStyle(o).display === 'none';
  }, null, { timeout: 10000 });
  assert.equal(await page.$$eval('.progress-bar-container', (all) => all.length), 1);
  await page.context().close();
});

test('closing blocks: the overlay stays for the other and hides after the last', async () => {
  const page = await openPage(`${base}/docs`);
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(r.url()); });
  // Nothing is chosen: nothing starts.
  await page.setInputFiles('#file-input', []);
  assert.equal(await page.$$eval('.progress-bar-container', (all) => all.length), 0);

  // Uploads that never finish keep their blocks until closed.
  await page.route('**/docs', (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    return undefined;
  });
  await page.setInputFiles('#file-input', [
    { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') },
    { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b') },
  ]);
  await page.waitForSelector('.file-progress-container >> nth=1');
  // Every close button sits at the overlay's top right corner, so the one
  // a user can reach is the last block's.
  await page.click('.file-progress-container:has(h2:text-is("b.txt")) .close-btn');
  const afterOne = await page.$eval('.progress-bar-container', (o) => ({
    display: getComputedStyle(o).display,
    names: [...o.querySelectorAll('h2')].map((h) => h.textContent),
  }));
  assert.deepEqual(afterOne, { display: 'block', names: ['a.txt'] });
  await page.click('.file-progress-container .close-btn');
  assert.equal(await page.$eval('.progress-bar-container',
                                (o) => `${getComputedStyle(o).display}/${o.children.length}`),
               'none/0');
  assert.equal(posts.length, 2);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().close();
});

test('61 files in a 800x600 window: the overlay fits and the last close button works', async () => {
  const page = await openPage(`${base}/docs`, { width: 800, height: 600 });
  // Uploads that never finish keep all 61 blocks.
  await page.route('**/docs', (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    return undefined;
  });
  const names = Array.from({ length: 61 }, (_, i) => `file-${String(i + 1).padStart(2, '0')}.txt`);
  await page.setInputFiles('#file-input', names.map((name) => ({
    name, mimeType: 'text/plain', buffer: Buffer.from(name),
  })));
  await page.waitForFunction(() =>
    document.querySelectorAll('.file-progress-container').length === 61);

  const box = await page.$eval('.progress-bar-container', (o) => {
    const r = o.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, scrollHeight: o.scrollHeight, clientHeight: o.clientHeight };
  });
  assert.ok(box.top >= 0 && box.bottom <= 600, `overlay from ${box.top} to ${box.bottom}`);
  assert.ok(box.scrollHeight > box.clientHeight, 'the blocks scroll inside the overlay');

  // The last block scrolls into view inside the overlay.
  const last = page.locator('.file-progress-container').last();
  await last.locator('h2').scrollIntoViewIfNeeded();
  const title = await last.locator('h2').boundingBox();
  assert.ok(title.y >= 0 && title.y + title.height <= 600, `last title at ${title.y}`);

  // A real click (Playwright refuses one on a hidden or covered element)
  // removes the last block and only that one.
  await last.locator('.close-btn').click({ timeout: 5000 });
  const left = await page.$$eval('.file-progress-container h2', (all) => all.map((h) => h.textContent));
  assert.deepEqual(left, names.slice(0, 60));
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().close();
});

test('below 768 px only the name and size columns remain', async () => {
  const columns = (page) => page.$$eval('table.table tr', (rows) => rows.map((row) =>
    [...row.children].map((cell) => getComputedStyle(cell).display)));
  const wide = await openPage(`${base}/docs`, { width: 1024, height: 768 });
  for (const row of await columns(wide)) assert.ok(!row.includes('none'), row.join());
  await wide.context().close();

  const narrow = await openPage(`${base}/docs`, { width: 600, height: 800 });
  const rows = await columns(narrow);
  assert.ok(rows.length >= 3);
  for (const row of rows) assert.deepEqual(row.map((d) => d === 'none'), [false, true, true, false]);
  const share = await narrow.$eval('table.table', (t) =>
    t.querySelector('th').getBoundingClientRect().width / t.getBoundingClientRect().width);
  assert.ok(Math.abs(share - 0.7) < 0.02, `name column ${share}`);
  await narrow.context().close();
});

test('screenshot of the root page', async () => {
  const page = await openPage(`${base}/`);
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, 'listing-root.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(fs.statSync(file).size > 1000);
  await page.context().close();
});
