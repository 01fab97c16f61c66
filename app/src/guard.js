// Who may talk to the host at all. This machine is trusted without sign-in, so a page elsewhere
// must not reach the host through a rebound DNS name (Host check) nor make a signed-in browser
// change things (Origin check).
import { HttpError } from './http.js';

const SPLASH_ORIGIN = 'vitre://localhost';
const STATE_CHANGING = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

export function createGuard(port) {
  const hosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
  const origins = new Set([...hosts].map((host) => `http://${host}`));

  return function check(req) {
    if (!hosts.has((req.headers.host ?? '').toLowerCase())) {
      throw new HttpError(421, `This host answers only as 127.0.0.1:${port} or localhost:${port}.`);
    }
    const origin = req.headers.origin;
    if (STATE_CHANGING.has(req.method) && origin !== undefined && !origins.has(origin)) {
      throw new HttpError(403, 'Requests that change data are accepted only from the desk itself.');
    }
  };
}

// The splash page of the glass asks for health from its own origin and must read the answer.
export function healthHeaders(req) {
  return req.headers.origin === SPLASH_ORIGIN
    ? { 'Access-Control-Allow-Origin': SPLASH_ORIGIN, Vary: 'Origin' }
    : {};
}
