// A bench-only stand-in for the host: serves the desk's real files from app/public with the
// host's own page policy, answers /api/* from a table, and tells a listener about every request
// the moment it arrives (the glass start figures are read off those moments).
//
//   const s = await startStandin({ port, routes, extraFiles, onRequest });
//   routes: { 'GET /api/me': body | (req) => ({ status, body, headers }) }
//   extraFiles: { '/bench/x.js': absolute path }   served beside the desk's files
//   onRequest(method, pathname, req): called before the answer is written
//   s.url, await s.close()
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { DESK_CSP } from '../../app/src/csp.js';

export const ROOT = fileURLToPath(new URL('../../', import.meta.url));
export const PUBLIC_DIR = path.join(ROOT, 'app/public');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
};

const DESK_FILES = { '/': 'index.html', '/index.html': 'index.html', '/app.js': 'app.js', '/app.css': 'app.css' };

export const NAV_ITEMS = [
  { id: 'transcriptions', label: 'Transcriptions', filter: 'all', icon: 'list' },
  { id: 'memos', label: 'Voice memos', filter: 'audio', icon: 'mic' },
  { id: 'video', label: 'Video', filter: 'video', icon: 'video' },
  { id: 'trash', label: 'Trash', filter: 'trash', icon: 'trash' },
];

// What a signed-in owner's desk asks at boot, with the given library.
export function deskRoutes(jobs = []) {
  return {
    'GET /api/me': { handle: 'kestrel', role: 'owner', displayName: 'Kestrel', loopback: true },
    'GET /api/desk': { export: { txt: true, srt: true, json: true } },
    'GET /api/nav': { items: NAV_ITEMS },
    'GET /api/speakers': { generics: ['Speaker 1', 'Speaker 2'], prints: [], book: [] },
    'GET /api/jobs': () => ({ body: { jobs } }),
  };
}

export async function startStandin({ port = 0, routes = {}, extraFiles = {}, onRequest = () => {} } = {}) {
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://x').pathname;
    onRequest(req.method, pathname, req);
    if (pathname.startsWith('/api/')) return answerApi(routes, req, pathname, res);
    const file = Object.hasOwn(DESK_FILES, pathname)
      ? path.join(PUBLIC_DIR, DESK_FILES[pathname])
      : Object.hasOwn(extraFiles, pathname) ? extraFiles[pathname] : null;
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found');
    }
    const body = fs.readFileSync(file);
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    const headers = { 'content-type': type, 'content-length': body.length, 'cache-control': 'no-cache', 'x-content-type-options': 'nosniff' };
    if (file === path.join(PUBLIC_DIR, 'index.html')) headers['content-security-policy'] = DESK_CSP;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

function answerApi(routes, req, pathname, res) {
  // Health answers any origin: the splash page asks it from vitre://, file:// and http pages.
  if (pathname === '/api/health') {
    const headers = { 'content-type': 'application/json', 'cache-control': 'no-store' };
    if (req.headers.origin) Object.assign(headers, { 'access-control-allow-origin': req.headers.origin, vary: 'Origin' });
    res.writeHead(200, headers);
    return res.end('{"ok":true}');
  }
  const key = `${req.method} ${pathname}`;
  let reply = Object.hasOwn(routes, key) ? routes[key] : findPattern(routes, req.method, pathname);
  if (reply === undefined) reply = { status: 404, body: { error: 'no route' } };
  else if (typeof reply === 'function') reply = reply(req, pathname);
  else if (!reply || reply.body === undefined) reply = { body: reply };
  const body = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
  res.writeHead(reply.status || 200, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
    ...reply.headers,
  });
  res.end(body);
}

// "GET /api/jobs/:id" matches any one segment in place of ":id".
function findPattern(routes, method, pathname) {
  const segs = pathname.split('/');
  for (const [key, reply] of Object.entries(routes)) {
    const [m, pattern] = key.split(' ');
    const parts = pattern.split('/');
    if (m === method && parts.length === segs.length && parts.every((p, i) => p.startsWith(':') || p === segs[i])) {
      return typeof reply === 'function' ? reply : { body: reply };
    }
  }
  return undefined;
}
