// Sign-in: sessions held in a cookie, and who the caller of a request is.
import crypto from 'node:crypto';
import { HttpError } from './http.js';
import { hashPassword, verifyPassword } from './passwords.js';

const COOKIE = 'vvz_session';
const SESSION_DAYS = 30;

function tokenHash(token) {
  return crypto.createHash('sha256').update(token).digest('hex');
}

function isLoopback(req) {
  const address = req.socket.remoteAddress ?? '';
  return address === '::1' || /^(::ffff:)?127\./.test(address);
}

function readCookie(req, name) {
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return null;
}

export function createAuth(db, users, { gateLoopback }) {
  const statements = {
    insert: db.prepare('INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)'),
    find: db.prepare('SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?'),
    purge: db.prepare('DELETE FROM sessions WHERE expires_at <= ?'),
  };
  statements.purge.run(Date.now());
  // Unknown handles still pay for one scrypt run, so timing does not tell which handles exist.
  const decoyHash = hashPassword(crypto.randomBytes(16).toString('hex'));

  // The caller: a signed-in session wins; without one, this machine is the owner unless the
  // loopback gate is on. `loopback` tells that the caller was let in without signing in.
  function identify(req) {
    const token = readCookie(req, COOKIE);
    if (token) {
      const row = statements.find.get(tokenHash(token), Date.now());
      const user = row && users.get(row.user_id);
      if (user) return { user, loopback: false };
    }
    if (!gateLoopback && isLoopback(req)) {
      const owner = users.owner();
      if (owner) return { user: owner, loopback: true };
    }
    return null;
  }

  function requireCaller(req) {
    const caller = identify(req);
    if (!caller) throw new HttpError(401, 'Sign in to use this desk.');
    return caller;
  }

  function requireOwner(req) {
    const caller = requireCaller(req);
    if (caller.user.role !== 'owner') throw new HttpError(403, 'Only the owner of this desk can do this.');
    return caller;
  }

  // Checks the handle and password; answers the Set-Cookie header of a new session.
  async function signIn(handle, password) {
    if (typeof handle !== 'string' || typeof password !== 'string') {
      throw new HttpError(400, 'Send a handle and a password as text.');
    }
    const user = users.byHandle(handle);
    const ok = await verifyPassword(password, user ? user.password_hash : await decoyHash);
    if (!user || !ok) throw new HttpError(401, 'Wrong username or password.');
    const token = crypto.randomBytes(32).toString('base64url');
    statements.insert.run(tokenHash(token), user.id, Date.now() + SESSION_DAYS * 86400_000);
    return `${COOKIE}=${token}; Path=/; HttpOnly; SameSite=Strict; Max-Age=${SESSION_DAYS * 86400}`;
  }

  return { identify, requireCaller, requireOwner, signIn };
}
