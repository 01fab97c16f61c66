// Glass start under Xvfb: from process start to the splash page running and to the desk running,
// with the host already up, against Debian's WebKitGTK MiniBrowser opening the same splash page
// from a file and from a local http page. Run inside an X server (scripts/bench uses xvfb-run).
//
//   node bench/glass/start.mjs <glass program> <out.json> [rounds=7]
//
// A stand-in host on 127.0.0.1:8840 serves the desk's real files and notes when requests arrive:
// the splash page's first GET /api/health says it has loaded and runs its script; the desk's
// GET /api/me says the desk page has loaded and its script has started. The same two moments
// are read for both programs, so the glass needs no hook of any kind. Peak memory is the largest
// sum of PSS over the program's process tree, sampled every 50 ms from start until one second
// after the desk loaded; CPU time is that of the whole tree when the desk loaded (it tells the
// programs apart even when other work on the machine stretches the wall-clock figures). Every run gets a fresh HOME and XDG folders; one warm-up round of each
// program runs first and is not counted; the rounds interleave the three programs.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';
import { ROOT, PUBLIC_DIR, deskRoutes, startStandin } from '../lib/standin.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const HOST_PORT = 8840;
const SETTLE_MS = 1000;
const LOAD_TIMEOUT_MS = 30000;

