// The jobs store: one row per recording, its status through the pipeline and its transcript.
import crypto from 'node:crypto';
import { NotFound, Conflict } from './store-errors.js';

export const WORKING_STATES = ['queued', 'ingesting', 'transcribing', 'diarizing'];
const ID_PATTERN = /^[0-9a-f]{16}$/;
const PREVIEW_LENGTH = 140;
// Mean word posterior of the engine. Measured: correctly heard words average about 0.6 and
// wrong ones about 0.4, so a tape above 0.7 is mostly right and one below 0.4 mostly wrong.
const BADGE_HIGH = 0.7;
const BADGE_LOW = 0.4;
// Unlabelled turns are renamed through this label, the one their chip shows.
const UNLABELLED = 'Speaker';
const TRANSCRIPT_CACHE_BYTES = 32 * 1024 * 1024; // about eighteen three-hour tapes

export function newJobId() {
  return crypto.randomBytes(8).toString('hex');
}

// Ids come from request paths: anything but our own form is refused before it can reach a
// file name or a query.
export function checkJobId(id) {
  if (!ID_PATTERN.test(id)) throw new NotFound('There is no such job.');
  return id;
}

export function previewOf(segments) {
  const text = segments.map((segment) => segment.text).join(' ').replace(/\s+/g, ' ').trim();
  if (text.length <= PREVIEW_LENGTH) return text;
  const cut = text.slice(0, PREVIEW_LENGTH);
  const lastBlank = cut.lastIndexOf(' ');
  return `${lastBlank > 0 ? cut.slice(0, lastBlank) : cut}…`;
}

export function badgeOf(segments) {
  const words = segments.flatMap((segment) => segment.words ?? []);
  if (words.length === 0) return '—';
  const mean = words.reduce((sum, word) => sum + word.p, 0) / words.length;
  if (mean >= BADGE_HIGH) return 'High';
  if (mean < BADGE_LOW) return 'Low';
  return '—';
}

const LIST_COLUMNS = `id, title, kind, status, error, media_file, media_type, duration_ms, progress,
  created_at, trashed, preview, badge, speakers_error`;

function toJob(row) {
  return {
    id: row.id,
    title: row.title,
    kind: row.kind,
    status: row.status,
    error: row.error,
    preview: row.preview,
    duration_ms: row.duration_ms,
    created_at: row.created_at,
    trashed: row.trashed === 1,
    speakers_error: row.speakers_error,
    progress: row.progress,
  };
}

