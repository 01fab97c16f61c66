// Turns the figures of one `make bench` run (bench/out/*.json) into one table: each row a figure,
// the reference measured in the same run, and their ratio. Prints it and writes bench/RESULTS.md
// with the machine and the date.
//
//   node bench/report.mjs <out dir> <results.md>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [outDir, resultsFile] = process.argv.slice(2);
const read = (name) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(outDir, name), 'utf8'));
  } catch {
    return null;
  }
};
const meta = read('meta.json') || { stages: {} };

const median = (xs) => {
  const v = xs.filter((x) => x != null && Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const sig = (x, digits = 3) => {
  if (x == null || !Number.isFinite(x)) return '—';
  if (x === 0) return '0';
  const places = Math.max(0, digits - 1 - Math.floor(Math.log10(Math.abs(x))));
  return x.toFixed(Math.min(places, 6));
};
const ratio = (a, b) => (a != null && b != null && b !== 0 ? (a / b).toFixed(2) : '—');

const rows = [];
const notes = [];
// One row: area, what is measured, figure, reference (what and how much), ratio figure/reference.
const row = (area, what, figure, unit, refWhat, reference) =>
  rows.push([area, what, figure == null ? '—' : `${sig(figure)} ${unit}`, refWhat, reference == null ? '—' : `${sig(reference)} ${unit}`, ratio(figure, reference)]);
const missing = (area, stage) => {
  const status = meta.stages[stage]?.status ?? 'not run';
  rows.push([area, `not measured (${status}; see bench/out/${stage}.log)`, '—', '—', '—', '—']);
};

// 1. Glass start
const start = read('glass-start.json');
if (start && start.runs) {
  const g = start.runs.glass;
  const n = g.length;
  const refs = [['mbFile', 'MiniBrowser, splash from a file'], ['mbHttp', 'MiniBrowser, splash from a local http page']];
  const measures = [
    ['splashMs', 'process start → splash page loaded (first GET /api/health)', 'ms', 1],
    ['deskMs', 'process start → desk loaded (GET /api/me), host up', 'ms', 1],
    ['cpuMs', 'CPU time of all its processes, start → desk loaded', 'ms', 1],
    ['peakPssKb', 'peak PSS of all its processes, start → 1 s after desk loaded', 'MiB', 1 / 1024],
  ];
  for (const [key, what, unit, scale] of measures) {
    for (const [ref, label] of refs) {
      const mine = median(g.map((r) => r[key]));
      const theirs = median(start.runs[ref].map((r) => r[key]));
      row('Glass start', `${what}, median of ${n}`, mine == null ? null : mine * scale, unit, label, theirs == null ? null : theirs * scale);
    }
  }
  const failed = Object.entries(start.runs).flatMap(([name, runs]) => runs.filter((r) => r.deskMs == null).map(() => name));
  if (failed.length) notes.push(`Glass start: runs without a desk load (left out of the medians): ${failed.join(', ')}.`);
  const killed = Object.entries(start.runs).flatMap(([name, runs]) => runs.filter((r) => r.killed).map(() => name));
  if (meta.glassNet) notes.push(`Glass start ran in ${meta.glassNet}.`);
  if (start.waitedForPortS > 0) notes.push(`Glass start: waited ${start.waitedForPortS} s for port 8840, held by another program.`);
  if (killed.length) notes.push(`Glass start: process trees that outlived SIGTERM by 5 s and were killed: ${killed.join(', ')}.`);
} else if (start && start.skipped) {
  rows.push(['Glass start', `not measured: ${start.skipped}`, '—', '—', '—', '—']);
} else missing('Glass start', 'glass-start');

// 2. Page serving
const pages = read('pages.json');
if (pages && pages.benchmarks) {
  const medianOf = (name) => pages.benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median');
  for (const key of ['/splash.html', '/index.html', '/app.js']) {
    const a = medianOf(`answer${key}`);
    const c = medianOf(`copy${key}`);
    const us = (b) => (b ? b.cpu_time / (b.time_unit === 'ns' ? 1000 : b.time_unit === 'us' ? 1 : 0.001) : null);
    row('Page serving', `answer "${key}" (${Math.round(a?.body_bytes ?? 0)} bytes): decompress, nonces, policy; CPU per request`, us(a), 'µs', 'copy of the same plain bytes', us(c));
  }
} else missing('Page serving', 'pages');

// 3. Desk in Chromium
const desk = read('desk.json');
if (desk && desk.highlight) {
  const peer = 'hyperaudio-lite, same words, same page';
  for (const [at, h] of Object.entries(desk.highlight)) {
    row('Desk', `highlight per time update at ${Math.round(Number(at) * 100)}% of the tape (median batch of ${h.batch})`, h.ours, 'ms', `${peer}: one step of its playback loop`, h.theirs);
    if (h.disagreeingBatches) notes.push(`Desk: at ${Math.round(Number(at) * 100)}% the two marked different words after ${h.disagreeingBatches} batches.`);
  }
  row('Desk', `renderTape of the three-hour tape (click on the open job's card), median of ${desk.render.oursAll.length}`, desk.render.ours, 'ms', `${peer}: its markup built, set, instance created`, desk.render.theirs);
  row('Desk', `selection: click on the three-hour job's card → tape fetched and laid out, median of ${desk.selection.oursAll.length}`, desk.selection.ours, 'ms', `${peer}: fetch, its markup, instance`, desk.selection.theirs);
  row('Desk', `search keystroke over ${desk.jobs} jobs ("m" … "meeting"), median of ${desk.search.keystrokes}`, desk.search.ours, 'ms', 'the same cards\' markup set into the list again', desk.search.floor);
  if (desk.render.cardsShown !== 1) notes.push(`Desk: renderTape was timed with ${desk.render.cardsShown} cards in the rail, not 1.`);
  if (desk.problems?.length) notes.push(`Desk: page problems: ${desk.problems.join('; ')}`);
} else missing('Desk', 'desk');

// 4. Host
const speech = read('speech.json');
if (speech && speech.clips) {
  const sum = (xs, k) => xs.reduce((n, c) => n + c[k], 0);
  for (const tier of speech.tiers) {
    const clips = speech.clips.filter((c) => c.tier === tier);
    const name = `speech, tier ${tier}${tier === speech.defaultTier ? ' (default)' : ''}`;
    for (const condition of [...new Set(clips.map((c) => c.condition))]) {
      for (const set of ['tuned', 'held-out']) {
        const these = clips.filter((c) => c.condition === condition && c.set === set);
        if (these.length) row('Host', `${name}: word errors, ${condition}, ${set} set (word error rate)`, sum(these, 'errors'), 'words', 'words of the texts', sum(these, 'referenceWords'));
      }
    }
    row('Host', `${name}: wall time over all ${clips.length} recordings, ${speech.cores} cores (real-time factor)`, sum(clips, 'wallMs') / 1000, 's', 'their length', sum(clips, 'seconds'));
    const one = speech.oneCore.filter((c) => c.tier === tier);
    row('Host', `${name}: wall time over ${one.length} of them, one core (real-time factor)`, sum(one, 'wallMs') / 1000, 's', 'their length', sum(one, 'seconds'));
    const same = clips.filter((c) => one.some((o) => o.name === c.name && o.condition === c.condition && o.set === c.set));
    row('Host', `${name}: wall time over the same ${same.length}, ${speech.cores} cores (real-time factor)`, sum(same, 'wallMs') / 1000, 's', 'their length', sum(same, 'seconds'));
  }
  if (speech.batch) {
    const b = speech.batch;
    row('Host', `speech, batch of ${b.recordings} recordings uploaded at once to a host, tier ${b.tier}: first upload to last ready (× length)`, b.wallMs / 1000, 's', 'their length', b.seconds);
  }
} else missing('Host', 'speech');

const jobsLoad = read('jobs-load.json');
if (jobsLoad && jobsLoad.ours) {
  const { ours, floor } = jobsLoad;
  const what = `GET /api/jobs/{id}, three-hour tape (${(jobsLoad.bodyBytes / 1e6).toFixed(2)} MB), wrk ${jobsLoad.wrk} -d${jobsLoad.seconds}s`;
  row('Host', `${what}: throughput`, ours.rps, 'req/s', 'bare node:http server, same bytes', floor.rps);
  row('Host', `${what}: p99 latency`, ours.p99Ms, 'ms', 'bare node:http server, same bytes', floor.p99Ms);
  for (const [name, r] of [['host', ours], ['bare server', floor]]) if (r.errors) notes.push(`Host load: ${name}: ${r.errors}.`);
} else missing('Host', 'jobs-load');

// 5. Speakers: a section of its own, shares of words (targets: 95 % woman/man, 90 % same gender,
// 90 % carry-over, no word of an unknown voice named)
const speakers = read('speakers.json');
const speakerRows = [];
const share = (what, right, words) => speakerRows.push(`| ${String(what).replace(/\|/g, '\\|')} | ${right} | ${words} | ${words ? `${((100 * right) / words).toFixed(1)} %` : '—'} |`);
if (speakers && speakers.long) {
  for (const kind of ['woman/man', 'same gender']) {
    for (const heldOut of [false, true]) {
      const ds = speakers.dialogs.filter((d) => d.kind === kind && !!d.heldOut === heldOut);
      const sum = (k) => ds.reduce((n, d) => n + d[k], 0);
      const found = ds.filter((d) => d.speakersFound === 2).length;
      share(`words labelled right, ${kind}, ${heldOut ? 'held-out' : 'tuned-on'} pairs (${ds.map((d) => `${d.voices.join('/')}${d.right < d.words ? ` ${Math.round((100 * d.right) / d.words)} %` : ''}`).join(', ')}); two speakers found in ${found} of ${ds.length}`,
        sum('right'), sum('words'));
    }
  }
  const l = speakers.long;
  share(`words labelled right, long woman/man meeting (slt/kal, ${l.turns} turns, ${(l.seconds / 60).toFixed(0)} min; ${l.speakersFound} speakers found; ${(l.cpuMs / 1000).toFixed(1)} s CPU to label)`,
    l.right, l.words);
  const known = speakers.carry.filter((c) => c.known);
  const unknown = speakers.carry.filter((c) => !c.known);
  const total = (xs, k) => xs.reduce((n, c) => n + c[k], 0);
  share(`carry-over: words of an enrolled voice (${known.map((c) => c.voice).join(', ')}) that carry its name in a later recording with other words`,
    total(known, 'named'), total(known, 'words'));
  share(`words of voices the bank never heard (${unknown.map((c) => c.voice).join(', ')}) or of known voices that carry another print's name`,
    total(unknown, 'wronglyNamed') + total(known, 'wronglyNamed'), total(unknown, 'words') + total(known, 'words'));
} else speakerRows.push(`| not measured (${meta.stages.speakers?.status ?? 'not run'}; see bench/out/speakers.log) | — | — | — |`);

// The table
const header = ['Area', 'Measure', 'Figure', 'Reference', 'Reference figure', 'Ratio'];
const escapeCell = (s) => String(s).replace(/\|/g, '\\|');
const table = [
  `| ${header.join(' | ')} |`,
  `|${header.map((h, i) => (i >= 2 && i !== 3 ? '---:' : '---')).join('|')}|`,
  ...rows.map((r) => `| ${r.map(escapeCell).join(' | ')} |`),
].join('\n');

// The machine
const cpuModel = (() => {
  const m = /^model name\s*:\s*(.+)$/m.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'));
  return m ? m[1].trim() : os.cpus()[0]?.model ?? 'unknown';
})();
const version = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n')[0];
  } catch (err) {
    // wrk prints its version and exits with status 1
    return err.stdout?.trim().split('\n')[0] || 'unknown';
  }
};
const machine = [
  `- Date: ${meta.started ?? new Date().toISOString()} (UTC), ${meta.minutes != null ? `${meta.minutes.toFixed(1)} minutes` : ''}`,
  `- Machine: ${os.cpus().length} cores (nproc ${version('nproc', [])}), ${cpuModel}, ${(os.totalmem() / 2 ** 30).toFixed(1)} GiB RAM, Linux ${os.release()}`,
  `- Load average (1 min) at start ${meta.loadStart ?? '—'}, at end ${meta.loadEnd ?? '—'}; CPU pressure (some, avg60) at start ${meta.pressureStart ?? '—'}, at end ${meta.pressureEnd ?? '—'}`,
  `- Commit: ${meta.commit ?? 'unknown'}`,
  `- WebKitGTK ${version('pkg-config', ['--modversion', 'webkitgtk-6.0'])}, ${version('/usr/bin/chromium', ['--version'])}, Node ${process.versions.node}, pocketsphinx ${version('dpkg-query', ['-W', '-f=${Version}', 'pocketsphinx'])}, ${version('wrk', ['-v']).split(' [')[0]}`,
];
const details = [
  'Ratio is figure ÷ reference. For req/s a ratio below 1 means slower; everywhere else below 1 means faster or smaller.',
  'PSS splits each shared page among all processes that map it, so the memory figures shrink while other WebKit programs run on the machine; the glass and MiniBrowser runs alternate, so both see the same conditions.',
  'Medians everywhere. Glass start: Xvfb, GSK_RENDERER=cairo, WEBKIT_DISABLE_COMPOSITING_MODE=1, fresh HOME and XDG folders per run, the same stand-in host on 127.0.0.1:8840 serving the real desk files; one warm-up run each, not counted. Page serving: Google Benchmark, CPU time, median of 5 repetitions.',
  desk ? `Desk: ${desk.turns} turns, ${desk.words} words (${(desk.tapeBytes / 1e6).toFixed(2)} MB of JSON), ${desk.jobs} jobs (${desk.cards} cards shown), headless Chromium; every figure ends with a forced layout.` : null,
  speech ? `Speech: recordings made by bench/host/speech-corpus.mjs: the texts of bench/host/speech/ (tuned set: the engine's settings were chosen on them and the LibriVox clips) and bench/host/speech/held-out/ (never used to choose), ${speech.textsPerSet === 'all' ? 'all' : `the first ${speech.textsPerSet}`} texts of each set read by festival's slt and kal voices, the same in a small noisy room (reverb, brown noise 18 dB under the speech) and by espeak-ng m3; ${speech.clips.filter((c) => c.tier === speech.defaultTier).reduce((n, c) => n + c.seconds, 0).toFixed(0)} s of audio per tier, one recording at a time, each in pieces on all cores. Load average (1 min) during the speech stage: ${[...speech.clips, ...speech.oneCore].map((c) => Number(c.load)).reduce((a, b) => [Math.min(a[0], b), Math.max(a[1], b)], [Infinity, 0]).join(' to ')}.` : null,
  ...notes,
].filter(Boolean);
const stageLines = Object.entries(meta.stages).map(([name, s]) => `${name} ${s.status}${s.seconds != null ? ` (${s.seconds} s)` : ''}`);
if (stageLines.length) details.push(`Stages: ${stageLines.join(', ')}.`);

console.log(table);
console.log('');
for (const line of speakerRows) console.log(line);
console.log('');
for (const line of [...machine, ...details.map((d) => `- ${d}`)]) console.log(line);

if (resultsFile) {
  fs.writeFileSync(resultsFile, [
    '# Benchmark results',
    '',
    'The table of the last `make bench` run (written by `bench/report.mjs`). Every reference was measured in the same run.',
    '',
    table,
    '',
    '## Speakers',
    '',
    'Dialogs made in the run from festival (slt, kal) and espeak-ng voices, transcribed by pocketsphinx (Balanced), labelled by the host\'s speaker module; a word belongs to the voice whose turn holds its middle, labels mapped to voices one to one as they get most words right. Held-out pairs were never looked at while features and thresholds were chosen. Carry-over: prints enrolled from the first dialogs, matched at the default threshold (0.75).',
    '',
    '| Measure | Words | Of | Share |',
    '|---|---:|---:|---:|',
    ...speakerRows,
    '',
    '## Machine and run',
    '',
    ...machine,
    '',
    '## Notes',
    '',
    ...details.map((d) => `- ${d}`),
    '',
  ].join('\n'));
}
