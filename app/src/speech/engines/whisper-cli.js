// whisper.cpp's command-line program as a second engine, for users who have installed it with a
// ggml model file. It runs `whisper-cli -m MODEL -f IN.wav -l en -ojf -of OUT` and reads the full
// JSON it writes: segments of sub-word tokens with times in milliseconds and a probability `p`.
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { EngineError } from '../engine-error.js';
import { findProgram, isExecutableFile } from './find-program.js';

const PROGRAM = 'whisper-cli';
export const MODELS_FOLDER = 'models';
const INSTALL = 'install whisper.cpp (its whisper-cli program) or set VUVUREZIDUD_WHISPER_CLI to it';
const RUN_TIMEOUT_MS = 6 * 3600 * 1000;

// Beam sizes per tier (`-bs`; 1 is a greedy search).
export const TIERS = { Fast: 1, Balanced: 3, Accurate: 5 };

// Where whisper-cli is: the setting first, else the search path.
export function findWhisperCli(config) {
  if (config.whisperCli) {
    const ok = isExecutableFile(config.whisperCli);
    return { ok, path: config.whisperCli, source: 'VUVUREZIDUD_WHISPER_CLI' };
  }
  const found = findProgram(PROGRAM);
  return found ? { ok: true, path: found, source: 'PATH' } : { ok: false, source: 'PATH' };
}

// The ggml model: the setting first, else the first ggml-*.bin of the data folder's models folder.
export function findModel(config) {
  if (config.whisperModel) {
    return { ok: isModelFile(config.whisperModel), path: config.whisperModel, source: 'VUVUREZIDUD_WHISPER_MODEL' };
  }
  const folder = path.join(config.dataDir, MODELS_FOLDER);
  let names = [];
  try {
    names = fs.readdirSync(folder).filter((name) => /^ggml-.+\.bin$/.test(name)).sort();
  } catch {
    // no models folder yet
  }
  const found = names.map((name) => path.join(folder, name)).find(isModelFile);
  return found ? { ok: true, path: found, source: 'models folder' } : { ok: false, path: folder, source: 'models folder' };
}

function isModelFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function missingMessage(config) {
  const program = findWhisperCli(config);
  if (!program.ok) {
    return program.source === 'PATH'
      ? `whisper-cli is not installed on this host: ${INSTALL}.`
      : `whisper-cli is not at ${program.path} (VUVUREZIDUD_WHISPER_CLI): ${INSTALL}.`;
  }
  const model = findModel(config);
  if (!model.ok) {
    return model.source === 'models folder'
      ? `whisper-cli has no ggml model: put a model file such as ggml-base.en.bin in ${model.path}, or set VUVUREZIDUD_WHISPER_MODEL to one.`
      : `The ggml model ${model.path} (VUVUREZIDUD_WHISPER_MODEL) is missing: download it again or point the setting to another model file.`;
  }
  return null;
}

// Null when whisper-cli can run here, else what to install.
export const whisperCliMissing = missingMessage;

function run(program, args, signal) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { signal, timeout: RUN_TIMEOUT_MS, maxBuffer: 64 * 1024 * 1024 }, (err, stdout, stderr) => {
      if (err) {
        err.stderr = `${stderr}`;
        reject(err);
      } else {
        resolve(`${stdout}`);
      }
    });
  });
}

// The help text tells which flags this version has; asked once per program file.
const helpCache = new Map();
async function flagsOf(program) {
  if (!helpCache.has(program)) {
    helpCache.set(program, run(program, ['-h']).catch((err) => `${err.stdout ?? ''}${err.stderr ?? ''}`));
  }
  const help = await helpCache.get(program);
  return { json: /(^|\s)-ojf\b/m.test(help), beam: /(^|\s)-bs\b/m.test(help) };
}

// Special tokens: [_BEG_], [_TT_123], <|endoftext|> and the like.
const SPECIAL = /^\s*(\[_[^\]]*\]|<\|[^|]*\|>)\s*$/;
const round3 = (x) => Math.round(x * 1000) / 1000;

// Words from tokens: a word starts at a token that begins with a space; its time runs from its
// first token's start to its last token's end, and its `p` is that of its least sure token.
// A token without letters or digits (punctuation) joins the word before it.
export function segmentsFromJson(json) {
  const segments = [];
  for (const entry of json.transcription ?? []) {
    const words = [];
    for (const token of entry.tokens ?? []) {
      const text = typeof token.text === 'string' ? token.text : '';
      if (!text || SPECIAL.test(text)) continue;
      const start = Number(token.offsets?.from) / 1000;
      const end = Number(token.offsets?.to) / 1000;
      const p = Math.min(1, Math.max(0, Number(token.p) || 0));
      const last = words[words.length - 1];
      const opens = text.startsWith(' ') && /[\p{L}\p{N}]/u.test(text);
      if (last && !opens) {
        last.word += text.trim();
        last.end = Math.max(last.end, round3(end));
        last.p = Math.min(last.p, round3(p));
      } else if (text.trim()) {
        words.push({ word: text.trim(), start: round3(start), end: round3(end), p: round3(p) });
      }
    }
    if (words.length) {
      segments.push({ start: words[0].start, end: words[words.length - 1].end, text: words.map((w) => w.word).join(' '), words });
    }
  }
  return segments;
}

export function whisperCli(config, tier) {
  if (!(tier in TIERS)) throw new Error(`unknown whisper-cli tier ${tier}`);
  return {
    name: `whisper-cli ${tier}`,
    async transcribe(wavPath, { signal, onWords = () => {} } = {}) {
      const missing = missingMessage(config);
      if (missing) throw new EngineError(missing);
      const program = findWhisperCli(config).path;
      const flags = await flagsOf(program);
      if (!flags.json) {
        throw new EngineError(`This whisper-cli (${program}) cannot write JSON (no -ojf flag): install a newer whisper.cpp.`);
      }
      const outBase = `${wavPath}.whisper`;
      const args = ['-m', findModel(config).path, '-f', wavPath, '-l', 'en', '-t', '1', '-ojf', '-of', outBase];
      if (flags.beam) args.push('-bs', String(TIERS[tier]));
      try {
        await run(program, args, signal);
      } catch (err) {
        if (err.name === 'AbortError') throw err;
        const line = (err.stderr ?? '').split('\n').map((text) => text.trim()).filter(Boolean).pop();
        throw new EngineError(`whisper-cli could not transcribe this recording (${line ?? err.message}).`);
      }
      let json;
      try {
        json = JSON.parse(fs.readFileSync(`${outBase}.json`, 'utf8'));
      } catch (err) {
        throw new EngineError(`whisper-cli wrote no readable JSON (${err.message}); check that it is whisper.cpp's whisper-cli.`);
      } finally {
        fs.rmSync(`${outBase}.json`, { force: true });
      }
      const segments = segmentsFromJson(json);
      for (const segment of segments) onWords(segment);
      return segments;
    },
  };
}
