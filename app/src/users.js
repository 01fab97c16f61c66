// People of the workspace: the owner "kestrel" and members, their profiles and passwords.
import fs from 'node:fs';
import path from 'node:path';
import { Invalid, Conflict } from './store-errors.js';
import { hashPassword, randomPassword, MIN_PASSWORD_LENGTH } from './passwords.js';
import { cleanText } from './user-text.js';

const OWNER_HANDLE = 'kestrel';
export const OWNER_PASSWORD_FILE = 'owner-password.txt';
const HANDLE_PATTERN = /^[A-Za-z0-9._-]{1,40}$/;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+$/;

const PROFILE_LIMITS = { displayName: 80, email: 254, title: 80, bio: 400 };
const PROFILE_COLUMNS = { displayName: 'display_name', email: 'email', title: 'title', bio: 'bio' };

function checkHandle(handle) {
  if (!HANDLE_PATTERN.test(handle)) {
    throw new Invalid('A username has 1 to 40 letters, digits, dots, dashes or underscores.');
  }
  return handle;
}

function checkNewPassword(password) {
  if (typeof password !== 'string' || password.length < MIN_PASSWORD_LENGTH) {
    throw new Invalid(`A password needs at least ${MIN_PASSWORD_LENGTH} characters.`);
  }
  if (password.length > 1024) throw new Invalid('A password may have at most 1024 characters.');
  return password;
}

export function createUserStore(db, dataDir) {
  const ownerPasswordPath = path.join(dataDir, OWNER_PASSWORD_FILE);
  const statements = {
    byId: db.prepare('SELECT * FROM users WHERE id = ?'),
    byHandle: db.prepare('SELECT * FROM users WHERE handle = ?'),
    owner: db.prepare("SELECT * FROM users WHERE role = 'owner' ORDER BY id LIMIT 1"),
    all: db.prepare('SELECT * FROM users ORDER BY id'),
    insert: db.prepare(
      'INSERT INTO users (handle, role, password_hash, display_name, created_at) VALUES (?, ?, ?, ?, ?)',
    ),
    setPassword: db.prepare('UPDATE users SET password_hash = ? WHERE id = ?'),
    setProfile: db.prepare(`UPDATE users SET handle = @handle, display_name = @display_name, email = @email,
      title = @title, bio = @bio WHERE id = @id`),
  };

  async function create(handle, role, displayName, password) {
    checkHandle(handle);
    if (statements.byHandle.get(handle)) throw new Conflict(`The username "${handle}" is taken.`);
    const hash = await hashPassword(checkNewPassword(password));
    const info = statements.insert.run(handle, role, hash, cleanText(displayName), new Date().toISOString());
    return statements.byId.get(info.lastInsertRowid);
  }

  // The first start creates the owner with a random password, written once to a file only the
  // account running the host can read.
  async function ensureOwner() {
    if (statements.owner.get()) return false;
    const password = randomPassword();
    // The file comes first: an owner whose password nobody can read would lock the desk.
    fs.rmSync(ownerPasswordPath, { force: true });
    fs.writeFileSync(ownerPasswordPath, `${password}\n`, { mode: 0o600, flag: 'wx' });
    await create(OWNER_HANDLE, 'owner', 'Kestrel', password);
    return true;
  }

  // Applies a profile patch: every field is optional, texts are trimmed and bounded.
  function updateProfile(user, patch) {
    const next = {
      id: user.id,
      handle: user.handle,
      display_name: user.display_name,
      email: user.email,
      title: user.title,
      bio: user.bio,
    };
    for (const [field, value] of Object.entries(patch)) {
      if (field === 'orgName') continue;
      if (field !== 'handle' && !Object.hasOwn(PROFILE_COLUMNS, field)) {
        throw new Invalid(`The profile has no field "${field}".`);
      }
      if (typeof value !== 'string') throw new Invalid(`${field} must be text.`);
      const text = cleanText(value).trim();
      if (field === 'handle') {
        next.handle = checkHandle(text);
        const holder = statements.byHandle.get(text);
        if (holder && holder.id !== user.id) throw new Conflict(`The username "${text}" is taken.`);
        continue;
      }
      if (text.length > PROFILE_LIMITS[field]) {
        throw new Invalid(`${field} may have at most ${PROFILE_LIMITS[field]} characters.`);
      }
      if (field === 'email' && text !== '' && !EMAIL_PATTERN.test(text)) {
        throw new Invalid(`"${text}" is not an e-mail address.`);
      }
      next[PROFILE_COLUMNS[field]] = text;
    }
    statements.setProfile.run(next);
    return statements.byId.get(user.id);
  }

  // Once the owner has chosen a password, the file with the first one would only mislead.
  async function setPassword(user, password) {
    statements.setPassword.run(await hashPassword(checkNewPassword(password)), user.id);
    if (user.role === 'owner') fs.rmSync(ownerPasswordPath, { force: true });
  }

  return {
    get: (id) => statements.byId.get(id),
    byHandle: (handle) => statements.byHandle.get(handle),
    owner: () => statements.owner.get(),
    all: () => statements.all.all(),
    create,
    ensureOwner,
    updateProfile,
    setPassword,
  };
}
