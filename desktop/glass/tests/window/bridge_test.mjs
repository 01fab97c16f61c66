// The command bridge in a real webview under Xvfb (run through xvfb.sh). The test build of the
// glass opens the test bundle's start page (pages/splash.html), which reports what it sees to
// this script's server on 127.0.0.1:8840, then moves on to the remote pages (remote/) on
// 127.0.0.1:8840 and 127.0.0.2:8840, which report too.
//   node bridge_test.mjs <glass test build> <close_window> [bench]
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { glassWorkspace } from './glass_workspace.mjs';
import { TITLE, findMainWindow } from './main_window.mjs';

const [glass, closeWindow, mode = 'test'] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));

const reports = new Map();
const waiting = new Map();
const hits = [];
let visits = 0;  // of the start page

function handle(req, res) {
  hits.push(`${req.socket.localAddress} ${req.url}`);
  if (req.url === '/mode') {
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': 'vitre://localhost' });
    res.end(visits++ === 0 ? mode : 'returned');
  } else if (req.url === '/report' && req.method === 'POST') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const report = JSON.parse(body);
      reports.set(report.kind, report);
      waiting.get(report.kind)?.(report);
      res.writeHead(204);
      res.end();
    });
  } else if (/^\/(remote|other|frame)\.html$/.test(req.url)) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(readFileSync(join(here, 'remote', req.url.slice(1))));
  } else {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  }
}

const listen = (host) => new Promise((resolve, reject) => {
  const server = createServer(handle);
  server.once('error', reject);
  server.listen(8840, host, () => resolve(server));
});

function reportOf(kind, seconds = 90) {
  if (reports.has(kind)) return Promise.resolve(reports.get(kind));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${kind}" report after ${seconds}s; requests: ${hits.join(', ')}`)),
                             seconds * 1000);
    waiting.set(kind, (report) => { clearTimeout(timer); resolve(report); });
  });
}

const servers = [await listen('127.0.0.1'), await listen('127.0.0.2')];
const { dir: work, env } = glassWorkspace('glass-bridge-');
env.VUVUREZIDUD_ROOT = join(here, 'host-root');  // the port answers already: nothing is launched
const child = spawn(glass, [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

async function closeMainWindow() {
  spawnSync(closeWindow, [await findMainWindow()], { stdio: 'inherit' });
}

try {
  if (mode === 'bench') {
    const bench = await reportOf('bench', 300);
    const line = (figures) => `median ${figures.median.toFixed(3)} ms, mean ${figures.mean.toFixed(3)} ms`;
    console.log(`bridge round trip per call over 1000 calls (50 batches of 20): ` +
                `facility app.version ${line(bench.facility)}; shell command desk_url ${line(bench.command)}`);
  } else {
    const local = await reportOf('local');
    assert.equal(local.address, 'vitre://localhost/splash.html');
    assert.equal(local.unhashedRan, false, 'an inline script without its hash ran');
    assert.equal(local.nonceStyle, 'rgb(1, 2, 3)', 'the style element with the nonce applies');
    assert.notEqual(local.plainStyle, 'rgb(4, 5, 6)', 'the style element without the nonce applied');
    assert.equal(local.hostStatus.ok, true, JSON.stringify(local.hostStatus));
    assert.deepEqual(local.hostStatus.value, { up: true, port: 8840, pid: process.pid });
    assert.deepEqual(local.deskUrl, { ok: true, value: 'http://127.0.0.1:8840' });
    assert.deepEqual(local.wrongCase, { ok: false, error: 'command Host_Status not found' });
    assert.deepEqual(local.version, { ok: true, value: '0.1.0' });
    assert.equal(local.resize.ok, false);
    assert.match(local.resize.error, /window\.resize.*not allowed/);
    assert.equal(local.notifications, 'denied', 'a permission request was granted');
    assert.deepEqual(local.event, { n: 1 });
    assert.equal(local.frame.address, 'http://127.0.0.1:8840/frame.html');
    assert.equal(local.frame.hostStatus.ok, false, 'a remote sub-frame of a local page called host_status');
    assert.match(local.frame.hostStatus.error, /host_status.*not allowed/);
    assert.deepEqual(local.frame.version, { ok: true, value: '0.1.0' });

    const remote = await reportOf('remote');
    assert.equal(remote.address, 'http://127.0.0.1:8840/remote.html');
    assert.deepEqual(remote.early, { 'command host_status is not allowed': 200 },
                     'a call of the page that was navigated to was answered as the local page\'s');
    assert.deepEqual(remote.hostStatus, { ok: false, error: 'command host_status is not allowed' });
    assert.equal(remote.deskUrl.ok, false);
    assert.deepEqual(remote.version, { ok: true, value: '0.1.0' });
    assert.deepEqual(remote.name, { ok: true, value: TITLE });
    assert.deepEqual(remote.title, { ok: true, value: TITLE });
    assert.deepEqual(remote.size, { ok: true, value: { width: 1280, height: 820 } });
    assert.deepEqual(remote.resize, { ok: false, error: 'command window.resize is not allowed' });
    assert.equal(remote.setTitle.ok, false);
    assert.equal(remote.fetchVitre.ok, false, 'an http page fetched a vitre:// page');
    assert.equal(remote.scriptVitre, false, 'an http page loaded a vitre:// script');
    assert.equal(remote.imageVitre, false, 'an http page loaded a vitre:// image');

    const race = await reportOf('race');
    assert.ok(race.calls > 0, 'the host page made no call while going back');
    assert.equal(race.answered, 0, `${race.answered} of ${race.calls} calls of the host page were answered as the local page's`);
    assert.ok(!reports.has('leak'), 'a call of the host page was answered as the local page\'s');

    const other = await reportOf('other');
    assert.equal(other.address, 'http://127.0.0.2:8840/other.html');
    for (const call of ['hostStatus', 'deskUrl', 'version', 'title']) {
      assert.equal(other[call].ok, false, `127.0.0.2 got ${call}`);
      assert.match(other[call].error, /not allowed/);
    }
    console.log('ok');
  }
  await closeMainWindow();
  const { code, signal } = await Promise.race([exited, new Promise((r) => setTimeout(r, 30000, {}).unref())]);
  assert.equal(code, 0, `the glass ended with ${code ?? signal ?? 'no exit within 30s'}`);
} catch (error) {
  child.kill();
  throw error;
} finally {
  for (const server of servers) server.close();
  rmSync(work, { recursive: true, force: true, maxRetries: 10 });
}
