// GET /api/jobs/{id} of a three-hour tape under load: our host (app/src/server.js) on a free port
// with a temporary data folder, against a bare node:http server answering the same bytes.
//
//   node bench/host/jobs-load.mjs <out.json> [seconds=10]
//
// The tape is written into the host's database through the host's own job store before the
// host starts, as a finished transcription (ready, with its preview and badge), so nothing else
// runs in the host meanwhile. Each server gets a short warm-up, then wrk with 2 threads and
// 16 connections on loopback; the figures are wrk's requests per second and 99th percentile.
// wrk's time-out is raised to 30 s: answers it gives up on would drop out of its percentiles.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { openDatabase } from '../../app/src/db.js';
import { createJobStore } from '../../app/src/jobs.js';
import { freePort } from '../../app/test/support/real-host.mjs';
import { ROOT } from '../lib/standin.mjs';
import { jobId, threeHourTape, TAPE_SECONDS } from '../lib/tape.mjs';

const run = promisify(execFile);
const [outFile, secondsArg] = process.argv.slice(2);
if (!outFile) {
  console.error('usage: jobs-load.mjs <out.json> [seconds]');
  process.exit(2);
}
const SECONDS = Number(secondsArg || 10);
const WRK = ['-t2', '-c16', '--timeout', '30s', '--latency'];

// Starts a node program and waits for a line of its output that matches.
function startNode(args, env, ready) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    const look = (chunk) => {
      seen += chunk;
      if (ready.test(seen)) resolve(child);
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.once('exit', (code) => reject(new Error(`${args.join(' ')} exited with ${code}: ${seen}`)));
  });
}

const stop = (child) => new Promise((resolve) => {
  if (child.exitCode !== null) return resolve();
  child.removeAllListeners('exit');
  child.once('exit', resolve);
  child.kill('SIGTERM');
});

const MS = { us: 0.001, ms: 1, s: 1000 };
function parseWrk(text) {
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(text)?.[1]);
  const p99 = /^\s+99%\s+([\d.]+)(us|ms|s)\s*$/m.exec(text);
  const requests = Number(/(\d+) requests in/.exec(text)?.[1]);
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: .*/.exec(text)?.[0] ?? null;
  return { rps, p99Ms: p99 ? Number(p99[1]) * MS[p99[2]] : null, requests, errors };
}

async function load(url) {
  await run('wrk', [...WRK, '-d2s', url]); // warm-up
  const { stdout } = await run('wrk', [...WRK, `-d${SECONDS}s`, url]);
  return { ...parseWrk(stdout), raw: stdout };
}

const data = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-host-'));
const children = [];
try {
  const id = jobId(1);
  const segments = threeHourTape();
  const db = openDatabase(data);
  const jobs = createJobStore(db);
  jobs.create({ id, title: 'Three-hour board meeting', kind: 'audio', media_file: 'recording.mp3', media_type: 'audio/mpeg' });
  jobs.probed(id, TAPE_SECONDS * 1000, 'audio');
  jobs.transcribed(id, segments, false);
  db.close();

  const hostPort = await freePort();
  const env = { ...process.env, VUVUREZIDUD_DATA: data, VUVUREZIDUD_PORT: String(hostPort) };
  delete env.VUVUREZIDUD_GATE_LOOPBACK;
  const host = await startNode([path.join(ROOT, 'app/src/server.js')], env, /listening on http/);
  children.push(host);
  const url = `http://127.0.0.1:${hostPort}/api/jobs/${id}`;
  const res = await fetch(url);
  if (res.status !== 200) throw new Error(`the host answered ${res.status} for ${url}`);
  const body = Buffer.from(await res.arrayBuffer());
  const words = JSON.parse(body).transcript.segments.reduce((n, s) => n + s.words.length, 0);
  const bodyFile = path.join(data, 'tape.json');
  fs.writeFileSync(bodyFile, body);

  const plainPort = await freePort();
  const plain = await startNode([new URL('./plain-server.mjs', import.meta.url).pathname, bodyFile, String(plainPort)], process.env, /listening/);
  children.push(plain);

  const ours = await load(url);
  const floor = await load(`http://127.0.0.1:${plainPort}/api/jobs/${id}`);
  console.error(`jobs-load: host ${ours.rps} req/s p99 ${ours.p99Ms} ms; plain ${floor.rps} req/s p99 ${floor.p99Ms} ms`);
  fs.writeFileSync(outFile, JSON.stringify({ seconds: SECONDS, wrk: WRK.join(' '), bodyBytes: body.length, words, turns: segments.length, ours, floor }, null, 2));
} finally {
  for (const child of children) await stop(child);
  fs.rmSync(data, { recursive: true, force: true });
}
