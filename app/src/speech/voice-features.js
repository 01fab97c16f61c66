// Voice features of speech: mel-frequency cepstral coefficients per 25 ms frame, summarised
// per stretch of speech as their means and spreads. Plain arithmetic, no dependencies.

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

const cosTable = Float64Array.from({ length: FFT_SIZE / 2 }, (_, i) => Math.cos((2 * Math.PI * i) / FFT_SIZE));
const sinTable = Float64Array.from({ length: FFT_SIZE / 2 }, (_, i) => -Math.sin((2 * Math.PI * i) / FFT_SIZE));
const bitReverse = Uint16Array.from({ length: FFT_SIZE }, (_, i) => {
  let r = 0;
  for (let bit = 1, j = i; bit < FFT_SIZE; bit <<= 1, j >>= 1) r = (r << 1) | (j & 1);
  return r;
});

// In-place iterative radix-2 FFT.
function fft(re, im) {
  for (let i = 0; i < FFT_SIZE; i++) {
    const j = bitReverse[i];
    if (j > i) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= FFT_SIZE; size <<= 1) {
    const half = size >> 1;
    const step = FFT_SIZE / size;
    for (let start = 0; start < FFT_SIZE; start += size) {
      for (let k = 0; k < half; k++) {
        const c = cosTable[k * step];
        const s = sinTable[k * step];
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
}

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

const VECTOR_SIZE = 2 * (CEPSTRA - 1);

// Mean and spread of the cepstra over the frames inside the given time spans (seconds, relative
// to `samples`); null when the spans hold no whole frame.
export function voiceVector(samples, spans) {
  const dims = CEPSTRA - 1;
  const sum = new Float64Array(dims);
  const squares = new Float64Array(dims);
  const frame = new Float64Array(dims);
  let count = 0;
  for (const [from, to] of spans) {
    const first = Math.max(0, Math.round(from * SAMPLE_RATE));
    const last = Math.min(samples.length, Math.round(to * SAMPLE_RATE)) - FRAME;
    for (let offset = first; offset <= last; offset += HOP) {
      frameCepstra(samples, offset, frame);
      for (let d = 0; d < dims; d++) {
        sum[d] += frame[d];
        squares[d] += frame[d] * frame[d];
      }
      count++;
    }
  }
  if (count === 0) return null;
  const vector = new Float64Array(VECTOR_SIZE);
  for (let d = 0; d < dims; d++) {
    const mean = sum[d] / count;
    vector[d] = mean;
    vector[dims + d] = Math.sqrt(Math.max(0, squares[d] / count - mean * mean));
  }
  return { vector, frames: count };
}
