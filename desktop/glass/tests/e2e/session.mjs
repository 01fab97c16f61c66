// Shared by the end-to-end test and the measuring script: a display of our own (Xvfb), a
// temporary home for WebKit and a data folder for the host, the glass as a child process, the
// page hook of the test build, real pointer and keyboard input through xdotool, screenshots, and
// the host's API.
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import os from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { glassWorkspace } from '../window/glass_workspace.mjs';
import { TITLE } from '../window/main_window.mjs';

const PORT = 8840;
export const HOST = `http://127.0.0.1:${PORT}`;
export const PROJECT = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Every program the test waits for gets a time limit: a stuck one would block the event loop,
// and with it every time-out of the test.
export const LIMIT = { timeout: 30_000, killSignal: 'SIGKILL' };

// Whatever a run leaves behind is ended when the process exits, also on an uncaught error.
const leftovers = [];
export function atExit(fn) {
  leftovers.push(fn);
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
process.on('exit', () => {
  for (const fn of leftovers.reverse()) {
    try {
      fn();
    } catch {
      // the next one still runs
    }
  }
});

// A page script that was cut short by a new page counts as "not yet".
export async function waitFor(check, { timeout = 30_000, every = 100, what = 'a condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
    } catch (err) {
      if (!err.replaced) throw err;
      last = null;
    }
    if (last) return last;
    if (Date.now() > until) throw new Error(`timed out after ${timeout / 1000}s waiting for ${what}`);
    await sleep(every);
  }
}

