// The whole product in a real window under Xvfb: the glass, our host from the project folder and
// the desk, worked through the window with real pointer clicks and key presses (xdotool). The
// test build's page hook only reads the page: where an element is, what it shows, how far the
// player has got.
//
//   node product_test.mjs <glass test build> <build folder> <close_window> <artifact folder>
//
// 1. Nothing listens on 8840: the glass starts the host through bin/host.sh start-app with our
//    VUVUREZIDUD_ROOT and data folder, shows the splash page and hands over to the desk, where
//    this machine is the owner. A two-voice recording goes in through "+" and the file chooser;
//    its card passes through the working states to ready; the tape shows the host's words; a
//    click on a word plays from there; "Identify speakers" names the turns; a rename shows on the
//    turns, in the TXT export and in the file the TXT button saves through the save dialog, which
//    asks before a second export replaces it; the settings sheet opens.
//    Closing the window ends the glass with status 0 and stops the host.
// 2. `make run` (scripts/run) without a display: a virtual screen and a screenshot; the program,
//    without VUVUREZIDUD_ROOT, finds the project folder from where it was built and starts the
//    host there; Ctrl+C closes the window, and the host goes with it.
// 3. A root without a start script: the splash page stays up through the glass's wait and hands
//    over once the host is started by hand; that host outlives the glass.
// 4. The host already up: nothing is launched, and the host outlives the glass.
// Screenshots of the stages go to the artifact folder. The recording plays into a sound server of
// the test's own with a sink that discards it (see startSound).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, realpathSync, statSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  HOST, LIMIT, PROJECT, alive, api, atExit, click, focus, healthy, hook, lastScreenshot, listener,
  screenshot, sleep, speak, startDisplay, startGlass, startSound, viewportOrigin, waitFor, windows, workspace, xdotool,
} from './session.mjs';
import { findMainWindow } from '../window/main_window.mjs';

const [testGlass, build, closeWindow, artifacts] = process.argv.slice(2);
assert.ok(testGlass && build && closeWindow && artifacts,
          'usage: product_test.mjs <glass test build> <build folder> <close_window> <artifact folder>');
mkdirSync(artifacts, { recursive: true });

const DESK = `${HOST}/`;
const SPLASH = 'vitre://localhost/splash.html';
const WORKING = ['Queued.', 'Ingesting…', 'Transcribing…'];
const TURNS = [
  ['en-us+f2', 'Good morning. Thank you for coming in today to talk about the garden.'],
  ['en-us+m1', 'Thank you for having me. The roses need water every morning in the summer.'],
  ['en-us+f2', 'How many people work in the garden during the week?'],
  ['en-us+m1', 'Four people work there, and two more come on the weekend.'],
];
const NEW_NAME = 'Ada Quill';

