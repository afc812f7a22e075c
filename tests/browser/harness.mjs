// What every browser suite needs: the built program (FERROVA_BINARY) copied
// into a fresh folder of its own, started on a free loopback port over a
// fresh share and stopped by its PID, and a headless chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

const START_TIMEOUT_MS = 20000;
const STOP_GRACE_MS = 5000;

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
    if (proc.exitCode !== null || proc.signalCode !== null) {
      throw new Error(`server exited: ${proc.exitCode ?? proc.signalCode}`);
    }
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

// SIGTERM, then SIGKILL if it is still there after the grace period; resolves
// once the process has gone.
async function stopProcess(proc) {
  if (proc.pid === undefined || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  process.kill(proc.pid, 'SIGTERM');
  const timer = setTimeout(() => {
    if (proc.exitCode === null && proc.signalCode === null) process.kill(proc.pid, 'SIGKILL');
  }, STOP_GRACE_MS);
  await exited;
  clearTimeout(timer);
}

// Starts the program with `path=` and `port=` plus `args`, after
// `makeShare(share)` has filled the share. The program runs from its own
// folder (exeDir, where its log goes) with TEMP pointing at `temp`; `work`
// holds all of them and is free for a suite's own files. `stop()` ends the
// program and removes `work`.
export async function startServer({ args = [], makeShare = () => {}, prefix = 'ferrova-browser-' } = {}) {
  const binary = process.env.FERROVA_BINARY;
  assert.ok(binary, 'FERROVA_BINARY is not set');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const exeDir = path.join(work, 'exe');
  const temp = path.join(work, 'temp');
  const share = path.join(work, 'share');
  let proc;
  const stop = async () => {
    if (proc) await stopProcess(proc);
    fs.rmSync(work, { recursive: true, force: true });
  };
  try {
    fs.mkdirSync(exeDir);
    fs.mkdirSync(temp);
    fs.mkdirSync(share);
    await makeShare(share);
    const exe = path.join(exeDir, path.basename(binary));
    fs.copyFileSync(binary, exe);
    fs.chmodSync(exe, 0o755);
    const env = { ...process.env, TEMP: temp };
    delete env.TMP;
    // A free port can be taken by another program on this machine before
    // ours binds it; then the program says so and ends, and a fresh port is
    // tried. Its console is read on, so that it never blocks on it.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      let console = '';
      proc = spawn(exe, [`path=${share}`, `port=${port}`, ...args],
                   { cwd: exeDir, env, stdio: ['ignore', 'pipe', 'ignore'] });
      proc.stdout.on('data', (chunk) => {
        if (console.length < 65536) console += chunk.toString('utf8');
      });
      try {
        await waitForPort(port, proc, START_TIMEOUT_MS);
        return { base: `http://127.0.0.1:${port}`, port, share, exeDir, temp, work, stop };
      } catch (error) {
        // The last of its console may still be on the way.
        if (!proc.stdout.closed) {
          await Promise.race([new Promise((r) => proc.stdout.once('close', r)),
                              new Promise((r) => setTimeout(r, 2000))]);
        }
        if (attempt < 5 && console.includes('无法监听端口')) continue;
        throw new Error(`${error.message}; console: ${console}`);
      }
    }
  } catch (error) {
    // A program that never came up is stopped here: no suite holds it yet.
    await stop();
    throw error;
  }
}

export function launchBrowser(options = {}) {
  const args = ['--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args, ...options });
}

// A page in a context of its own; closing page.context() throws both away.
export async function openPage(browser, url, viewport = { width: 1024, height: 768 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(url);
  return page;
}