// Xvfb on a display number it picks itself; DISPLAY is set for everything started afterwards.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((done, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.trim());
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb exited with ${code}`)));
  });
  process.env.DISPLAY = `:${number}`;
  atExit(() => xvfb.kill());
  return { stop: () => xvfb.kill() };
}

// A sound server with one sink that plays into nothing, for the glass started with `env`. Without
// any sound server the first recording a fresh web process plays can stall for good when it is
// started while WebKit is still setting up its first media pipeline.
export async function startSound(env) {
  const pulse = spawn('pulseaudio', ['--daemonize=no', '--use-pid-file=no', '--exit-idle-time=-1', '-n',
                                     '--load=module-native-protocol-unix', '--load=module-null-sink sink_name=e2e'],
                      { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  pulse.stderr.on('data', (chunk) => { stderr += chunk; });
  atExit(() => pulse.kill());
  const socket = join(env.XDG_RUNTIME_DIR, 'pulse', 'native');
  await waitFor(() => existsSync(socket) || pulse.exitCode !== null, { what: 'the sound server' });
  assert.ok(existsSync(socket), `the sound server did not start: ${stderr}`);
  return { stop: () => pulse.kill() };
}

// A temporary folder holding WebKit's home and XDG folders, the host's data folder and whatever
// the test makes; `env` is what the glass is started with.
export function workspace(prefix = 'glass-e2e-') {
  const { dir, env } = glassWorkspace(prefix);
  mkdirSync(join(dir, 'host-data'));
  env.VUVUREZIDUD_DATA = join(dir, 'host-data');
  delete env.VUVUREZIDUD_ROOT;
  delete env.VUVUREZIDUD_PORT;
  delete env.GLASS_E2E_SOCKET;
  atExit(() => rmSync(dir, { recursive: true, force: true }));
  return { dir, env, hostData: join(dir, 'host-data'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// What listens on the port, by lsof; null when nothing does.
export function listener(port = PORT) {
  const found = spawnSync('lsof', ['-nP', `-iTCP:${port}`, '-sTCP:LISTEN', '-t'], { ...LIMIT, encoding: 'utf8' });
  const pid = Number.parseInt(found.stdout, 10);
  return Number.isInteger(pid) ? pid : null;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export async function healthy() {
  try {
    return (await fetch(`${HOST}/api/health`)).ok;
  } catch {
    return false;
  }
}

// The glass as a child. With a socket path the test build listens for page scripts there.
export function startGlass(program, env, { socket } = {}) {
  const childEnv = { ...env };
  if (socket) childEnv.GLASS_E2E_SOCKET = socket;
  const startedAt = Date.now();
  const child = spawn(program, [], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  atExit(() => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  return { child, pid: child.pid, startedAt, exited, stderr: () => stderr };
}

// The page hook of the test build: `run(body)` runs `body` as an async function in the page and
// answers its result.
export async function hook(socket, { timeout = 30_000 } = {}) {
  await waitFor(() => existsSync(socket), { timeout, what: `the page hook at ${socket}` });
  const conn = connect(socket);
  await new Promise((done, fail) => { conn.once('connect', done); conn.once('error', fail); });
  const pending = new Map();
  let buffer = '';
  let next = 1;
  conn.setEncoding('utf8');
  conn.on('data', (chunk) => {
    buffer += chunk;
    let cut;
    while ((cut = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 1);
      let reply;
      try {
        reply = JSON.parse(line);
      } catch {
        console.error(`page hook: an unreadable answer: ${line.slice(0, 300)}`);
        continue;
      }
      const settle = pending.get(reply.id);
      pending.delete(reply.id);
      settle?.(reply);
    }
  });
  conn.on('error', () => {});
  const ask = (request) => new Promise((done, fail) => {
    const id = next++;
    const timer = setTimeout(() => {
      pending.delete(id);
      fail(new Error(`the page hook did not answer ${JSON.stringify(request).slice(0, 200)}`));
    }, timeout);
    pending.set(id, (reply) => {
      clearTimeout(timer);
      if (reply.ok) {
        done(reply.value);
      } else {
        const err = new Error(`page script failed: ${reply.error}\n${request.script ?? ''}`);
        err.replaced = Boolean(reply.replaced);
        fail(err);
      }
    });
    conn.write(`${JSON.stringify({ id, ...request })}\n`);
  });
  return {
    run: (script) => ask({ script }),
    loads: () => ask({ loads: true }),
    close: () => conn.destroy(),
  };
}

// The X ids of the mapped windows whose title (or, with by 'class', class) matches the pattern.
// Tooltips and other override-redirect windows are left out: the pointer raises them at will.
export function windows(pattern, by = 'name') {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', `--${by}`, pattern], { ...LIMIT, encoding: 'utf8' });
  return (found.stdout ?? '').trim().split('\n').filter((id) => id &&
    !/Override Redirect State: yes/.test(spawnSync('xwininfo', ['-id', id], { ...LIMIT, encoding: 'utf8' }).stdout ?? ''));
}


export function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { ...LIMIT, encoding: 'utf8' }).trim();
}

// Gives a window the keyboard. Asked again until the server says it has it (xdotool's own
// --sync would wait for ever if it never did).
export async function focus(window) {
  await waitFor(() => {
    try {
      xdotool('windowfocus', window);
      return xdotool('getwindowfocus') === String(window);
    } catch {
      return false;
    }
  }, { timeout: 10_000, every: 200, what: `the keyboard focus on window ${window}` });
}

// Where the page's viewport lies on the screen: the mouse is moved over the window and the
// page reports where that pointer is in its own coordinates.
export async function viewportOrigin(page, window) {
  const geometry = xdotool('getwindowgeometry', window);
  const [, x, y] = /Position: (\d+),(\d+)/.exec(geometry).map(Number);
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry).map(Number);
  await page.run(`window.__pointer = null;
    addEventListener('mousemove', (e) => { window.__pointer = [e.screenX, e.screenY, e.clientX, e.clientY]; });`);
  const sx = x + Math.round(w / 2);
  const sy = y + Math.round(h / 2);
  xdotool('mousemove', sx - 5, sy - 5);
  xdotool('mousemove', sx, sy);
  const seen = await waitFor(() => page.run('return window.__pointer'), { what: 'the pointer to reach the page' });
  return { x: sx - seen[2], y: sy - seen[3] };
}

// Moves the pointer to the middle of the first element the selector finds, and clicks there.
export async function click(page, origin, selector) {
  const box = await waitFor(() => page.run(`
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return null;
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return r.width && r.height ? [r.left + r.width / 2, r.top + r.height / 2] : null;`),
  { what: `a visible ${selector}` });
  xdotool('mousemove', Math.round(origin.x + box[0]), Math.round(origin.y + box[1]));
  xdotool('click', '1');
}

// A screenshot for the record when a test has failed already: its own failure does not count.
export function lastScreenshot(file) {
  try {
    const window = windows(`^${TITLE}$`)[0];
    if (window) screenshot(window, file);
  } catch {
    // the window is gone
  }
}

export function screenshot(window, file) {
  mkdirSync(dirname(file), { recursive: true });
  execFileSync('import', ['-window', window, file], LIMIT);
  return file;
}

// A spoken dialog: espeak-ng turns in the given voices, each at 16 kHz mono without dither and
// followed by a pause, joined with sox.
export function speak(dir, turns, { pause = 0.7, name = 'dialog.wav' } = {}) {
  const parts = turns.map(([voice, text], i) => {
    const raw = join(dir, `turn${i}-raw.wav`);
    const part = join(dir, `turn${i}.wav`);
    execFileSync('espeak-ng', ['-v', voice, '-s', '150', '-w', raw, text], LIMIT);
    execFileSync('sox', [raw, '-r', '16000', '-b', '16', '-c', '1', '-D', part, 'pad', '0', String(pause)], LIMIT);
    return part;
  });
  const file = join(dir, name);
  execFileSync('sox', [...parts, file], LIMIT);
  return { file, seconds: Number(execFileSync('soxi', ['-D', file], { ...LIMIT, encoding: 'utf8' })) };
}

// The host's API as this machine's owner: loopback callers need no sign-in.
export async function api(path, { method = 'GET', json, body } = {}) {
  const res = await fetch(HOST + path, {
    method,
    headers: json !== undefined ? { 'Content-Type': 'application/json' } : {},
    body: json !== undefined ? JSON.stringify(json) : body,
  });
  const text = await res.text();
  assert.ok(res.ok, `${method} ${path} answered ${res.status}: ${text}`);
  return (res.headers.get('content-type') ?? '').startsWith('application/json') ? JSON.parse(text) : text;
}

export async function upload(file, name, type = 'audio/wav') {
  const form = new FormData();
  form.append('file', new Blob([readFileSync(file)], { type }), name);
  return api('/api/jobs', { method: 'POST', body: form });
}