let step = 0;
let stage = 'setting up';
const began = Date.now();
const say = (text) => {
  stage = `${++step}. ${text}`;
  console.log(`${stage} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
};

// Every wait of the test is bounded; this is the bound of them all, well inside ctest's.
setTimeout(() => {
  console.error(`FAIL: the test did not finish within 8 minutes; it was at "${stage}"`);
  lastScreenshot(join(artifacts, 'failure.png'));
  process.exit(1);
}, 8 * 60_000).unref();

const busy = listener();
assert.equal(busy, null, `port 8840 is in use by pid ${busy}; stop it and run again`);

await startDisplay();
const ws = workspace();
await startSound(ws.env);
let hostPid = null;  // the host this test caused to run, stopped at exit if still up
atExit(() => {
  if (hostPid && alive(hostPid) && environOf(hostPid).VUVUREZIDUD_DATA === ws.hostData) process.kill(hostPid);
});

const findWindow = () => findMainWindow(30);

// Ends a glass run through its window, the way a window manager closes it, and answers its exit.
async function closeGlass(run) {
  const window = await findWindow();
  spawnSync(closeWindow, [window], { ...LIMIT, stdio: 'inherit' });
  const result = await Promise.race([run.exited, sleep(30_000).then(() => ({ timeout: true }))]);
  assert.ok(!result.timeout, 'the glass ended within 30 s of its window closing');
  return result;
}

// The load events of the view: splash first, then the desk.
async function waitForDesk(page) {
  const loads = await waitFor(async () => {
    const list = await page.loads();
    return list.some((l) => l.event === 'finished' && l.uri === DESK) && list;
  }, { timeout: 60_000, what: 'the desk to load' });
  const finished = loads.filter((l) => l.event === 'finished').map((l) => l.uri);
  assert.deepEqual(finished.slice(0, 2), [SPLASH, DESK], 'the splash page loads first, then the desk');
  // The desk has booted once the library is built.
  await waitFor(() => page.run(`return !document.getElementById('desk').hidden &&
                                         document.querySelector('[data-list]').children.length > 0`),
                { what: 'the desk to show the library' });
  return loads;
}

function environOf(pid) {
  return Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

async function hostGone(pid) {
  await waitFor(() => !alive(pid) && listener() === null, { timeout: 10_000, what: `the host (pid ${pid}) to stop` });
}

try {
  const recording = speak(ws.dir, TURNS);

  // ---- 1. Cold start of the test build, and the desk's whole round
  say('cold start: the glass launches the host from VUVUREZIDUD_ROOT');
  const socket = join(ws.dir, 'hook1.sock');
  const first = startGlass(testGlass, { ...ws.env, VUVUREZIDUD_ROOT: PROJECT }, { socket });
  const page = await hook(socket);
  await waitForDesk(page);
  hostPid = listener();
  assert.ok(hostPid, 'the host listens');
  const hostEnv = environOf(hostPid);
  assert.match(readFileSync(`/proc/${hostPid}/cmdline`, 'utf8'), new RegExp(`${PROJECT}/app/src/server\\.js`));
  assert.equal(hostEnv.VUVUREZIDUD_ROOT, PROJECT, 'the start script got the root as the glass resolved it');
  assert.equal(hostEnv.VUVUREZIDUD_DATA, ws.hostData, 'the glass passed its environment on to the host');
  assert.equal(readFileSync(join(ws.hostData, 'host.pid'), 'utf8').trim(), String(hostPid));

  say('the hand-over: the desk replaced the splash page and this machine is the owner');
  const desk = await page.run(`
    const me = await (await fetch('/api/me')).json();
    return { href: location.href, history: history.length, gate: document.getElementById('gate').hidden,
             me, empty: document.querySelector('[data-list]').textContent.trim() };`);
  assert.equal(desk.href, DESK);
  assert.equal(desk.history, 1, 'the splash page left no history entry');
  assert.equal(desk.gate, true, 'no sign-in gate');
  assert.equal(desk.me.role, 'owner');
  assert.equal(desk.me.loopback, true);
  assert.equal(desk.empty, 'No transcriptions yet.');

  const window = await findWindow();
  const origin = await viewportOrigin(page, window);

  say('"+" and the file chooser add the recording');
  await click(page, origin, '[data-add]');
  const chooser = await waitFor(() => windows('^Select File')[0], { what: 'the file chooser' });
  await focus(chooser);
  xdotool('key', 'ctrl+l');
  await sleep(300);
  xdotool('type', '--delay', '15', recording.file);
  await sleep(300);
  xdotool('key', 'Return');
  await waitFor(() => windows('^Select File').length === 0, { what: 'the file chooser to close' });
  await focus(window);  // the keyboard goes back to the main window

  say('the card passes through the working states to ready');
  const seen = [];
  const ready = await waitFor(async () => {
    const card = await page.run(`
      const on = document.querySelector('[data-list] .card.on');
      return on && { id: on.dataset.id, snip: on.querySelector('.snip')?.textContent ?? '',
                     meta: document.querySelector('[data-meta]').textContent };`);
    if (!card) return null;
    if (WORKING.includes(card.snip) && seen.at(-1) !== card.snip) seen.push(card.snip);
    return card.meta.endsWith(' · ready') && card;
  }, { timeout: 180_000, every: 50, what: 'the new card to be ready' });
  const jobId = ready.id;
  console.log(`   the card showed: ${seen.join(', ')}, ready`);
  assert.ok(seen.length > 0, 'the card showed a working state before ready');
  assert.deepEqual(seen, [...seen].sort((a, b) => WORKING.indexOf(a) - WORKING.indexOf(b)),
                   `the working states came in order: ${seen.join(' ')}`);
  const job = await api(`/api/jobs/${jobId}`);
  assert.equal(job.title, 'dialog', 'the job is the chosen file');

  say('the tape shows the host\'s words');
  const hostWords = job.transcript.segments.flatMap((s) => s.words.map((w) => [w.word, w.start]));
  assert.ok(hostWords.length >= 10, `the host heard ${hostWords.length} words`);
  const tapeWords = await page.run(`return [...document.querySelectorAll('[data-body] .w')]
                                      .map((w) => [w.textContent, Number(w.dataset.t)])`);
  assert.deepEqual(tapeWords, hostWords);
  const heard = new Set(hostWords.map(([w]) => w.toLowerCase()));
  const spoken = ['garden', 'morning', 'people', 'thank', 'water', 'week'];
  assert.ok(spoken.filter((w) => heard.has(w)).length >= 2,
            `the transcript holds words of the recording: ${[...heard].join(' ')}`);

  say('a click on a word plays from there');
  // The marked word follows the player's time: first the clicked word, then the words after it.
  const target = hostWords.findIndex(([, start]) => start >= 3 && start <= recording.seconds - 4);
  assert.ok(target >= 0, 'a word at least 3 s in');
  const from = hostWords[target][1];
  const later = hostWords.find(([, start]) => start >= from + 1)[1];
  await click(page, origin, `[data-body] .w[data-t="${from}"]`);
  const marks = [];
  await waitFor(async () => {
    const now = await page.run(`return Number(document.querySelector('[data-body] .w.now')?.dataset.t ?? NaN)`);
    if (Number.isFinite(now) && marks.at(-1) !== now) marks.push(now);
    return now >= later;
  }, { timeout: 20_000, every: 50, what: `the mark to move on from the word at ${from} s to ${later} s` });
  assert.equal(marks[0], from, `the clicked word is marked first: ${marks.join(' ')}`);
  assert.deepEqual(marks, [...marks].sort((a, b) => a - b), `the mark only moves on: ${marks.join(' ')}`);
  const scrub = Number(await page.run(`return document.querySelector('.scrub input').value`));
  assert.ok(scrub >= Math.floor(from) && scrub <= later + 2, `the scrub follows the player: ${scrub} s`);
  screenshot(window, join(artifacts, '3-tape.png'));
  await click(page, origin, '.player .play');  // pause

  say('"Identify speakers" names the turns');
  await click(page, origin, '[data-diarize]');
  const labels = await waitFor(async () => {
    const chips = await page.run(`return document.querySelector('[data-meta]').textContent.endsWith(' · ready') &&
      [...document.querySelectorAll('[data-body] .who')].map((c) => c.dataset.speaker)`);
    return chips && chips.length && chips.every(Boolean) && chips;
  }, { timeout: 120_000, what: 'speaker labels on every turn' });
  const named = await api(`/api/jobs/${jobId}`);
  assert.deepEqual(labels, named.transcript.segments.map((s) => s.speaker));
  assert.ok(new Set(labels).size >= 2, `two voices, two speakers: ${labels.join(', ')}`);

  say('a rename shows on the turns and in the TXT export');
  const from1 = labels[0];
  await click(page, origin, `[data-body] .who[data-speaker="${from1}"]`);
  const offered = await waitFor(() => page.run(`const field = document.querySelector('[data-assign-name]');
    return !document.querySelector('[data-assign]').hidden && document.activeElement === field && { value: field.value };`),
  { what: 'the naming panel with the focus in its field' });
  assert.equal(offered.value, from1, 'a label that is not generic is offered for editing');
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '20', NEW_NAME);
  xdotool('key', 'Return');
  const renamed = await waitFor(async () => {
    const chips = await page.run(`return [...document.querySelectorAll('[data-body] .who')].map((c) => c.textContent)`);
    return chips.includes(NEW_NAME) && chips;
  }, { what: 'the new name on the turns' });
  assert.deepEqual(renamed, labels.map((l) => (l === from1 ? NEW_NAME : l)));
  const txt = await api(`/api/jobs/${jobId}/export/txt`);
  assert.ok(txt.includes(NEW_NAME), `the TXT export names ${NEW_NAME}:\n${txt}`);
  assert.ok(!txt.includes(from1), `the TXT export no longer says ${from1}:\n${txt}`);

  say('the TXT button saves that export where the save dialog says, and the desk stays on screen');
  // Answers the save dialog with a key; returns the windows that were up before the answer.
  const saveExport = async ({ picture, key = 'Return' } = {}) => {
    await click(page, origin, '[data-export="txt"]');
    const dialog = await waitFor(() => windows('^Save Export$')[0], { what: 'the save dialog' });
    await focus(dialog);
    await sleep(300);
    if (picture) screenshot(dialog, picture);
    const before = windows('.', 'class');
    xdotool('key', key);  // Return: the offered name in the offered folder
    return before;
  };
  await saveExport({ picture: join(artifacts, '3-save-export.png') });
  await waitFor(() => windows('^Save Export$').length === 0, { what: 'the save dialog to close' });
  const home = ws.env.HOME;  // the download folder when none is set
  const downloaded = await waitFor(() => readdirSync(home)
    .map((name) => join(home, name)).find((file) => file.endsWith('.txt') && readFileSync(file, 'utf8') === txt),
  { what: `the TXT export in ${home}` });
  assert.match(downloaded, /dialog[^/]*\.txt$/, 'the download is named after the job');
  const savedAt = statSync(downloaded).mtimeMs;

  say('a second export of the same name replaces the file once the dialog has asked');
  const before = await saveExport();
  // The question has no title of its own: it is the program's window that was not there before.
  const question = await waitFor(() => windows('.', 'class').find((id) => !before.includes(id)),
                                 { what: 'the question whether to replace the file' });
  await focus(question);
  xdotool('key', 'Return');  // "Replace" is the answer that Return gives
  await waitFor(() => windows('^Save Export$').length === 0, { what: 'the save dialog to close' });
  await waitFor(() => statSync(downloaded).mtimeMs > savedAt, { what: 'the export written again' });
  assert.equal(readFileSync(downloaded, 'utf8'), txt);

  say('a cancelled save writes nothing and shows nothing');
  const writtenAt = statSync(downloaded).mtimeMs;
  const open = await saveExport({ key: 'Escape' });
  await waitFor(() => windows('^Save Export$').length === 0, { what: 'the save dialog to close' });
  await sleep(1000);
  assert.deepEqual(windows('.', 'class').filter((id) => !open.includes(id)), [], 'a window opened after the cancel');
  assert.equal(statSync(downloaded).mtimeMs, writtenAt);
  await focus(window);
  const stayed = await page.run(`return { href: location.href, desk: !document.getElementById('desk').hidden }`);
  assert.deepEqual(stayed, { href: `${DESK}#${jobId}`, desk: true });

  say('the settings sheet opens for the owner');
  await click(page, origin, '.rail-head [data-pw]');
  const sheet = await waitFor(() => page.run(`
    const s = document.getElementById('settings');
    return !s.hidden && document.querySelector('[name="displayName"]').value !== '' &&
      { ownerOnly: !s.querySelector('[data-set="workspace"] .owner-only').hidden,
        tabs: [...s.querySelectorAll('[data-settings-nav] button')].map((b) => b.textContent) };`),
  { what: 'the settings sheet' });
  assert.ok(sheet.tabs.includes('People'), `the owner sees every tab: ${sheet.tabs.join(', ')}`);
  await sleep(300);
  screenshot(window, join(artifacts, '4-settings.png'));
  await click(page, origin, '[data-settings-close]');
  await waitFor(() => page.run(`return document.getElementById('settings').hidden`), { what: 'the sheet to close' });

  say('closing the window ends the glass with 0 and stops the host it started');
  page.close();
  const firstExit = await closeGlass(first);
  assert.deepEqual(firstExit, { code: 0, signal: null });
  await hostGone(hostPid);
  hostPid = null;

  // ---- 2. `make run` without a display: the program finds the project folder by itself
  say('`make run` without a display: a virtual screen, a screenshot, the host from the build-time folder');
  const runEnv = { ...ws.env };
  delete runEnv.DISPLAY;
  delete runEnv.WAYLAND_DISPLAY;
  // detached: a process group of its own, like a shell's foreground job, so that Ctrl+C can be
  // sent to the whole group as a terminal does.
  const run = spawn('bash', [join(PROJECT, 'scripts/run'), build], { env: runEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let runOut = '';
  run.stdout.on('data', (chunk) => { runOut += chunk; });
  run.stderr.on('data', (chunk) => { runOut += chunk; });
  const runExit = new Promise((done) => run.on('exit', (code, signal) => done({ code, signal })));
  atExit(() => run.exitCode === null && process.kill(-run.pid, 'SIGTERM'));
  hostPid = await waitFor(listener, { timeout: 20_000, what: 'the host to be launched' });
  assert.equal(environOf(hostPid).VUVUREZIDUD_ROOT, `${PROJECT}/desktop/glass/../..`,
               'the root is the build-time source folder joined with ../..');
  assert.equal(realpathSync(`/proc/${hostPid}/cwd`), realpathSync(PROJECT));
  const shot = join(build, 'screenshots/run.png');
  assert.match(runOut, new RegExp(`look at ${shot}`), runOut);
  await waitFor(healthy, { what: 'the host to answer' });
  const answered = Date.now();  // the desk is up a moment later; the screenshot is renewed every 5 s
  await waitFor(() => existsSync(shot) && statSync(shot).mtimeMs > answered + 2000, { timeout: 20_000, what: 'a screenshot of the desk' });
  copyFileSync(shot, join(artifacts, '2-make-run.png'));
  process.kill(-run.pid, 'SIGINT');  // Ctrl+C
  const timer = sleep(30_000).then(() => ({ timeout: true }));
  assert.deepEqual(await Promise.race([runExit, timer]), { code: 0, signal: null }, `make run ended: ${runOut}`);
  assert.match(runOut, /the glass ended with status 0/);
  await hostGone(hostPid);
  hostPid = null;

  // ---- 3. No start script: the splash page waits for a host that comes later
  say('no start script: the splash page stays up until the host answers');
  const bare = join(ws.dir, 'bare-root');
  mkdirSync(bare);
  const socket3 = join(ws.dir, 'hook3.sock');
  const third = startGlass(testGlass, { ...ws.env, VUVUREZIDUD_ROOT: bare }, { socket: socket3 });
  const splashPage = await hook(socket3);
  await waitFor(async () => (await splashPage.loads()).some((l) => l.event === 'finished' && l.uri === SPLASH),
                { timeout: 30_000, what: 'the splash page' });
  await sleep(1500);
  const splash = await splashPage.run(`return { href: location.href, title: document.title,
    heading: document.querySelector('h1').textContent, status: document.getElementById('st').textContent }`);
  assert.deepEqual(splash, { href: SPLASH, title: 'Corvane Vuvurezidud Pro', heading: 'Vuvurezidud', status: 'Starting host…' });
  screenshot(await findWindow(), join(artifacts, '1-splash.png'));
  const started = spawnSync('bash', [join(PROJECT, 'bin/host.sh'), 'start-app'], { ...LIMIT, env: ws.env, encoding: 'utf8' });
  assert.equal(started.status, 0, started.stderr);
  hostPid = await waitFor(listener, { timeout: 20_000, what: 'the host started by hand' });
  await waitForDesk(splashPage);
  const library = await splashPage.run(`return [...document.querySelectorAll('[data-list] .card')].map((c) => c.dataset.id)`);
  assert.deepEqual(library, [jobId], 'the library kept the job across host restarts');
  await sleep(500);
  screenshot(await findWindow(), join(artifacts, '2-desk-library.png'));
  splashPage.close();
  const thirdExit = await closeGlass(third);
  assert.deepEqual(thirdExit, { code: 0, signal: null });
  await sleep(500);
  assert.ok(alive(hostPid) && await healthy(), 'a host that came up after the wait is left running');

  // ---- 4. Host already up: no launch
  say('host already up: nothing is launched and the host outlives the glass');
  const spyRoot = join(ws.dir, 'spy-root');
  const launches = join(ws.dir, 'launches.log');
  mkdirSync(join(spyRoot, 'bin'), { recursive: true });
  writeFileSync(join(spyRoot, 'bin/host.sh'), `#!/usr/bin/env bash\necho "$@" >>"${launches}"\n`);
  chmodSync(join(spyRoot, 'bin/host.sh'), 0o755);
  const socket4 = join(ws.dir, 'hook4.sock');
  const fourth = startGlass(testGlass, { ...ws.env, VUVUREZIDUD_ROOT: spyRoot }, { socket: socket4 });
  const warmPage = await hook(socket4);
  await waitForDesk(warmPage);
  warmPage.close();
  const fourthExit = await closeGlass(fourth);
  assert.deepEqual(fourthExit, { code: 0, signal: null });
  await sleep(500);
  assert.ok(!existsSync(launches), 'the start script did not run');
  assert.equal(listener(), hostPid, 'the same host still listens');
  assert.ok(await healthy(), 'and answers');
  console.log('ok: the product end to end');
  process.exit(0);  // the display and the sound server would keep the process alive; see atExit
} catch (err) {
  console.error(`FAIL at "${stage}"`);
  lastScreenshot(join(artifacts, 'failure.png'));
  const log = join(ws.hostData, 'host.log');
  if (existsSync(log)) console.error(`--- host.log\n${readFileSync(log, 'utf8').slice(-4000)}`);
  throw err;
}
