// The built-in engine: pocketsphinx turns a 16 kHz mono WAV into segments of timed words, one
// segment per utterance (it cuts at pauses). Its tiers trade speed for accuracy; their settings
// were chosen by measurement (bench/host/speech.mjs, figures in bench/RESULTS.md).
import fs from 'node:fs';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { EngineError } from '../engine-error.js';
import { findProgram } from './find-program.js';

const PROGRAM = 'pocketsphinx_continuous';
const MODEL = '/usr/share/pocketsphinx/model/en-us/en-us';
const INSTALL = 'install the Debian packages pocketsphinx and pocketsphinx-en-us';

// Chosen on the tuned set (bench/host/speech/*.txt read by festival voices, clean and in a noisy
// room, and the LibriVox clips). The engine's own noise removal stays off: it cost words on read
// speech (LibriVox 0.30 -> 0.37, festival slt 0.11 -> 0.14) for little in the room (0.27 -> 0.26).
// A language weight of 5 instead of 6.5 cut the clean errors (slt 0.13 -> 0.07, kal 0.21 -> 0.12,
// room 0.26 -> 0.27, LibriVox equal) for about a third more CPU; 4 was slower and no better.
// Fast keeps the old weight, drops the second search pass, prunes harder and scores with fewer
// Gaussians; Accurate also drops the phone lookahead pruning (no gain measured, more CPU).
export const TIERS = {
  Fast: ['-remove_noise', 'no', '-fwdflat', 'no', '-topn', '2', '-maxhmmpf', '10000', '-pl_window', '10'],
  Balanced: ['-remove_noise', 'no', '-lw', '5'],
  Accurate: ['-remove_noise', 'no', '-lw', '5', '-pl_window', '0'],
};

const WORD_LINE = /^(\S+) (\d+(?:\.\d+)?) (\d+(?:\.\d+)?) (\S+)$/;

// Silence, noise and sentence marks are not words; "word(2)" is the engine's second
// pronunciation of "word".
function cleanWord(token) {
  if (/^[<[+]/.test(token)) return null;
  return token.replace(/\(\d+\)$/, '');
}

const round3 = (x) => Math.round(x * 1000) / 1000;

function lastLogError(logPath) {
  try {
    const lines = fs.readFileSync(logPath, 'utf8').split('\n').filter((line) => line.startsWith('ERROR'));
    return lines.pop()?.replace(/^ERROR: "[^"]*", line \d+: /, '') ?? null;
  } catch {
    return null;
  }
}

export function probePocketsphinx() {
  const path = findProgram(PROGRAM);
  return { ok: path !== null && fs.existsSync(MODEL), ...(path && { path }), source: 'PATH', model: MODEL };
}

export function pocketsphinx(tier) {
  const tierArgs = TIERS[tier];
  if (!tierArgs) throw new Error(`unknown pocketsphinx tier ${tier}`);
  return {
    name: `pocketsphinx ${tier}`,
    probe: probePocketsphinx,
    // `onWords` sees each utterance as it is finished.
    transcribe(wavPath, { signal, onWords = () => {} } = {}) {
      const logPath = `${wavPath}.log`;
      return new Promise((resolve, reject) => {
        const child = spawn(PROGRAM, ['-infile', wavPath, '-time', 'yes', '-logfn', logPath, ...tierArgs],
          { stdio: ['ignore', 'pipe', 'ignore'], signal });
        const segments = [];
        let words = [];
        const finishUtterance = () => {
          if (words.length > 0) {
            const segment = {
              start: words[0].start,
              end: words[words.length - 1].end,
              text: words.map((w) => w.word).join(' '),
              words,
            };
            segments.push(segment);
            onWords(segment);
          }
          words = [];
        };
        readline.createInterface({ input: child.stdout }).on('line', (line) => {
          const match = WORD_LINE.exec(line.trim());
          if (!match) {
            // A hypothesis line opens the next utterance.
            finishUtterance();
            return;
          }
          const word = cleanWord(match[1]);
          if (word === null) return;
          words.push({
            word,
            start: round3(Number(match[2])),
            end: round3(Number(match[3])),
            p: round3(Math.min(1, Math.max(0, Number(match[4]) || 0))),
          });
        });
        child.on('error', (err) => {
          if (err.name === 'AbortError') reject(err);
          else reject(err.code === 'ENOENT' ? new EngineError(`The speech engine pocketsphinx is not installed: ${INSTALL}.`) : err);
        });
        child.on('close', (code) => {
          if (signal?.aborted) return;
          if (code !== 0) {
            const detail = lastLogError(logPath) ?? `exit status ${code}`;
            reject(new EngineError(`The speech engine could not transcribe this recording (${detail}).`));
            return;
          }
          finishUtterance();
          fs.rmSync(logPath, { force: true });
          resolve(segments);
        });
      });
    },
  };
}
