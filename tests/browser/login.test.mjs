// Logging in with a real browser: the redirect to the login page, the error
// line for a wrong password, and a session that keeps working across pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, startServer } from './harness.mjs';

const PASSWORD = 'Zebra-7 密码';

let server;
let base;
let browser;

function makeShare(root) {
  fs.mkdirSync(path.join(root, 'docs', 'deeper'), { recursive: true });
  fs.writeFileSync(path.join(root, 'docs', 'note.txt'), 'hello');
}

before(async () => {
  server = await startServer({ args: [`password=${PASSWORD}`], makeShare, prefix: 'ferrova-login-' });
  base = server.base;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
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
    // A page of the share (an uploaded HTML file, say) cannot read it.
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Lax');
    assert.equal(await page.evaluate(() => document.cookie), '');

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
