// The host's SQLite database: users, sessions, workspace settings, jobs, known speaker names and
// the house bank of voice prints.
import path from 'node:path';
import Database from 'better-sqlite3';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  handle TEXT NOT NULL UNIQUE COLLATE NOCASE,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  bio TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  media_file TEXT NOT NULL,
  media_type TEXT NOT NULL,
  duration_ms INTEGER,
  progress REAL,
  created_at TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  trashed INTEGER NOT NULL DEFAULT 0,
  transcript TEXT,
  preview TEXT,
  badge TEXT,
  speakers_error TEXT
);
CREATE INDEX IF NOT EXISTS jobs_by_created ON jobs (created_at DESC);
CREATE TABLE IF NOT EXISTS speaker_book (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS voice_prints (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  samples INTEGER NOT NULL,
  source TEXT NOT NULL,
  stats TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS job_voices (
  job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  speech_ms INTEGER NOT NULL,
  stats TEXT NOT NULL,
  enrolled TEXT,
  PRIMARY KEY (job_id, label)
);
`;

export function openDatabase(dataDir) {
  const db = new Database(path.join(dataDir, 'vuvurezidud.db'));
  db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  db.exec(SCHEMA);
  return db;
}
