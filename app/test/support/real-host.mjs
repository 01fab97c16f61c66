// Starts our own host (app/src/server.js) on a free port, for flows against the real service
// rather than the fake one. The one way tests start a real host.
//
//   const host = await startRealHost({ env: { ... }, dataDir });  // both optional
//   host.url, host.port, host.dataDir, host.output()             // output(): its stdout and stderr so far
//   await host.stop();   // SIGTERM; removes the data folder if startRealHost made it
//   await host.kill();   // SIGKILL, as a crash: the data folder stays, to start again on it
//
// Pass `dataDir` to start on existing data (a restart) or to keep the data after stop().

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVER_JS = fileURLToPath(new URL('../../src/server.js', import.meta.url));

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function startRealHost({ env = {}, dataDir, timeoutMs = 20000 } = {}) {
  const ownsData = dataDir === undefined;
  const data = dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vuvurezidud-host-'));
  // Port 0: the host binds a free port itself and says which, so no other process can take it
  // between a look-up and the bind.
  const child = spawn(process.execPath, [SERVER_JS], {
    env: { ...process.env, VUVUREZIDUD_PORT: '0', VUVUREZIDUD_DATA: data, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (c) => { log += c; });
  child.stderr.on('data', (c) => { log += c; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const end = async (signal) => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill(signal);
      await exited;
    }
  };
  const stop = async () => {
    await end('SIGTERM');
    if (ownsData) fs.rmSync(data, { recursive: true, force: true });
  };

  const deadline = Date.now() + timeoutMs;
  let port;
  for (;;) {
    port = Number(/listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log)?.[1]);
    if (port) break;
    if (child.exitCode !== null || child.signalCode !== null) {
      await stop();
      throw new Error(`host exited with ${child.exitCode ?? child.signalCode}:\n${log}`);
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`host did not listen within ${timeoutMs} ms:\n${log}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    dataDir: data,
    output: () => log,
    stop,
    kill: () => end('SIGKILL'),
  };
}
