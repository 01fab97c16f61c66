// Figures of the product end to end, not a test: medians over five runs under Xvfb.
//   node measure.mjs <glass test build> <glass> [runs]
// - process start to splash loaded: with no host running (the glass starts it and waits for it
//   before its window turns) and with the host already up;
// - host health to desk loaded: from the host's "listening" line (the first moment /api/health can
//   answer) to the desk page's load event, and to the library shown;
// - upload to ready for a 30-second two-voice recording, through the host's API;
// - the glass's peak memory with the desk open: PSS summed over the program and every process
//   under it (web, network and sandbox processes), from /proc/<pid>/smaps_rollup every 100 ms,
//   for the program that `make run` starts (no page hook in it).
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  HOST, PROJECT, api, atExit, healthy, hook, listener, sleep, speak, startDisplay, startGlass,
  startSound, upload, waitFor, workspace,
} from './session.mjs';
import { findMainWindow } from '../window/main_window.mjs';

const [testGlass, glass, runsText = '5'] = process.argv.slice(2);
assert.ok(testGlass && glass, 'usage: measure.mjs <glass test build> <glass> [runs]');
const RUNS = Number(runsText);
assert.equal(listener(), null, 'port 8840 is in use');

await startDisplay();
const ws = workspace('glass-measure-');
await startSound(ws.env);
const hostScript = join(PROJECT, 'bin/host.sh');
const stopHost = () => spawnSync('bash', [hostScript, 'stop'], { env: ws.env });
atExit(stopHost);
const startHost = async () => {
  spawnSync('bash', [hostScript, 'start-app'], { env: ws.env });
  await waitFor(healthy, { what: 'the host' });
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const closeRun = async (run) => {
  const window = await findMainWindow(30);
  spawnSync(join(glass, '../glass_close_window'), [window]);
  await run.exited;
};
// The last "listening" line of the host's log, as epoch milliseconds.
const listeningAt = () => {
  const lines = readFileSync(join(ws.hostData, 'host.log'), 'utf8').split('\n').filter((l) => l.includes(' listening on '));
  return Date.parse(lines.at(-1).split(' ')[0]);
};

async function timedStart(hostUp, n) {
  const socket = join(ws.dir, `measure-${hostUp ? 'up' : 'down'}-${n}.sock`);
  const run = startGlass(testGlass, { ...ws.env, VUVUREZIDUD_ROOT: PROJECT }, { socket });
  const page = await hook(socket);
  const loads = await waitFor(async () => {
    const list = await page.loads();
    return list.some((l) => l.event === 'finished' && l.uri === `${HOST}/`) && list;
  }, { timeout: 60_000, what: 'the desk' });
  await waitFor(() => page.run(`return document.querySelector('[data-list]').children.length > 0`), { every: 10, what: 'the library' });
  const shown = Date.now();
  const splash = loads.find((l) => l.event === 'finished' && l.uri.startsWith('vitre:')).ms;
  const desk = loads.find((l) => l.event === 'finished' && l.uri === `${HOST}/`).ms;
  const health = listeningAt();
  page.close();
  await closeRun(run);
  if (!hostUp) await waitFor(() => listener() === null, { what: 'the host to stop' });
  if (hostUp) return { splash: splash - run.startedAt };
  return { splash: splash - run.startedAt, deskLoaded: desk - health, libraryShown: shown - health };
}

const figures = {};

// Cold: nothing on the port; the glass launches the host and stops it at exit.
await startHost();  // the first start makes the database and the owner; later starts open them
stopHost();
await waitFor(() => listener() === null, { what: 'the host to stop' });
const cold = [];
for (let i = 0; i < RUNS; i++) cold.push(await timedStart(false, i));
figures['start to splash, host down (ms)'] = median(cold.map((r) => r.splash));
figures['host health to desk loaded, host down (ms)'] = median(cold.map((r) => r.deskLoaded));
figures['host health to library shown, host down (ms)'] = median(cold.map((r) => r.libraryShown));

await startHost();
const warm = [];
for (let i = 0; i < RUNS; i++) warm.push(await timedStart(true, i));
figures['start to splash, host up (ms)'] = median(warm.map((r) => r.splash));

// Upload to ready, 30 s of speech.
const lines = [
  'Good morning, and thank you for joining the weekly garden meeting.',
  'Thank you. The roses along the north wall need water every morning now.',
  'How many people can work in the garden during the week?',
  'Four people work there on weekdays, and two more come on the weekend.',
  'Then we should order more tools before the end of the month.',
  'I agree. I will call the shop tomorrow and ask about the price.',
  'Good, then we can meet again next Monday.',
];
const dialog = speak(ws.dir, lines.map((text, i) => [i % 2 ? 'en-us+m1' : 'en-us+f2', text]), { name: 'dialog.wav' });
assert.ok(dialog.seconds >= 30, `the dialog lasts ${dialog.seconds} s`);
const recording = join(ws.dir, 'thirty.wav');
spawnSync('sox', ['-D', dialog.file, recording, 'trim', '0', '30']);
const ready = [];
for (let i = 0; i < RUNS; i++) {
  const t0 = Date.now();
  const job = await upload(recording, `thirty-${i}.wav`);
  await waitFor(async () => (await api(`/api/jobs/${job.id}`)).status === 'ready', { timeout: 300_000, every: 50, what: 'ready' });
  ready.push(Date.now() - t0);
}
figures['upload to ready, 30 s recording (ms)'] = median(ready);

// Peak PSS of the delivered program and its processes with the desk open on the ready job.
function descendants(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}
function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // gone meanwhile
    }
  }
  return sum;
}
const peaks = [];
for (let i = 0; i < RUNS; i++) {
  const run = startGlass(glass, { ...ws.env, VUVUREZIDUD_ROOT: PROJECT });
  let peak = 0;
  let processes = 0;
  const until = Date.now() + 12_000;  // start, hand-over, desk boot, the newest job's tape
  while (Date.now() < until) {
    const pids = descendants(run.pid);
    const pss = pssKiB(pids);
    if (pss > peak) [peak, processes] = [pss, pids.length];
    await sleep(100);
  }
  await closeRun(run);
  peaks.push({ peak, processes });
}
figures['peak PSS with the desk open (MiB)'] = Number((median(peaks.map((p) => p.peak)) / 1024).toFixed(1));
figures['processes counted'] = median(peaks.map((p) => p.processes));

stopHost();
console.log(JSON.stringify({ runs: RUNS, cold, warm, ready, peaks, figures }, null, 1));
process.exit(0);
