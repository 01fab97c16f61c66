// The runtime report: where the programs and folders this host uses are, and whether they work.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE_PROGRAM } from './speech/engine.js';

const ENGINE_MODEL = '/usr/share/pocketsphinx/model/en-us/en-us';

// The executable `name` on the search path, or null.
function findProgram(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

function program(name) {
  const found = findProgram(name);
  return found ? { ok: true, path: found, source: 'PATH' } : { ok: false, source: 'PATH' };
}

function folder(dir, source) {
  let ok = false;
  try {
    fs.accessSync(dir, fs.constants.W_OK);
    ok = fs.statSync(dir).isDirectory();
  } catch {
    ok = false;
  }
  return { ok, path: dir, source };
}

// Tells only whether a Hugging Face token is there and where from, never the token.
function tokenPresence() {
  for (const name of ['HF_TOKEN', 'HUGGING_FACE_HUB_TOKEN']) {
    if (process.env[name]) return { ok: true, source: name };
  }
  const home = process.env.HF_HOME ?? path.join(os.homedir(), '.cache', 'huggingface');
  const file = path.join(home, 'token');
  if (fs.existsSync(file)) return { ok: true, source: file };
  return { ok: false };
}

export function runtimeReport(config, port) {
  const engine = program(ENGINE_PROGRAM);
  return {
    glass: config.root ? { ok: true, path: config.root, source: 'VUVUREZIDUD_ROOT' } : null,
    dataRoot: folder(config.dataDir, config.dataSource),
    mlxPython: null,
    diarPython: 'not needed: speakers are identified inside the host',
    ffmpeg: program('ffmpeg'),
    ffprobe: program('ffprobe'),
    whisperCli: program('whisper-cli'),
    ggml: null,
    hfToken: tokenPresence(),
    port,
    pocketsphinx: { ...engine, ok: engine.ok && fs.existsSync(ENGINE_MODEL), model: ENGINE_MODEL },
  };
}
