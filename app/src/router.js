// Dispatch: the guard first, then the route whose method and path match, the body type a change
// must carry, and the caller the route requires ("none", "user" or "owner"). Paths are matched undecoded, so an encoded slash or dot
// in an id never becomes part of a path.
import { HttpError, expectedStatus, sendError, sendJson } from './http.js';
import { checkBodyType, healthHeaders } from './guard.js';

export function createRouter({ guard, auth, routes, log }) {
  const table = [
    ['GET', '/api/health', 'none', ({ req, res }) => sendJson(res, 200, { ok: true }, healthHeaders(req))],
    ...routes,
  ].map(([method, pattern, access, handler]) => ({ method, pattern: new RegExp(`^${pattern}$`), access, handler }));

  async function dispatch(req, res) {
    const pathname = (req.url ?? '/').split('?')[0];
    guard(req, pathname);
    const matching = table.filter((route) => route.pattern.test(pathname));
    if (matching.length === 0) throw new HttpError(404, `Nothing is served at ${pathname}.`);
    const route = matching.find((candidate) => candidate.method === req.method);
    if (!route) {
      const allowed = [...new Set(matching.map((candidate) => candidate.method))];
      res.setHeader('Allow', allowed.join(', '));
      throw new HttpError(405, `${req.method} is not supported here; use ${allowed.join(' or ')}.`);
    }
    checkBodyType(req, pathname);
    let caller = null;
    if (route.access === 'user') caller = auth.requireCaller(req, res);
    if (route.access === 'owner') caller = auth.requireOwner(req, res);
    const params = route.pattern.exec(pathname).groups ?? {};
    await route.handler({ req, res, params, caller });
  }

  return async (req, res) => {
    try {
      await dispatch(req, res);
    } catch (err) {
      if (expectedStatus(err) === null) log(`${req.method} ${req.url}: ${err.stack ?? err}`);
      sendError(res, err);
    }
  };
}
