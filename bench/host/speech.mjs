// The host's speech engine on recordings made now (speech-corpus.mjs): every tier of the
// built-in engine over every recording, decoded in pieces on all cores as the host does; the same
// tiers on one core over one recording per condition; and a batch of recordings uploaded
// at once to a real host with the default tier.
//
//   node bench/host/speech.mjs <out.json>
//
// Real-time factor: wall time over the recordings' length. Word error rate: substitutions,
// deletions and insertions of the best word alignment against the text, over the text's word
// count; both sides lower-cased with punctuation dropped.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { makeCorpus } from './speech-corpus.mjs';
import { createEngines, DEFAULT_TIER, TIERS } from '../../app/src/speech/engine.js';
import { createCorePool } from '../../app/src/speech/cores.js';
import { transcribeInPieces } from '../../app/src/speech/pieces.js';
import { startRealHost } from '../../app/test/support/real-host.mjs';

const outFile = process.argv[2];
if (!outFile) {
  console.error('usage: speech.mjs <out.json>');
  process.exit(2);
}

export function words(text) {
  return text.toLowerCase().replace(/[^a-z']+/g, ' ').trim().split(' ').filter(Boolean);
}

// Levenshtein distance over words: the fewest substitutions, deletions and insertions.
export function wordErrors(reference, hypothesis) {
  let row = Array.from({ length: hypothesis.length + 1 }, (_, j) => j);
  for (let i = 1; i <= reference.length; i += 1) {
    const next = [i];
    for (let j = 1; j <= hypothesis.length; j += 1) {
      const same = reference[i - 1] === hypothesis[j - 1] ? 0 : 1;
      next.push(Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + same));
    }
    row = next;
  }
  return row[hypothesis.length];
}

const errorsOf = (item, segments) => {
  const reference = words(item.reference);
  const hypothesis = segments.flatMap((s) => s.words.map((w) => w.word)).flatMap(words);
  return { referenceWords: reference.length, errors: wordErrors(reference, hypothesis) };
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-speech-'));
const cores = os.availableParallelism();
const engines = createEngines({ dataDir: scratch });
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

async function decode(item, tier, pool) {
  const t0 = performance.now();
  const segments = await transcribeInPieces({
    wavPath: item.wav,
    engine: engines.open({ software: 'pocketsphinx', tier }),
    cores: pool,
    owner: item.wav,
    workDir: path.join(scratch, 'pieces', `${path.basename(item.wav)}-${tier}-${pool.size}`),
  });
  return { wallMs: performance.now() - t0, segments };
}

const clips = [];
const oneCore = [];
let batch = null;
// Written after each tier too, so that a run cut short still leaves its figures.
const save = () => fs.writeFileSync(outFile, JSON.stringify({
  cores, tiers: TIERS, defaultTier: DEFAULT_TIER, textsPerSet: process.env.BENCH_SPEECH_TEXTS || 'all', clips, oneCore, batch,
}, null, 2));
try {
  console.error('speech: making the recordings');
  const corpus = makeCorpus(scratch);
  for (const tier of TIERS) {
    for (const item of corpus) {
      const { wallMs, segments } = await decode(item, tier, createCorePool(cores));
      const clip = { tier, condition: item.condition, set: item.set, name: item.name, seconds: item.seconds, wallMs, load: load(), ...errorsOf(item, segments) };
      clips.push(clip);
      console.error(`speech: ${tier}, ${item.condition}, ${item.set} ${item.name}: ${item.seconds.toFixed(1)} s audio, ${(wallMs / 1000).toFixed(1)} s wall, WER ${(clip.errors / clip.referenceWords).toFixed(3)}, load ${clip.load}`);
    }
    // One core: the first recording of each condition.
    const firsts = corpus.filter((item, i) => corpus.findIndex((o) => o.condition === item.condition) === i);
    for (const item of firsts) {
      const { wallMs } = await decode(item, tier, createCorePool(1));
      oneCore.push({ tier, condition: item.condition, set: item.set, name: item.name, seconds: item.seconds, wallMs, load: load() });
      console.error(`speech: ${tier} on one core, ${item.condition} ${item.name}: ${(wallMs / 1000).toFixed(1)} s wall, load ${load()}`);
    }
    save();
  }

  // A batch: the festival recordings (clean and in the room) uploaded at once to a real host,
  // from the first upload to the last job ready.
  const recordings = corpus.filter((item) => item.condition !== 'librivox' && item.condition !== 'espeak m3').slice(0, 20);
  const host = await startRealHost();
  try {
    const t0 = performance.now();
    const ids = [];
    for (const item of recordings) {
      const form = new FormData();
      form.append('file', new Blob([fs.readFileSync(item.wav)], { type: 'audio/wav' }), path.basename(item.wav));
      const res = await fetch(`${host.url}/api/jobs`, { method: 'POST', body: form });
      if (!res.ok) throw new Error(`upload: ${res.status} ${await res.text()}`);
      ids.push((await res.json()).id);
    }
    const pending = new Set(ids);
    while (pending.size) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      for (const id of [...pending]) {
        const job = await (await fetch(`${host.url}/api/jobs/${id}`)).json();
        if (job.status === 'failed') throw new Error(`batch job failed: ${job.error}`);
        if (job.status === 'ready') pending.delete(id);
      }
    }
    batch = { recordings: recordings.length, seconds: recordings.reduce((n, item) => n + item.seconds, 0), wallMs: performance.now() - t0, tier: DEFAULT_TIER, load: load() };
    console.error(`speech: batch of ${batch.recordings} (${batch.seconds.toFixed(0)} s) in ${(batch.wallMs / 1000).toFixed(1)} s, load ${batch.load}`);
  } finally {
    await host.stop();
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
save();
