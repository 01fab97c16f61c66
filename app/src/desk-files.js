// The desk's three files, read from app/public on every request so that edits show on reload.
import fs from 'node:fs';
import { HttpError } from './http.js';
import { DESK_CSP } from './csp.js';

const PUBLIC = new URL('../public/', import.meta.url);

const FILES = {
  '/': { name: 'index.html', type: 'text/html; charset=utf-8', headers: { 'Content-Security-Policy': DESK_CSP, 'Referrer-Policy': 'no-referrer' } },
  '/app.js': { name: 'app.js', type: 'text/javascript; charset=utf-8' },
  '/app.css': { name: 'app.css', type: 'text/css; charset=utf-8' },
};

export function deskRoutes() {
  // Routes are patterns: the dot of a file name must match only itself.
  return Object.entries(FILES).map(([route, file]) => ['GET', route.replaceAll('.', '\\.'), 'none', async ({ res }) => {
    let body;
    try {
      body = await fs.promises.readFile(new URL(file.name, PUBLIC));
    } catch {
      throw new HttpError(404, `The desk file ${file.name} is missing from app/public.`);
    }
    res.writeHead(200, {
      'Content-Type': file.type,
      'Content-Length': body.length,
      'Cache-Control': 'no-cache',
      'X-Content-Type-Options': 'nosniff',
      ...file.headers,
    });
    res.end(body);
  }]);
}
