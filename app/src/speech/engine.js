// The speech engine: pocketsphinx turns a 16 kHz mono WAV into segments of timed words.
// transcribe(wavPath) -> [{ start, end, text, words: [{ word, start, end, p }] }], one segment
// per utterance (the engine cuts at pauses).
import fs from 'node:fs';
import readline from 'node:readline';
import { spawn } from 'node:child_process';

export const ENGINE_PROGRAM = 'pocketsphinx_continuous';

const WORD_LINE = /^(\S+) (\d+(?:\.\d+)?) (\d+(?:\.\d+)?) (\S+)$/;

// Silence, noise and sentence marks are not words; "word(2)" is the engine's second
// pronunciation of "word".
function cleanWord(token) {
  if (/^[<[+]/.test(token)) return null;
  return token.replace(/\(\d+\)$/, '');
}

const round3 = (x) => Math.round(x * 1000) / 1000;

export class EngineError extends Error {}

function lastLogError(logPath) {
  try {
    const lines = fs.readFileSync(logPath, 'utf8').split('\n').filter((line) => line.startsWith('ERROR'));
    return lines.pop()?.replace(/^ERROR: "[^"]*", line \d+: /, '') ?? null;
  } catch {
    return null;
  }
}

// Parses the engine's output line by line; `onSegment` sees each utterance as it is finished.
export function transcribe(wavPath, { logPath, signal, onSegment = () => {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(ENGINE_PROGRAM,
      ['-infile', wavPath, '-time', 'yes', '-remove_noise', 'no', '-logfn', logPath],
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
        onSegment(segment, segments);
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
      reject(err.code === 'ENOENT'
        ? new EngineError('The speech engine is not installed: install the Debian packages pocketsphinx and pocketsphinx-en-us.')
        : err);
    });
    child.on('close', (code) => {
      if (signal?.aborted) return;
      if (code !== 0) {
        const detail = lastLogError(logPath) ?? `exit status ${code}`;
        reject(new EngineError(`The speech engine could not transcribe this recording (${detail}).`));
        return;
      }
      finishUtterance();
      resolve(segments);
    });
  });
}
