// The runtime report: where the programs and folders this host uses are, and whether they work.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createEngines } from './speech/engine.js';
import { findProgram } from './speech/engines/find-program.js';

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
  const engines = createEngines(config).report();
  return {
    glass: config.root ? { ok: true, path: config.root, source: 'VUVUREZIDUD_ROOT' } : null,
    dataRoot: folder(config.dataDir, config.dataSource),
    mlxPython: null,
    diarPython: 'not needed: speakers are identified inside the host',
    ffmpeg: program('ffmpeg'),
    ffprobe: program('ffprobe'),
    whisperCli: engines.whisperCli,
    ggml: engines.ggml,
    hfToken: tokenPresence(),
    port,
    pocketsphinx: engines.pocketsphinx,
  };
}
