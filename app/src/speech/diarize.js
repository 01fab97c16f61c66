// Speaker identification: each turn's voice is summarised from the frames of its words, the
// turns are grouped by k-means, and the number of speakers is the largest k whose split still
// narrows the voices' spread clearly (a likelihood gain per frame, in the manner of BIC but
// independent of the tape's length). Labels are "Speaker 1", "Speaker 2", ... in order of
// first appearance.
import { voiceVector } from './voice-features.js';
import { standardiser, kMeans, nearest } from './clustering.js';
import { openWav, readSeconds, closeWav } from './wav.js';

const MAX_SPEAKERS = 6;
// Turns with less than 0.3 s of words say too little about a voice to shape the groups; they
// join the nearest group afterwards.
const MIN_FRAMES = 30;
// Measured on espeak-ng dialogs: two voices gain about 0.45 per frame, one voice split in two
// about 0.14.
const MIN_GAIN_PER_FRAME = 0.25;

function segmentVoices(wavPath, segments) {
  const wav = openWav(wavPath);
  try {
    return segments.map((segment) => {
      const words = segment.words ?? [];
      if (words.length === 0) return null;
      const samples = readSeconds(wav, segment.start, segment.end);
      return voiceVector(samples, words.map((w) => [w.start - segment.start, w.end - segment.start]));
    });
  } finally {
    closeWav(wav);
  }
}

// Half the frame count times the summed log variances of the pooled frames of some turns: the
// negative log-likelihood of one diagonal Gaussian over them, up to constants.
function spreadTerm(voices) {
  const dims = voices[0].vector.length / 2;
  let frames = 0;
  const sum = new Float64Array(dims);
  const squares = new Float64Array(dims);
  for (const { vector, frames: f } of voices) {
    frames += f;
    for (let d = 0; d < dims; d++) {
      sum[d] += f * vector[d];
      squares[d] += f * (vector[dims + d] ** 2 + vector[d] ** 2);
    }
  }
  let logs = 0;
  for (let d = 0; d < dims; d++) {
    const mean = sum[d] / frames;
    logs += Math.log(Math.max(1e-12, squares[d] / frames - mean * mean));
  }
  return (frames / 2) * logs;
}

// Group index for each voice (null where there is none).
function groupVoices(voices) {
  const usable = voices.filter((v) => v && v.frames >= MIN_FRAMES);
  if (usable.length < 2) return voices.map((v) => (v ? 0 : null));
  const means = (v) => v.vector.subarray(0, v.vector.length / 2);
  const scale = standardiser(usable.map(means));
  const points = usable.map((v) => scale(means(v)));
  const frames = usable.reduce((sum, v) => sum + v.frames, 0);
  const whole = spreadTerm(usable);
  let best = { centres: [points[0]], gain: 0 };
  for (let k = 2; k <= Math.min(MAX_SPEAKERS, usable.length); k++) {
    const { labels, centres } = kMeans(points, k);
    const parts = centres.map((_, c) => usable.filter((_, i) => labels[i] === c)).filter((p) => p.length > 0);
    const gain = (whole - parts.reduce((sum, p) => sum + spreadTerm(p), 0)) / frames;
    if (gain - best.gain < MIN_GAIN_PER_FRAME) break;
    best = { centres, gain };
  }
  return voices.map((v) => (v ? nearest(scale(means(v)), best.centres) : null));
}

// The segments with their `speaker` set; turns without words take their neighbour's label.
export function labelSpeakers(wavPath, segments) {
  const groups = groupVoices(segmentVoices(wavPath, segments));
  const filled = groups.map((g, i) => g ?? groups.slice(0, i).reverse().find((x) => x !== null)
    ?? groups.slice(i + 1).find((x) => x !== null) ?? 0);
  const names = new Map();
  return segments.map((segment, i) => {
    if (!names.has(filled[i])) names.set(filled[i], `Speaker ${names.size + 1}`);
    return { ...segment, speaker: names.get(filled[i]) };
  });
}
