// Searching in a real browser: the form on a folder page finds files below
// that folder, the result page shows them in the listing's columns, and a
// result link opens the right file even for names that need encoding.
// Starts the built program (FERROVA_BINARY) on a free loopback port over a
// fresh share and stops it by its PID.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, openPage, startServer } from './harness.mjs';

let server;
let browser;
let base;

function makeShare(root) {
  const files = {
    'docs/2024/Tom & Jerry.mp4': 'tom',
    'docs/2024/hash#1 100%+.txt': 'hash',
    'docs/.hidden/tom-notes.txt': 'hidden notes',
    'docs/tom/readme.txt': 'inside a folder named tom',
    '报告/年报 2024.pdf': '%PDF-1.4',
    'top-tom.txt': 'outside docs',
  };
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), content);
  }
}

before(async () => {
  server = await startServer({ makeShare, prefix: 'ferrova-search-' });
  base = server.base;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// Types `query` into the search box of the page at `folder` and submits.
async function searchFrom(folder, query) {
  const page = await openPage(browser, `${base}${folder}`);
  await page.fill('input[name="q"]', query);
  await Promise.all([page.waitForURL('**/SEARCH**'), page.click('input[type="submit"]')]);
  return page;
}

async function resultRows(page) {
  return page.$$eval('tbody tr', (rows) => rows.map((row) => {
    const link = row.querySelector('a');
    return {
      cells: [...row.cells].map((cell) => cell.innerText),
      href: link ? link.getAttribute('href') : null,
    };
  }));
}

// Clicks a result link (it opens a new tab) and returns the bytes behind the
// address the browser went to.
async function openResult(page, name) {
  const [tab] = await Promise.all([
    page.context().waitForEvent('page'),
    page.getByRole('link', { name, exact: true }).click(),
  ]);
  await tab.waitForLoadState();
  const response = await page.context().request.get(tab.url());
  assert.equal(response.status(), 200, tab.url());
  return response.text();
}

test('a search from /docs finds files below it, hidden folders included', async () => {
  const page = await searchFrom('/docs', 'TOM');
  assert.equal(new URL(page.url()).pathname, '/SEARCH/docs');
  const rows = await resultRows(page);
  const byName = Object.fromEntries(rows.map((r) => [r.cells[0], r]));
  assert.deepEqual(Object.keys(byName).sort(), ['Tom & Jerry.mp4', 'tom-notes.txt']);
  assert.equal(byName['Tom & Jerry.mp4'].href, '/docs/2024/Tom & Jerry.mp4');
  assert.equal(byName['Tom & Jerry.mp4'].cells[2], 'video/mp4');
  assert.equal(byName['Tom & Jerry.mp4'].cells[3], '0.1 MB');
  assert.equal(byName['tom-notes.txt'].href, '/docs/.hidden/tom-notes.txt');
  // The current-path line and the form still name the folder searched.
  assert.equal(await page.$eval('#links', (el) => el.textContent), '根目录 / docs');
  assert.equal(await page.$eval('form', (f) => f.action), `${base}/SEARCH/docs`);
  assert.equal(await openResult(page, 'Tom & Jerry.mp4'), 'tom');
  await page.context().close();
});

test('result links open files whose names need encoding', async () => {
  let page = await searchFrom('/', 'hash#1');
  let rows = await resultRows(page);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].href, '/docs/2024/hash%231 100%25%2B.txt');
  assert.equal(await openResult(page, 'hash#1 100%+.txt'), 'hash');
  await page.context().close();

  page = await searchFrom('/', '年报 2024');
  rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.cells[0]), ['年报 2024.pdf']);
  assert.equal(rows[0].cells[2], 'PDF');
  await page.context().close();
});

test('no match shows the single no-match row', async () => {
  const page = await searchFrom('/docs', 'nothing-like-this');
  const rows = await resultRows(page);
  assert.deepEqual(rows, [{ cells: ['找不到匹配的文件。'], href: null }]);
  await page.context().close();
});

test('uploaded names carrying markup show as text and their links open them', async () => {
  const context = await browser.newContext();
  const names = { '<img src=x onerror=alert(1)>.txt': 'markup in the name', 'x.<b>': 'markup in the type' };
  for (const [name, content] of Object.entries(names)) {
    const answer = await context.request.post(`${base}/uploads`, {
      multipart: { file: { name, mimeType: 'text/plain', buffer: Buffer.from(content) } },
    });
    assert.equal(answer.status(), 200, name);
  }
  await context.close();

  const page = await searchFrom('/uploads', '<');
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  await page.reload();
  const rows = await resultRows(page);
  assert.deepEqual(rows.map((r) => r.cells[0]).sort(), Object.keys(names).sort());
  const typeOf = Object.fromEntries(rows.map((r) => [r.cells[0], r.cells[2]]));
  assert.equal(typeOf['x.<b>'], '<b>');
  // No element came out of a name: the rows hold only their links.
  assert.equal(await page.locator('tbody img, tbody b').count(), 0);
  // The address the browser makes of each link (x.<b> is a download, so it
  // is fetched rather than opened in a tab).
  for (const [name, content] of Object.entries(names)) {
    const href = await page.getByRole('link', { name, exact: true }).evaluate((a) => a.href);
    const response = await page.context().request.get(href);
    assert.equal(response.status(), 200, href);
    assert.equal(await response.text(), content, href);
  }
  assert.deepEqual(dialogs, []);
  await page.context().close();
});
