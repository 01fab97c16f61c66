// Speaker identification: each turn's voice is summarised from the frames of its words, the
// turns are grouped, and the number of speakers is the largest k whose split still narrows the
// voices' spread clearly (a likelihood gain per frame, in the manner of BIC but independent of
// the tape's length). Voices that match a print of the house bank take its name; the others are
// "Speaker 1", "Speaker 2", ... in order of first appearance.
import { voiceStats, addStats, subtractStats, pooled, spread, splitGain, CEPSTRAL_DIMS } from './voice-features.js';
import { standardiser, kMeans } from './clustering.js';
import { openWav, readSeconds, closeWav } from './wav.js';
import { matchPrints } from './voice-prints.js';

const MAX_SPEAKERS = 6;
// Turns with less than 0.3 s of words say too little about a voice to shape the groups; they
// join the group they widen least afterwards.
const MIN_FRAMES = 30;
// Measured on festival and espeak-ng dialogs of 30 s: one voice split in two gains 0.15 to 0.23
// per frame, two voices 0.39 to 1.6, and a third group for two voices 0.11 to 0.21 more.
const MIN_GAIN_PER_FRAME = 0.3;
const FRAME_MS = 10;

function segmentVoices(wavPath, segments) {
  const wav = openWav(wavPath);
  try {
    return segments.map((segment) => {
      const words = segment.words ?? [];
      if (words.length === 0) return null;
      const samples = readSeconds(wav, segment.start, segment.end);
      return voiceStats(samples, words.map((w) => [w.start - segment.start, w.end - segment.start]));
    });
  } finally {
    closeWav(wav);
  }
}

// Where k-means puts turns: their cepstral means and their pitch, the pitch three times over so
// that, once every dimension is scaled alike, it weighs as much as a quarter of the cepstra.
function placeOf(stats) {
  const point = stats.sum.map((x) => x / stats.frames);
  const pitch = stats.voiced > 0 ? stats.pitch / stats.voiced : NaN;
  return [...point, pitch, pitch, pitch];
}

// Moves single turns to another group while that narrows the groups' spread: k-means works on
// turn means, the decision on frames, and the two can disagree on a turn or two.
function refine(voices, labels, k) {
  const groups = Array.from({ length: k }, (_, c) => pooled(voices.filter((_, i) => labels[i] === c)));
  for (let pass = 0; pass < 10; pass++) {
    let moved = false;
    voices.forEach((voice, i) => {
      const from = labels[i];
      if (groups[from].frames - voice.frames < MIN_FRAMES) return;
      const without = subtractStats(structuredClone(groups[from]), voice);
      const before = spread(groups[from]);
      let best = null;
      for (let to = 0; to < k; to++) {
        if (to === from) continue;
        const withIt = addStats(structuredClone(groups[to]), voice);
        const change = spread(without) + spread(withIt) - before - spread(groups[to]);
        if (change < -1e-9 && (!best || change < best.change)) best = { to, change, withIt };
      }
      if (!best) return;
      groups[from] = without;
      groups[best.to] = best.withIt;
      labels[i] = best.to;
      moved = true;
    });
    if (!moved) break;
  }
  return labels;
}

// Group index for each voice (null where there is none).
function groupVoices(voices) {
  const usable = voices.filter((v) => v && v.frames >= MIN_FRAMES);
  if (usable.length < 2) return voices.map((v) => (v ? 0 : null));
  const places = usable.map(placeOf);
  // Turns without a voiced step take the tape's mean pitch, which leans to no side.
  const pitches = places.map((p) => p[CEPSTRAL_DIMS]).filter((x) => !Number.isNaN(x));
  const meanPitch = pitches.length ? pitches.reduce((a, b) => a + b, 0) / pitches.length : 0;
  const filled = places.map((p) => p.map((x) => (Number.isNaN(x) ? meanPitch : x)));
  const scale = standardiser(filled);
  const points = filled.map(scale);
  let best = { labels: usable.map(() => 0), k: 1, gain: 0 };
  for (let k = 2; k <= Math.min(MAX_SPEAKERS, usable.length); k++) {
    const labels = refine(usable, kMeans(points, k).labels, k);
    const groups = Array.from({ length: k }, (_, c) => usable.filter((_, i) => labels[i] === c))
      .filter((g) => g.length > 0).map(pooled);
    const gain = splitGain(groups);
    if (gain - best.gain < MIN_GAIN_PER_FRAME) break;
    best = { labels, k, gain };
  }
  // Short turns go to the group whose spread grows least by them.
  const groups = Array.from({ length: best.k }, (_, c) => pooled(usable.filter((_, i) => best.labels[i] === c)));
  const cost = (voice, c) => (groups[c].frames === 0 ? Infinity
    : spread(addStats(structuredClone(groups[c]), voice)) - spread(groups[c]));
  const index = new Map(usable.map((v, i) => [v, best.labels[i]]));
  return voices.map((v) => {
    if (!v) return null;
    if (index.has(v)) return index.get(v);
    let group = 0;
    for (let c = 1; c < best.k; c++) if (cost(v, c) < cost(v, group)) group = c;
    return group;
  });
}

// The segments with their `speaker` set, and each voice's label, statistics and speech in ms
// (what a later rename enrols). Turns without words take their neighbour's label. `bank`:
// { prints: [{ name, stats }], threshold } from the house bank, read when the run starts.
export function labelSpeakers(wavPath, segments, bank = { prints: [], threshold: 1 }) {
  const voices = segmentVoices(wavPath, segments);
  const groups = groupVoices(voices);
  const filled = groups.map((g, i) => g ?? groups.slice(0, i).reverse().find((x) => x !== null)
    ?? groups.slice(i + 1).find((x) => x !== null) ?? 0);
  const order = [...new Set(filled)];
  const stats = order.map((g) => pooled(voices.filter((v, i) => v && groups[i] === g)));
  const named = matchPrints(stats.map((s) => (s.frames > 0 ? s : null)), bank.prints, bank.threshold);
  let numbered = 0;
  const labels = new Map(order.map((g, i) => [g, named[i] ?? `Speaker ${++numbered}`]));
  return {
    segments: segments.map((segment, i) => ({ ...segment, speaker: labels.get(filled[i]) })),
    voices: order.map((g, i) => ({ label: labels.get(g), stats: stats[i], speechMs: stats[i].frames * FRAME_MS })),
  };
}
