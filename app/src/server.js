// Entry of the host: reads the settings, opens the data folder and listens on 127.0.0.1.
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import { loadConfig } from './config.js';
import { openDatabase } from './db.js';
import { createUserStore, OWNER_PASSWORD_FILE } from './users.js';
import { createAuth } from './auth.js';
import { createSettingsStore } from './settings.js';
import { createJobStore } from './jobs.js';
import { createPipeline } from './speech/pipeline.js';
import { createVoicePrintStore } from './speech/voice-prints.js';
import { createEngines } from './speech/engine.js';
import { sweepJobFolders } from './job-sweep.js';
import { createGuard } from './guard.js';
import { createRouter } from './router.js';
import { accountRoutes } from './api-account.js';
import { jobRoutes } from './api-jobs.js';
import { deskRoutes } from './desk-files.js';
import { log } from './log.js';

let config;
try {
  config = loadConfig();
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  process.exit(2);
}
fs.mkdirSync(path.join(config.dataDir, 'jobs'), { recursive: true, mode: 0o700 });
const db = openDatabase(config.dataDir);
const users = createUserStore(db, config.dataDir);
if (await users.ensureOwner()) {
  log(`created the owner "kestrel"; the password is in ${path.join(config.dataDir, OWNER_PASSWORD_FILE)}`);
}
const auth = createAuth(db, users, config);
const engines = createEngines(config);
const settings = createSettingsStore(db, engines);
const jobs = createJobStore(db);
const voicePrints = createVoicePrintStore(db);
const pipeline = createPipeline({ jobs, settings, voicePrints, engines, dataDir: config.dataDir, log });

// The guard needs the port actually bound (0 picks a free one), so routing is set up once
// listening; no request can arrive before that.
let route = null;
// A whole request has no deadline (a long recording may take a while to upload, as long as its
// bytes keep coming), but a connection that stays silent for the idle timeout is cut, a stalled
// upload's partial file with it; a request's headers must arrive within HEADERS_TIMEOUT_MS even
// a byte at a time; and only so many connections are open at once.
const HEADERS_TIMEOUT_MS = 20_000;
const server = http.createServer({
  requestTimeout: 0,
  headersTimeout: Math.min(HEADERS_TIMEOUT_MS, config.idleTimeoutMs),
  connectionsCheckingInterval: 1000,
}, (req, res) => route(req, res));
server.timeout = config.idleTimeoutMs;
server.maxConnections = config.maxConnections;
const port = () => server.address().port;
server.on('listening', () => {
  // Once the port is ours no other host of this data folder is serving (a second start fails
  // to listen before it gets here), and no request has come in: no upload can be under way.
  const swept = sweepJobFolders(path.join(config.dataDir, 'jobs'), jobs.list().map((job) => job.id));
  if (swept.length) log(`removed ${swept.length} folder(s) of uploads cut off before they ended: ${swept.join(', ')}`);
  route = createRouter({
    guard: createGuard(port()),
    auth,
    log,
    routes: [
      ...accountRoutes({ db, auth, users, settings, jobs, config, port }),
      ...jobRoutes({ jobs, settings, voicePrints, pipeline, config, log }),
      ...deskRoutes(),
    ],
  });
  fs.writeFileSync(path.join(config.dataDir, 'host.pid'), `${process.pid}\n`);
  log(`listening on http://127.0.0.1:${port()} with data in ${config.dataDir}`);
  pipeline.start();
});
server.on('error', (err) => {
  log(`cannot listen on 127.0.0.1:${config.port}: ${err.message}`);
  process.exit(1);
});
server.listen(config.port, '127.0.0.1');

function shutdown(signal) {
  log(`stopping on ${signal}`);
  pipeline.stop();
  server.close();
  server.closeAllConnections();
  db.close();
  fs.rmSync(path.join(config.dataDir, 'host.pid'), { force: true });
  process.exit(0);
}
process.on('SIGTERM', () => shutdown('SIGTERM'));
process.on('SIGINT', () => shutdown('SIGINT'));
