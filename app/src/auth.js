// Sign-in: sessions held in a cookie, and who the caller of a request is.
import crypto from 'node:crypto';
import { HttpError } from './http.js';
import { hashPassword, verifyPassword } from './passwords.js';
import { createSignInThrottle } from './sign-in-throttle.js';

const COOKIE = 'vvz_session';
const SESSION_DAYS = 30;
const COOKIE_FLAGS = 'Path=/; HttpOnly; SameSite=Strict';
const CLEARED_COOKIE = `${COOKIE}=; ${COOKIE_FLAGS}; Max-Age=0`;

function tokenHash(token) {
  return crypto.createHash('sha256').update(token).digest('hex');
}

function isLoopback(req) {
  const address = req.socket.remoteAddress ?? '';
  return address === '::1' || /^(::ffff:)?127\./.test(address);
}

// Every value the request sends under `name` (a client may hold more than one).
function readCookies(req, name) {
  const values = [];
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) values.push(part.slice(eq + 1).trim());
  }
  return values;
}

export function createAuth(db, users, { gateLoopback, signInDelayMs }) {
  const statements = {
    insert: db.prepare('INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)'),
    find: db.prepare('SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?'),
    remove: db.prepare('DELETE FROM sessions WHERE token_hash = ?'),
    removeOthers: db.prepare('DELETE FROM sessions WHERE user_id = ? AND token_hash IS NOT ?'),
    purge: db.prepare('DELETE FROM sessions WHERE expires_at <= ?'),
  };
  statements.purge.run(Date.now());
  const throttle = createSignInThrottle({ baseMs: signInDelayMs });
  // Unknown handles still pay for one scrypt run, so timing does not tell which handles exist.
  const decoyHash = hashPassword(crypto.randomBytes(16).toString('hex'));

  // The caller: the user of a live session the request presents. A session cookie that names no
  // live session (run out, signed out, ended by a password change, made up) is refused and
  // cleared, never taken for the owner: members connect from this machine too. Only a request
  // with no session cookie at all is this machine's owner, unless the loopback gate is on.
  // `loopback` tells that the caller was let in without signing in.
  function requireCaller(req, res) {
    const tokens = readCookies(req, COOKIE);
    for (const token of tokens) {
      const session = tokenHash(token);
      const row = statements.find.get(session, Date.now());
      const user = row && users.get(row.user_id);
      if (user) return { user, loopback: false, session };
    }
    if (tokens.length > 0) {
      res.setHeader('Set-Cookie', CLEARED_COOKIE);
      throw new HttpError(401, 'Your session has ended; sign in again.');
    }
    if (!gateLoopback && isLoopback(req)) {
      const owner = users.owner();
      if (owner) return { user: owner, loopback: true, session: null };
    }
    throw new HttpError(401, 'Sign in to use this desk.');
  }

  function requireOwner(req, res) {
    const caller = requireCaller(req, res);
    if (caller.user.role !== 'owner') throw new HttpError(403, 'Only the owner of this desk can do this.');
    return caller;
  }

  // Checks the handle and password; answers the user and the Set-Cookie header of a new session.
  async function signIn(handle, password, res) {
    if (typeof handle !== 'string' || typeof password !== 'string') {
      throw new HttpError(400, 'Send a handle and a password as text.');
    }
    const user = users.byHandle(handle);
    const { ok, waitMs } = await throttle.attempt(handle, async () => (
      verifyPassword(password, user ? user.password_hash : await decoyHash)));
    if (waitMs > 0) {
      const seconds = Math.ceil(waitMs / 1000);
      res.setHeader('Retry-After', String(seconds));
      throw new HttpError(429, `Too many wrong passwords for this username; try again in ${seconds} s.`);
    }
    if (!user || !ok) throw new HttpError(401, 'Wrong username or password.');
    const token = crypto.randomBytes(32).toString('base64url');
    statements.insert.run(tokenHash(token), user.id, Date.now() + SESSION_DAYS * 86400_000);
    return { user, cookie: `${COOKIE}=${token}; ${COOKIE_FLAGS}; Max-Age=${SESSION_DAYS * 86400}` };
  }

  // Ends the sessions the request presents; answers the Set-Cookie header that clears the cookie.
  function signOut(req) {
    for (const token of readCookies(req, COOKIE)) statements.remove.run(tokenHash(token));
    return CLEARED_COOKIE;
  }

  // After a password change only the session that made it stays signed in: another device
  // signed in with the old password is signed out. A caller without a session ends them all.
  function endOtherSessions(caller) {
    statements.removeOthers.run(caller.user.id, caller.session);
  }

  return { requireCaller, requireOwner, signIn, signOut, endOtherSessions };
}
