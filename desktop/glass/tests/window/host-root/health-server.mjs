// The stand-in host: answers the splash page's health check (readable from vitre://localhost) and
// serves a page at "/". Every request and the terminate signal are logged, one line each, so a
// test can tell which page the window shows.
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';

const log = (line) => appendFileSync(process.env.GLASS_FIXTURE_LOG, `${Date.now()} ${line}\n`);
const port = Number(process.env.GLASS_FIXTURE_PORT || 8840);

const server = createServer((req, res) => {
  log(`${req.method} ${req.url} origin=${req.headers.origin ?? '-'}`);
  if (req.url === '/api/health') {
    res.writeHead(200, {
      'Content-Type': 'application/json',
      'Access-Control-Allow-Origin': 'vitre://localhost',
      'Cache-Control': 'no-store',
    });
    res.end('{"ok":true}');
  } else if (req.url === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Fixture desk</title>' +
            '</head><body><h1>Fixture desk</h1><script>fetch("/desk-loaded")</script></body></html>');
  } else {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  }
});

process.on('SIGTERM', () => {
  log('SIGTERM');
  server.close();
  process.exit(0);
});

server.listen(port, '127.0.0.1', () => log(`listening ${port} pid=${process.pid}`));
