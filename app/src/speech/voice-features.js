// Voice features of speech: mel-frequency cepstral coefficients per 25 ms frame and the pitch of
// voiced stretches, summed per stretch of speech into fixed-size statistics, and how far apart
// two voices' statistics lie. Plain arithmetic, no dependencies.

const SAMPLE_RATE = 16000;
const FRAME = 400; // 25 ms
const HOP = 160; // 10 ms
const FFT_SIZE = 512;
const MEL_BANDS = 26;
const CEPSTRA = 13;

const hamming = Float64Array.from({ length: FRAME }, (_, i) => 0.54 - 0.46 * Math.cos((2 * Math.PI * i) / (FRAME - 1)));

const mel = (hz) => 2595 * Math.log10(1 + hz / 700);
const hzOfMel = (m) => 700 * (10 ** (m / 2595) - 1);

// Triangular filters evenly spaced on the mel scale from 20 Hz to half the sample rate.
const filterBank = (() => {
  const low = mel(20);
  const high = mel(SAMPLE_RATE / 2);
  const bins = Array.from({ length: MEL_BANDS + 2 }, (_, i) =>
    Math.floor(((FFT_SIZE + 1) * hzOfMel(low + ((high - low) * i) / (MEL_BANDS + 1))) / SAMPLE_RATE));
  return Array.from({ length: MEL_BANDS }, (_, band) => {
    const [a, b, c] = [bins[band], bins[band + 1], bins[band + 2]];
    const weights = new Float64Array(c - a + 1);
    for (let k = a; k < b; k++) weights[k - a] = (k - a) / Math.max(1, b - a);
    for (let k = b; k <= c; k++) weights[k - a] = (c - k) / Math.max(1, c - b);
    return { first: a, weights };
  });
})();

const dct = Array.from({ length: CEPSTRA }, (_, n) =>
  Float64Array.from({ length: MEL_BANDS }, (_, m) => Math.cos((Math.PI * n * (m + 0.5)) / MEL_BANDS)));

