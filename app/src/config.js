// Settings of the host, read once from VUVUREZIDUD_* environment variables.
import os from 'node:os';
import path from 'node:path';

const DEFAULT_PORT = 8840;
const DEFAULT_UPLOAD_LIMIT = 2 * 1024 ** 3;
const DEFAULT_IDLE_TIMEOUT_MS = 60_000;
const DEFAULT_MAX_CONNECTIONS = 128;
const DEFAULT_SIGNIN_DELAY_MS = 1000;

const TRUE_WORDS = new Set(['1', 'true', 'yes', 'on']);
const FALSE_WORDS = new Set(['', '0', 'false', 'no', 'off']);

function defaultDataDir(env = process.env) {
  const base = env.XDG_DATA_HOME || path.join(env.HOME || os.homedir(), '.local', 'share');
  return path.join(base, 'corvane-vuvurezidud');
}

function readInteger(env, name, fallback, min, max) {
  const text = env[name];
  if (text === undefined || text === '') return fallback;
  if (!/^\d+$/.test(text) || Number(text) < min || Number(text) > max) {
    throw new Error(`${name} must be a whole number from ${min} to ${max}, not "${text}"`);
  }
  return Number(text);
}

function readFlag(env, name) {
  const text = (env[name] ?? '').trim().toLowerCase();
  if (TRUE_WORDS.has(text)) return true;
  if (FALSE_WORDS.has(text)) return false;
  throw new Error(`${name} must be on or off (1/0, true/false, yes/no), not "${env[name]}"`);
}

export function loadConfig(env = process.env) {
  return {
    dataDir: path.resolve(env.VUVUREZIDUD_DATA || defaultDataDir(env)),
    dataSource: env.VUVUREZIDUD_DATA ? 'VUVUREZIDUD_DATA' : 'default',
    // 0 picks a free port (tests); the product always runs on 8840.
    port: readInteger(env, 'VUVUREZIDUD_PORT', DEFAULT_PORT, 0, 65535),
    uploadLimit: readInteger(env, 'VUVUREZIDUD_UPLOAD_LIMIT', DEFAULT_UPLOAD_LIMIT, 1, Number.MAX_SAFE_INTEGER),
    gateLoopback: readFlag(env, 'VUVUREZIDUD_GATE_LOOPBACK'),
    // A connection that sends or takes no byte for this long is cut, uploads included.
    idleTimeoutMs: readInteger(env, 'VUVUREZIDUD_IDLE_TIMEOUT_MS', DEFAULT_IDLE_TIMEOUT_MS, 100, 3_600_000),
    maxConnections: readInteger(env, 'VUVUREZIDUD_MAX_CONNECTIONS', DEFAULT_MAX_CONNECTIONS, 1, 65535),
    // The first lock of a handle after failed sign-ins; each further failure doubles it.
    signInDelayMs: readInteger(env, 'VUVUREZIDUD_SIGNIN_DELAY_MS', DEFAULT_SIGNIN_DELAY_MS, 1, 60_000),
    root: env.VUVUREZIDUD_ROOT || null,
    // whisper-cli and its ggml model, where a user keeps them off the search path and the models folder
    whisperCli: env.VUVUREZIDUD_WHISPER_CLI || null,
    whisperModel: env.VUVUREZIDUD_WHISPER_MODEL || null,
  };
}
