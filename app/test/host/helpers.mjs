// Shared by the host suites: speech made with espeak-ng, and small waiting and request helpers.
// The hosts themselves come from startRealHost (../support/real-host.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { execFileSync } from 'node:child_process';

export const APP = path.resolve(import.meta.dirname, '../..');

export function tempDir(prefix = 'vvz-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// fetch against the host, answering { status, headers, body } with the body parsed when JSON.
export async function call(host, route, { method = 'GET', json, headers = {}, body } = {}) {
  const res = await fetch(host.url + route, {
    method,
    headers: json !== undefined ? { 'Content-Type': 'application/json', ...headers } : headers,
    body: json !== undefined ? JSON.stringify(json) : body,
  });
  const text = await res.text();
  const type = res.headers.get('content-type') ?? '';
  return { status: res.status, headers: res.headers, body: type.startsWith('application/json') ? JSON.parse(text) : text };
}

// A raw request, for headers that fetch will not let a test set (Host).
export function rawRequest(host, { method = 'GET', path: route = '/api/health', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: host.port, method, path: route, headers }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end();
  });
}

export function uploadForm(file, name = path.basename(file), type = 'application/octet-stream') {
  const form = new FormData();
  form.append('file', new Blob([fs.readFileSync(file)], { type }), name);
  return form;
}

export async function upload(host, file, name, type) {
  return call(host, '/api/jobs', { method: 'POST', body: uploadForm(file, name, type) });
}

// `what` names the awaited condition in the time-out's message; a function is asked at that time.
export async function waitFor(check, { timeout = 120_000, every = 200, what = 'condition' } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

export async function waitForStatus(host, id, statuses, timeout) {
  return waitFor(async () => {
    const { body } = await call(host, `/api/jobs/${id}`);
    return statuses.includes(body.status) ? body : null;
  }, { timeout, what: `job ${id} to reach ${statuses.join(' or ')}` });
}

// A recording of turns [{ voice, text }], each followed by `pause` seconds of silence, as a
// 16 kHz mono 16-bit WAV converted without dither. Answers the file and each turn's span.
export function speak(dir, turns, { pause = 0.8, name = 'speech.wav' } = {}) {
  const parts = turns.map((turn, i) => {
    const raw = path.join(dir, `turn${i}-raw.wav`);
    const part = path.join(dir, `turn${i}.wav`);
    execFileSync('espeak-ng', ['-v', turn.voice, '-s', '150', '-w', raw, turn.text]);
    execFileSync('sox', [raw, '-r', '16000', '-b', '16', '-c', '1', '-D', part, 'pad', '0', String(pause)]);
    return part;
  });
  const file = path.join(dir, name);
  execFileSync('sox', [...parts, file]);
  let at = 0;
  const spans = parts.map((part, i) => {
    const seconds = Number(execFileSync('soxi', ['-D', part]).toString());
    const span = { ...turns[i], start: at, end: at + seconds - pause };
    at += seconds;
    return span;
  });
  return { file, spans, seconds: at };
}

export function wordErrorRate(reference, hypothesis) {
  const words = (text) => text.toLowerCase().replace(/[^a-z' ]+/g, ' ').split(/\s+/).filter(Boolean);
  const r = words(reference);
  const h = words(hypothesis);
  let row = Array.from({ length: h.length + 1 }, (_, j) => j);
  for (let i = 1; i <= r.length; i++) {
    const next = [i];
    for (let j = 1; j <= h.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (r[i - 1] === h[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[h.length] / r.length;
}
