// Figures, not a test: time from starting the glass to its splash page loaded and running, the
// median of five runs after one warm-up. The splash page's first health request marks it. The
// stand-in host answers 503, so the splash page stays and no hand-over follows.
//   xvfb.sh node measure_startup.mjs <glass> <close_window>
import { spawn, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { glassWorkspace } from './glass_workspace.mjs';
import { findMainWindow } from './main_window.mjs';

const [glass, closeWindow] = process.argv.slice(2);
let onHealth = null;
const server = createServer((req, res) => {
  if (req.url === '/api/health') onHealth?.();
  res.writeHead(503, { 'Access-Control-Allow-Origin': 'vitre://localhost' });
  res.end();
});
await new Promise((resolve) => server.listen(8840, '127.0.0.1', resolve));

const { dir: work, env } = glassWorkspace('glass-startup-');

async function once() {
  const loaded = new Promise((resolve) => { onHealth = resolve; });
  const start = performance.now();
  const child = spawn(glass, [], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await loaded;
  const elapsed = performance.now() - start;
  onHealth = null;
  spawnSync(closeWindow, [await findMainWindow()]);
  await exited;
  return elapsed;
}

await once();
const runs = [];
for (let i = 0; i < 5; i++) runs.push(await once());
const sorted = [...runs].sort((a, b) => a - b);
console.log(`start to splash loaded: median ${sorted[2].toFixed(0)} ms (runs: ${runs.map((r) => r.toFixed(0)).join(', ')} ms)`);
server.close();
rmSync(work, { recursive: true, force: true, maxRetries: 10 });