// In-place iterative radix-2 FFT of one size, tables made once.
function makeFft(size) {
  const cos = Float64Array.from({ length: size / 2 }, (_, i) => Math.cos((2 * Math.PI * i) / size));
  const sin = Float64Array.from({ length: size / 2 }, (_, i) => -Math.sin((2 * Math.PI * i) / size));
  const reverse = Uint16Array.from({ length: size }, (_, i) => {
    let r = 0;
    for (let bit = 1, j = i; bit < size; bit <<= 1, j >>= 1) r = (r << 1) | (j & 1);
    return r;
  });
  return function fft(re, im) {
    for (let i = 0; i < size; i++) {
      const j = reverse[i];
      if (j > i) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let width = 2; width <= size; width <<= 1) {
      const half = width >> 1;
      const step = size / width;
      for (let start = 0; start < size; start += width) {
        for (let k = 0; k < half; k++) {
          const c = cos[k * step];
          const s = sin[k * step];
          const a = start + k;
          const b = a + half;
          const tr = re[b] * c - im[b] * s;
          const ti = re[b] * s + im[b] * c;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
  };
}

const fft = makeFft(FFT_SIZE);

const re = new Float64Array(FFT_SIZE);
const im = new Float64Array(FFT_SIZE);
const power = new Float64Array(FFT_SIZE / 2 + 1);
const logMel = new Float64Array(MEL_BANDS);

// Cepstral coefficients 1..12 of the frame starting at `offset` (c0, the loudness, is left out:
// it says how near the microphone someone sat, not who they are).
function frameCepstra(samples, offset, out) {
  let prev = offset > 0 ? samples[offset - 1] : samples[offset];
  for (let i = 0; i < FFT_SIZE; i++) {
    if (i < FRAME) {
      const x = samples[offset + i];
      re[i] = (x - 0.97 * prev) * hamming[i];
      prev = x;
    } else {
      re[i] = 0;
    }
    im[i] = 0;
  }
  fft(re, im);
  for (let k = 0; k <= FFT_SIZE / 2; k++) power[k] = re[k] * re[k] + im[k] * im[k];
  for (let band = 0; band < MEL_BANDS; band++) {
    const { first, weights } = filterBank[band];
    let sum = 0;
    for (let k = 0; k < weights.length; k++) sum += weights[k] * power[first + k];
    logMel[band] = Math.log(sum + 1e-10);
  }
  for (let n = 1; n < CEPSTRA; n++) {
    let sum = 0;
    for (let m = 0; m < MEL_BANDS; m++) sum += dct[n][m] * logMel[m];
    out[n - 1] = sum;
  }
  return out;
}

// Pitch by autocorrelation: a 32 ms Hann-windowed frame, its autocorrelation through a 1024-point
// FFT (no wrap-around), divided by the window's own so that long lags are not penalised.
const PITCH_FRAME = 512;
const PITCH_FFT = 1024;
const MIN_LAG = Math.floor(SAMPLE_RATE / 400); // 400 Hz
const MAX_LAG = Math.ceil(SAMPLE_RATE / 70); // 70 Hz
// A frame is voiced when its normalised autocorrelation peak reaches this; measured on festival
// and espeak-ng speech, voiced frames peak at 0.7 to 0.95, fricatives and pauses under 0.4.
const VOICING = 0.5;
const pitchFft = makeFft(PITCH_FFT);
const hann = Float64Array.from({ length: PITCH_FRAME }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (PITCH_FRAME - 1)));
const hannCorrelation = (() => {
  const r = new Float64Array(MAX_LAG + 2);
  for (let lag = 0; lag < r.length; lag++) {
    for (let i = 0; i + lag < PITCH_FRAME; i++) r[lag] += hann[i] * hann[i + lag];
  }
  return r.map((x) => x / r[0]);
})();
const pre = new Float64Array(PITCH_FFT);
const pim = new Float64Array(PITCH_FFT);
const corr = new Float64Array(MAX_LAG + 2);

// Natural log of the pitch in Hz of the frame at `offset`, or null when it is not voiced.
function framePitch(samples, offset) {
  let mean = 0;
  for (let i = 0; i < PITCH_FRAME; i++) mean += samples[offset + i];
  mean /= PITCH_FRAME;
  for (let i = 0; i < PITCH_FFT; i++) {
    pre[i] = i < PITCH_FRAME ? (samples[offset + i] - mean) * hann[i] : 0;
    pim[i] = 0;
  }
  pitchFft(pre, pim);
  for (let k = 0; k < PITCH_FFT; k++) {
    // inverse transform of the power spectrum, by conjugation: the power is real and even
    pre[k] = pre[k] * pre[k] + pim[k] * pim[k];
    pim[k] = 0;
  }
  pitchFft(pre, pim);
  const energy = pre[0];
  if (energy < 1e-6) return null;
  for (let lag = MIN_LAG - 1; lag <= MAX_LAG + 1; lag++) corr[lag] = pre[lag] / energy / hannCorrelation[lag];
  let best = -1;
  for (let lag = MIN_LAG; lag <= MAX_LAG; lag++) if (best < 0 || corr[lag] > corr[best]) best = lag;
  if (corr[best] < VOICING) return null;
  // The shortest lag with a peak nearly as high: a period's multiples peak too, and taking
  // them would halve the pitch.
  for (let lag = MIN_LAG; lag < best; lag++) {
    if (corr[lag] >= 0.9 * corr[best] && corr[lag] >= corr[lag - 1] && corr[lag] >= corr[lag + 1]) {
      best = lag;
      break;
    }
  }
  const [a, b, c] = [corr[best - 1], corr[best], corr[best + 1]];
  // the parabola's top between the neighbours; at the ends of the range the peak may be no top
  const shift = a - 2 * b + c < 0 ? Math.max(-0.5, Math.min(0.5, (0.5 * (a - c)) / (a - 2 * b + c))) : 0;
  return Math.log(SAMPLE_RATE / (best + shift));
}

// What is kept of a voice: counts and sums over its frames, so that the statistics of several
// turns, or of several recordings, add up to those of all of them together. Fixed in size, and
// nothing in it gives back the sound or the words.
//   frames, sum[d], squares[d]: cepstra 1..12 of every 10 ms frame of speech
//   voiced, pitch, pitchSquares: natural log of the pitch of every voiced 20 ms step
export const CEPSTRAL_DIMS = CEPSTRA - 1;

function emptyStats() {
  return {
    frames: 0, sum: new Array(CEPSTRAL_DIMS).fill(0), squares: new Array(CEPSTRAL_DIMS).fill(0),
    voiced: 0, pitch: 0, pitchSquares: 0,
  };
}

// Both change their first argument and answer it.
export function addStats(into, more) {
  into.frames += more.frames;
  for (let d = 0; d < CEPSTRAL_DIMS; d++) {
    into.sum[d] += more.sum[d];
    into.squares[d] += more.squares[d];
  }
  into.voiced += more.voiced;
  into.pitch += more.pitch;
  into.pitchSquares += more.pitchSquares;
  return into;
}

export function subtractStats(from, part) {
  from.frames -= part.frames;
  for (let d = 0; d < CEPSTRAL_DIMS; d++) {
    from.sum[d] -= part.sum[d];
    from.squares[d] -= part.squares[d];
  }
  from.voiced -= part.voiced;
  from.pitch -= part.pitch;
  from.pitchSquares -= part.pitchSquares;
  return from;
}

export function pooled(list) {
  return list.reduce((all, stats) => addStats(all, stats), emptyStats());
}

// The statistics of the frames inside the given time spans (seconds, relative to `samples`);
// null when the spans hold no whole frame.
export function voiceStats(samples, spans) {
  const stats = emptyStats();
  const frame = new Float64Array(CEPSTRAL_DIMS);
  for (const [from, to] of spans) {
    const first = Math.max(0, Math.round(from * SAMPLE_RATE));
    const end = Math.min(samples.length, Math.round(to * SAMPLE_RATE));
    for (let offset = first; offset + FRAME <= end; offset += HOP) {
      frameCepstra(samples, offset, frame);
      for (let d = 0; d < CEPSTRAL_DIMS; d++) {
        stats.sum[d] += frame[d];
        stats.squares[d] += frame[d] * frame[d];
      }
      stats.frames++;
    }
    for (let offset = first; offset + PITCH_FRAME <= end; offset += 2 * HOP) {
      const pitch = framePitch(samples, offset);
      if (pitch === null) continue;
      stats.voiced++;
      stats.pitch += pitch;
      stats.pitchSquares += pitch * pitch;
    }
  }
  return stats.frames === 0 ? null : stats;
}

// The pitch's share in the likelihood: cepstra say what the vocal tract is like but vary with
// the words; pitch separates most women from most men whatever they say. With this weight a
// voiced step counts as much as two cepstral dimensions of a frame.
const PITCH_WEIGHT = 4;
const VARIANCE_FLOOR = 1e-6;
const PITCH_VARIANCE_FLOOR = 1e-3; // about 3 % of the pitch

// Half the frame count times the summed log variances: the negative log-likelihood, up to
// constants, of one diagonal Gaussian fitted to all the frames the statistics hold.
export function spread(stats) {
  let logs = 0;
  for (let d = 0; d < CEPSTRAL_DIMS; d++) {
    const mean = stats.sum[d] / stats.frames;
    logs += Math.log(Math.max(VARIANCE_FLOOR, stats.squares[d] / stats.frames - mean * mean));
  }
  let total = (stats.frames / 2) * logs;
  if (stats.voiced > 0) {
    const mean = stats.pitch / stats.voiced;
    const variance = Math.max(PITCH_VARIANCE_FLOOR, stats.pitchSquares / stats.voiced - mean * mean);
    total += PITCH_WEIGHT * (stats.voiced / 2) * Math.log(variance);
  }
  return total;
}

// How much better, per frame, the voices of `groups` are told by one Gaussian each than by one
// for all of them together.
export function splitGain(groups) {
  const all = pooled(groups);
  return (spread(all) - groups.reduce((sum, g) => sum + spread(g), 0)) / all.frames;
}

function scaled(stats, factor) {
  return {
    frames: stats.frames * factor, sum: stats.sum.map((x) => x * factor), squares: stats.squares.map((x) => x * factor),
    voiced: stats.voiced * factor, pitch: stats.pitch * factor, pitchSquares: stats.pitchSquares * factor,
  };
}

// Distance of two voices: the split gain of the two as if both had spoken equally long, so that
// a voice heard for an hour and one heard for a minute compare like any other two.
export function voiceDistance(a, b) {
  return splitGain([scaled(a, 1 / a.frames), scaled(b, 1 / b.frames)]);
}

// Similarity from 0 to 1 (1: the same statistics). Measured on festival and espeak-ng voices,
// 6 to 15 s of speech each: one voice in two recordings lies at most 0.09 apart (0.8 or more),
// two different voices 0.125 or more (0.73 or less); the default match threshold, 0.75, falls
// between.
const DISTANCE_SCALE = 0.4;

export function voiceSimilarity(a, b) {
  return Math.exp(-voiceDistance(a, b) / DISTANCE_SCALE);
}
