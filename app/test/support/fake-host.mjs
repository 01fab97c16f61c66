// A tiny stand-in for the host: serves app/public (the page with the desk's real
// Content-Security-Policy) and answers /api/* from a table the test sets.
//
//   const host = await startFakeHost({ 'GET /api/me': { body: { handle: 'kestrel' } } });
//   startFakeHost(routes, { publicDir })   // serve a patched copy of the page instead
//   host.routes['GET /api/jobs'] = { body: { jobs: [] } };   // change answers at any time
//   host.reset(routes)   // a whole new table; forgets the requests seen
//   host.requests        // every /api/ request: { method, path, query, params, headers, body }
//   host.requestsTo('POST', '/api/jobs/j1/trash')
//   await host.waitForRequests('GET', '/api/jobs', 2)   // at least 2 seen, within 5 s
//   await host.close();
//
// A route key is "METHOD /path" (the path without query); a segment ":name" matches any one
// segment and lands in request.params.name (an exact key wins). Its reply is one of:
//   { status = 200, statusText, body, headers, delay }  body: an object (sent as JSON) or a string
//   { drop: true }                                      the connection is cut: a network error
//   { file, type }                                      a media file, with byte ranges (206/416)
//   (request) => reply                                  a function, may be async
//   [reply, reply, ...]                                 one per call, the last one repeats
// An /api/ path without a route answers 404 { error: "no route" }.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import busboy from 'busboy';
import { DESK_CSP } from '../../src/csp.js';

export const PUBLIC_DIR = fileURLToPath(new URL('../../public/', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// publicDir: serve the page from another folder (a patched copy, say) instead of app/public;
// DESK_PUBLIC_DIR in the environment does the same for a whole run, e.g. to check that the
// tests catch a deliberate fault without touching the shared files.
export async function startFakeHost(routes = {}, { publicDir = process.env.DESK_PUBLIC_DIR || PUBLIC_DIR } = {}) {
  const host = {
    routes,
    requests: [],
    url: '',
    requestsTo(method, p) {
      return host.requests.filter((r) => r.method === method && r.path === p);
    },
    // A new table; the requests seen and the progress through reply lists start over.
    reset(newRoutes) {
      host.routes = newRoutes;
      host.requests.length = 0;
      calls.clear();
    },
    // Resolves with the matching requests once there are at least n of them; rejects after timeoutMs.
    async waitForRequests(method, p, n = 1, timeoutMs = 5000) {
      const deadline = Date.now() + timeoutMs;
      while (host.requestsTo(method, p).length < n) {
        if (Date.now() > deadline) throw new Error(`expected ${n} x ${method} ${p}, saw ${host.requestsTo(method, p).length}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      return host.requestsTo(method, p);
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
  const calls = new Map();

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (!url.pathname.startsWith('/api/')) return serveStatic(publicDir, url.pathname, res);
    const record = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: await readBody(req),
      params: {},
    };
    host.requests.push(record);
    const key = findRoute(host.routes, req.method, url.pathname, record);
    let reply = key ? host.routes[key] : { status: 404, body: { error: 'no route' } };
    if (Array.isArray(reply)) {
      const n = calls.get(key) || 0;
      calls.set(key, n + 1);
      reply = reply[Math.min(n, reply.length - 1)];
    }
    if (typeof reply === 'function') reply = await reply(record);
    await send(req, res, reply || {});
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  host.url = `http://127.0.0.1:${server.address().port}`;
  return host;
}

function findRoute(routes, method, pathname, record) {
  const exact = `${method} ${pathname}`;
  if (Object.hasOwn(routes, exact)) return exact;
  const segs = pathname.split('/');
  for (const key of Object.keys(routes)) {
    const [m, pattern] = key.split(' ');
    const parts = pattern.split('/');
    if (m !== method || parts.length !== segs.length) continue;
    const params = {};
    if (parts.every((part, i) => (part.startsWith(':') ? ((params[part.slice(1)] = decodeURIComponent(segs[i])), true) : part === segs[i]))) {
      record.params = params;
      return key;
    }
  }
  return null;
}

function serveStatic(dir, pathname, res) {
  const root = path.resolve(dir) + path.sep;
  const name = pathname === '/' ? 'index.html' : pathname.slice(1);
  const file = path.join(root, name);
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    return res.end('not found');
  }
  const type = TYPES[path.extname(file)] || 'application/octet-stream';
  const headers = { 'content-type': type, 'cache-control': 'no-store' };
  if (type.startsWith('text/html')) headers['content-security-policy'] = DESK_CSP;
  res.writeHead(200, headers);
  fs.createReadStream(file).pipe(res);
}

// JSON bodies are parsed; an upload becomes { fields, files: [{ field, filename, type, size }] }.
function readBody(req) {
  const type = req.headers['content-type'] || '';
  if (type.startsWith('multipart/form-data')) {
    return new Promise((resolve, reject) => {
      const out = { fields: {}, files: [] };
      const bb = busboy({ headers: req.headers });
      bb.on('field', (name, value) => { out.fields[name] = value; });
      bb.on('file', (field, stream, info) => {
        const file = { field, filename: info.filename, type: info.mimeType, size: 0 };
        out.files.push(file);
        stream.on('data', (chunk) => { file.size += chunk.length; });
      });
      bb.on('close', () => resolve(out));
      bb.on('error', reject);
      req.pipe(bb);
    });
  }
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (!text) return resolve(null);
      try {
        resolve(JSON.parse(text));
      } catch {
        resolve(text);
      }
    });
  });
}

async function send(req, res, reply) {
  if (reply.delay) await new Promise((resolve) => setTimeout(resolve, reply.delay));
  if (reply.drop) return req.socket.destroy();
  if (reply.file) return sendFile(req, res, reply);
  const status = reply.status || 200;
  const body = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {});
  res.writeHead(status, reply.statusText, { 'content-type': 'application/json', ...reply.headers });
  res.end(body);
}

function sendFile(req, res, { file, type = 'application/octet-stream' }) {
  const size = fs.statSync(file).size;
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
  if (!range) {
    res.writeHead(200, { 'content-type': type, 'content-length': size, 'accept-ranges': 'bytes' });
    return fs.createReadStream(file).pipe(res);
  }
  let start = range[1] === '' ? size - Number(range[2]) : Number(range[1]);
  let end = range[1] === '' || range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1);
  start = Math.max(0, start);
  if (start > end || start >= size) {
    res.writeHead(416, { 'content-range': `bytes */${size}` });
    return res.end();
  }
  res.writeHead(206, {
    'content-type': type,
    'content-length': end - start + 1,
    'content-range': `bytes ${start}-${end}/${size}`,
    'accept-ranges': 'bytes',
  });
  fs.createReadStream(file, { start, end }).pipe(res);
}
