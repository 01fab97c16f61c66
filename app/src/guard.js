// Who may talk to the host at all. This machine is trusted without sign-in, so a page elsewhere
// must not reach the host through a rebound DNS name (Host check) nor make a signed-in browser
// change things (Origin check). Browsers that label where a request comes from (Sec-Fetch-Site)
// get the API refused to other sites outright, and a change must carry the body type the desk
// sends, which a plain cross-site form can never send.
import { HttpError } from './http.js';

const SPLASH_ORIGIN = 'vitre://localhost';
const STATE_CHANGING = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
// The glass's splash page asks for health from its own origin, another site to a browser.
const OPEN_TO_OTHER_SITES = new Set(['/api/health']);
const OTHER_SITES = new Set(['cross-site', 'same-site']);
const UPLOAD_PATH = '/api/jobs';

export function createGuard(port) {
  const hosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
  const origins = new Set([...hosts].map((host) => `http://${host}`));

  return function check(req, pathname) {
    if (!hosts.has((req.headers.host ?? '').toLowerCase())) {
      throw new HttpError(421, `This host answers only as 127.0.0.1:${port} or localhost:${port}.`);
    }
    const origin = req.headers.origin;
    if (STATE_CHANGING.has(req.method) && origin !== undefined && !origins.has(origin)) {
      throw new HttpError(403, 'Requests that change data are accepted only from the desk itself.');
    }
    if (pathname.startsWith('/api/') && !OPEN_TO_OTHER_SITES.has(pathname)
      && OTHER_SITES.has(req.headers['sec-fetch-site'])) {
      throw new HttpError(403, 'The host answers calls only from the desk itself, not from other sites.');
    }
  };
}

// Checked once the route is known, so that a wrong path or method gets its own answer first:
// the upload is multipart form data, every other change a JSON body (the desk sends "{}" when
// it has nothing to say).
export function checkBodyType(req, pathname) {
  if (!STATE_CHANGING.has(req.method)) return;
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (req.method === 'POST' && pathname === UPLOAD_PATH) {
    if (type !== 'multipart/form-data') {
      throw new HttpError(415, 'Send the recording as multipart form data in a field named "file".');
    }
  } else if (type !== 'application/json') {
    throw new HttpError(415, 'Send this request with a JSON body and the content type application/json.');
  }
}

// The splash page of the glass asks for health from its own origin and must read the answer.
export function healthHeaders(req) {
  return req.headers.origin === SPLASH_ORIGIN
    ? { 'Access-Control-Allow-Origin': SPLASH_ORIGIN, Vary: 'Origin' }
    : {};
}