const [glassArg, outFile, roundsArg] = process.argv.slice(2);
const glass = glassArg && path.resolve(glassArg);
if (!glass || !outFile) {
  console.error('usage: start.mjs <glass program> <out.json> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg || 7);

function portBusy(port) {
  try {
    execFileSync('lsof', ['-nP', `-iTCP:${port}`, '-sTCP:LISTEN', '-t'], { stdio: ['ignore', 'pipe', 'ignore'] });
    return true;
  } catch {
    return false; // lsof exits 1 when nothing listens
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Port 8840 is shared with the window tests of others: wait a while for it, never take it over.
async function waitForFreePort(port, maxMs) {
  const deadline = Date.now() + maxMs;
  while (portBusy(port)) {
    if (Date.now() > deadline) return false;
    await sleep(2000);
  }
  return true;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-glass-start-'));
const splashFile = path.join(scratch, 'splash.html');
fs.copyFileSync(path.join(PUBLIC_DIR, 'splash.html'), splashFile);
const logFile = path.join(path.dirname(path.resolve(outFile)), 'glass-start-programs.log');
const log = fs.openSync(logFile, 'w');

let marks = {};
let cpuAtDesk = null;
const onRequest = (method, pathname) => {
  const key = `${method} ${pathname}`;
  if (key in marks) return;
  marks[key] = performance.now();
  if (key === 'GET /api/me') sampler.postMessage({ snapshot: true });
};

const waitStart = Date.now();
if (!(await waitForFreePort(HOST_PORT, 180000))) {
  fs.writeFileSync(outFile, JSON.stringify({ skipped: `port ${HOST_PORT} stayed busy for 3 minutes` }));
  console.error(`start: port ${HOST_PORT} is busy; glass start not measured`);
  process.exit(0);
}
const waitedForPortS = Math.round((Date.now() - waitStart) / 1000);
let host;
try {
  host = await startStandin({ port: HOST_PORT, routes: deskRoutes([]), onRequest });
} catch (err) {
  fs.writeFileSync(outFile, JSON.stringify({ skipped: `cannot listen on ${HOST_PORT}: ${err.message}` }));
  console.error(`start: ${err.message}; glass start not measured`);
  process.exit(0);
}
// The "local http page": the same splash file from a server of its own on a free port.
const splashServer = await startStandin({ extraFiles: { '/splash.html': splashFile }, onRequest });

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
const sampler = new Worker(new URL('./pss-sampler.mjs', import.meta.url));
let stopped = null;
sampler.on('message', (msg) => {
  if ('cpuTicks' in msg) cpuAtDesk = msg.cpuTicks;
  else stopped?.(msg);
});
const stopSampler = () => new Promise((resolve) => {
  stopped = resolve;
  sampler.postMessage({ stop: true });
});

const PROGRAMS = {
  glass: { label: 'glass', command: glass, args: [] },
  mbFile: { label: 'MiniBrowser, splash from a file', command: MINIBROWSER, args: [`file://${splashFile}`] },
  mbHttp: { label: 'MiniBrowser, splash from a local http page', command: MINIBROWSER, args: [`${splashServer.url}/splash.html`] },
};

function freshEnv() {
  const home = fs.mkdtempSync(path.join(scratch, 'home-'));
  const dirs = { XDG_RUNTIME_DIR: 'run', XDG_CACHE_HOME: 'cache', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config' };
  const env = { ...process.env, HOME: home, GSK_RENDERER: 'cairo', WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', VUVUREZIDUD_ROOT: ROOT };
  for (const [name, sub] of Object.entries(dirs)) {
    env[name] = path.join(home, sub);
    fs.mkdirSync(env[name], { mode: 0o700 });
  }
  delete env.WEBKIT_INSPECTOR_SERVER;
  delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
  return { env, home };
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function waitFor(predicate, maxMs) {
  const deadline = performance.now() + maxMs;
  while (!predicate()) {
    if (performance.now() > deadline) return false;
    await sleep(5);
  }
  return true;
}

async function runOnce(name) {
  const program = PROGRAMS[name];
  const { env, home } = freshEnv();
  marks = {};
  cpuAtDesk = null;
  fs.writeSync(log, `--- ${name}\n`);
  const t0 = performance.now();
  const child = spawn(program.command, program.args, { env, cwd: home, stdio: ['ignore', log, log] });
  sampler.postMessage({ watch: child.pid, everyMs: 50 });
  let exited = false;
  child.on('exit', () => { exited = true; });

  const loaded = await waitFor(() => 'GET /api/me' in marks || exited, LOAD_TIMEOUT_MS);
  if (loaded && !exited) await sleep(SETTLE_MS);
  const memory = await stopSampler();
  const result = {
    splashMs: 'GET /api/health' in marks ? marks['GET /api/health'] - t0 : null,
    deskMs: 'GET /api/me' in marks ? marks['GET /api/me'] - t0 : null,
    cpuMs: cpuAtDesk == null ? null : (cpuAtDesk * 1000) / CLOCK_TICKS,
    peakPssKb: memory.peakKb,
    samples: memory.samples,
    processes: memory.pids.length,
  };

  // End it as a signal from outside would; wait for the whole tree to go.
  child.kill('SIGTERM');
  if (!(await waitFor(() => exited && memory.pids.every((pid) => !alive(pid)), 5000))) {
    for (const pid of memory.pids) if (alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch {}
    await waitFor(() => memory.pids.every((pid) => !alive(pid)), 5000);
    result.killed = true;
  }
  fs.rmSync(home, { recursive: true, force: true });
  return result;
}

const runs = { glass: [], mbFile: [], mbHttp: [] };
const order = Object.keys(runs);
try {
  for (const name of order) await runOnce(name); // warm-up, not counted
  for (let r = 0; r < rounds; r += 1) {
    for (const name of order) {
      const result = await runOnce(name);
      runs[name].push(result);
      console.error(`start: ${name} round ${r + 1}: splash ${result.splashMs?.toFixed(0)} ms, desk ${result.deskMs?.toFixed(0)} ms, peak ${(result.peakPssKb / 1024).toFixed(0)} MB`);
    }
  }
} finally {
  await host.close();
  await splashServer.close();
  await sampler.terminate();
  fs.rmSync(scratch, { recursive: true, force: true });
}

fs.writeFileSync(outFile, JSON.stringify({ rounds, waitedForPortS, settleMs: SETTLE_MS, labels: Object.fromEntries(order.map((n) => [n, PROGRAMS[n].label])), runs }, null, 2));