export function createJobStore(db) {
  const statements = {
    insert: db.prepare(`INSERT INTO jobs (id, title, kind, status, media_file, media_type, created_at, queued_at)
      VALUES (@id, @title, @kind, 'queued', @media_file, @media_type, @created_at, @queued_at)`),
    get: db.prepare(`SELECT ${LIST_COLUMNS} FROM jobs WHERE id = ?`),
    transcript: db.prepare('SELECT transcript FROM jobs WHERE id = ?'),
    transcriptBytes: db.prepare('SELECT CAST(transcript AS BLOB) AS bytes FROM jobs WHERE id = ?'),
    list: db.prepare(`SELECT ${LIST_COLUMNS} FROM jobs ORDER BY created_at DESC, rowid DESC`),
    next: db.prepare('SELECT id FROM jobs WHERE status = ? ORDER BY queued_at, rowid LIMIT 1'),
    setStatus: db.prepare('UPDATE jobs SET status = ?, progress = NULL WHERE id = ?'),
    startIngest: db.prepare(`UPDATE jobs SET status = 'ingesting', error = NULL, progress = NULL, transcript = NULL,
      preview = NULL, badge = NULL, speakers_error = NULL WHERE id = ?`),
    probed: db.prepare('UPDATE jobs SET duration_ms = ?, kind = ? WHERE id = ?'),
    partial: db.prepare('UPDATE jobs SET transcript = ?, preview = ?, progress = ? WHERE id = ?'),
    transcribed: db.prepare(`UPDATE jobs SET status = ?, transcript = ?, preview = ?, badge = ?, progress = NULL,
      queued_at = ? WHERE id = ?`),
    fail: db.prepare("UPDATE jobs SET status = 'failed', error = ?, progress = NULL WHERE id = ?"),
    requeue: db.prepare("UPDATE jobs SET status = 'queued', progress = NULL WHERE id = ?"),
    speakersRequested: db.prepare(`UPDATE jobs SET status = 'diarizing', speakers_error = NULL, queued_at = ?
      WHERE id = ? AND status = 'ready'`),
    speakersDone: db.prepare("UPDATE jobs SET status = 'ready', transcript = ?, speakers_error = NULL WHERE id = ?"),
    speakersFailed: db.prepare("UPDATE jobs SET status = 'ready', speakers_error = ? WHERE id = ?"),
    setTranscript: db.prepare('UPDATE jobs SET transcript = ? WHERE id = ?'),
    trash: db.prepare('UPDATE jobs SET trashed = ? WHERE id = ?'),
    interrupted: db.prepare("SELECT id FROM jobs WHERE status IN ('ingesting', 'transcribing')"),
    addName: db.prepare('INSERT OR IGNORE INTO speaker_book (name, added_at) VALUES (?, ?)'),
    names: db.prepare('SELECT name FROM speaker_book ORDER BY added_at, name'),
  };

  function row(id) {
    const found = statements.get.get(checkJobId(id));
    if (!found) throw new NotFound('There is no such job.');
    return found;
  }

  function segmentsOf(id) {
    const text = statements.transcript.get(id)?.transcript;
    return text ? JSON.parse(text).segments : [];
  }

  // The stored transcripts of the tapes read last, as bytes, so that polling or reopening a long
  // tape does not read megabytes out of the database each time. Every write of a transcript
  // drops its entry; the oldest entries go once the cache holds more than its limit.
  const transcripts = new Map();
  let cachedBytes = 0;

  function forgetTranscript(id) {
    const bytes = transcripts.get(id);
    if (!bytes) return;
    transcripts.delete(id);
    cachedBytes -= bytes.length;
  }

  function transcriptBytes(id) {
    let bytes = transcripts.get(id);
    if (bytes) {
      transcripts.delete(id); // to the back: the most recent
    } else {
      bytes = statements.transcriptBytes.get(id).bytes ?? Buffer.from('null');
      cachedBytes += bytes.length;
    }
    transcripts.set(id, bytes);
    for (const [oldest] of transcripts) {
      if (cachedBytes <= TRANSCRIPT_CACHE_BYTES || oldest === id) break;
      forgetTranscript(oldest);
    }
    return bytes;
  }

  // The detail answer as pieces of UTF-8 JSON: a long tape's stored transcript is spliced in as
  // bytes, never parsed, decoded or copied, which keeps polling a three-hour tape cheap.
  function tapeJson(id) {
    const found = row(id);
    const record = JSON.stringify({ ...toJob(found), confidence: { badge: found.badge ?? '—' } });
    return [Buffer.from(`${record.slice(0, -1)},"transcript":`), transcriptBytes(found.id), Buffer.from('}')];
  }

  // `renamed(job)` runs inside the rename's transaction, for what follows a voice's label.
  function renameSpeaker(id, from, to, renamed = () => {}) {
    db.transaction(() => {
      const found = row(id);
      if (WORKING_STATES.includes(found.status)) {
        throw new Conflict('The host is still working on this job; rename its speakers once it is ready.');
      }
      const segments = segmentsOf(found.id);
      const matches = (segment) => (from === UNLABELLED ? !segment.speaker || segment.speaker === from : segment.speaker === from);
      const hits = segments.filter(matches);
      if (hits.length === 0) throw new NotFound(`No turn of this tape is labelled "${from}".`);
      for (const segment of hits) segment.speaker = to;
      statements.setTranscript.run(JSON.stringify({ segments }), found.id);
      forgetTranscript(found.id);
      statements.addName.run(to, new Date().toISOString());
      renamed(toJob(found));
    })();
  }

  return {
    create(fields) {
      const now = new Date();
      statements.insert.run({ ...fields, created_at: now.toISOString(), queued_at: now.getTime() });
      return toJob(row(fields.id));
    },
    get: (id) => toJob(row(id)),
    mediaOf: (id) => row(id),
    list: () => statements.list.all().map(toJob),
    tapeJson,
    segmentsOf,
    nextWith: (status) => statements.next.get(status)?.id ?? null,
    startIngest(id) {
      statements.startIngest.run(id);
      forgetTranscript(id);
    },
    probed: (id, durationMs, kind) => statements.probed.run(durationMs, kind, id),
    startTranscribe: (id) => statements.setStatus.run('transcribing', id),
    partial(id, segments, progress) {
      statements.partial.run(JSON.stringify({ segments }), previewOf(segments), progress, id);
      forgetTranscript(id);
    },
    // With `thenSpeakers` the job goes straight on to speaker identification.
    transcribed(id, segments, thenSpeakers) {
      statements.transcribed.run(thenSpeakers ? 'diarizing' : 'ready', JSON.stringify({ segments }),
        previewOf(segments), badgeOf(segments), Date.now(), id);
      forgetTranscript(id);
    },
    fail: (id, message) => statements.fail.run(message, id),
    requestSpeakers(id) {
      const found = row(id);
      if (found.status === 'diarizing') return;
      if (found.status !== 'ready' || segmentsOf(found.id).length === 0) {
        throw new Conflict('Speakers can be identified once the job is ready and has a transcript.');
      }
      statements.speakersRequested.run(Date.now(), found.id);
    },
    speakersDone(id, segments) {
      statements.speakersDone.run(JSON.stringify({ segments }), id);
      forgetTranscript(id);
    },
    speakersFailed: (id, message) => statements.speakersFailed.run(message, id),
    renameSpeaker,
    setTrashed(id, trashed) {
      statements.trash.run(trashed ? 1 : 0, row(id).id);
    },
    // Work cut off by a stop starts again from the recording; speaker runs resume as they are.
    requeueInterrupted() {
      const ids = statements.interrupted.all().map((found) => found.id);
      for (const id of ids) statements.requeue.run(id);
      return ids;
    },
    speakerNames: () => statements.names.all().map((found) => found.name),
  };
}
