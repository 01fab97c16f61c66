// The house bank of voice prints. A print is what the host keeps of a named voice: the summed
// statistics of its frames (voice-features.js) over the samples enrolled into it, never audio or
// words. Each job keeps its voices' statistics too, so a rename can enrol them later.
//
// Enrol: renaming a job's voice enrols it into the print of the new name when the renaming
// user's handle is allowed, the name is no generic label, the voice spoke long enough, and an
// existing print of that name is similar enough. Renaming it again takes its sample back out of
// the print it went into. Match: at identification each print names at most one voice, the most
// similar one at or above the match threshold.
import { NotFound } from '../store-errors.js';
import { addStats, subtractStats, voiceSimilarity } from './voice-features.js';

// The host's own labels ("Speaker", "Speaker 3") name nobody.
const NUMBERED_LABEL = /^speaker( \d+)?$/i;

// For each voice (statistics or null), the name of the print that names it, or null.
export function matchPrints(voices, prints, threshold) {
  const pairs = [];
  voices.forEach((stats, v) => {
    if (!stats) return;
    prints.forEach((print, p) => {
      const similarity = voiceSimilarity(stats, print.stats);
      if (similarity >= threshold) pairs.push({ v, p, similarity });
    });
  });
  pairs.sort((a, b) => b.similarity - a.similarity);
  const names = voices.map(() => null);
  const used = new Set();
  for (const { v, p } of pairs) {
    if (names[v] !== null || used.has(p)) continue;
    names[v] = prints[p].name;
    used.add(p);
  }
  return names;
}

export function createVoicePrintStore(db) {
  const statements = {
    list: db.prepare('SELECT name, samples, source FROM voice_prints ORDER BY created_at, name'),
    all: db.prepare('SELECT name, stats FROM voice_prints ORDER BY created_at, name'),
    get: db.prepare('SELECT name, samples, stats FROM voice_prints WHERE name = ?'),
    insert: db.prepare(`INSERT INTO voice_prints (name, samples, source, stats, created_at, updated_at)
      VALUES (?, 1, ?, ?, ?, ?)`),
    update: db.prepare('UPDATE voice_prints SET samples = ?, stats = ?, updated_at = ? WHERE name = ?'),
    remove: db.prepare('DELETE FROM voice_prints WHERE name = ?'),
    clearVoices: db.prepare('DELETE FROM job_voices WHERE job_id = ?'),
    keepVoice: db.prepare('INSERT INTO job_voices (job_id, label, speech_ms, stats) VALUES (?, ?, ?, ?)'),
    voice: db.prepare('SELECT label, speech_ms, stats, enrolled FROM job_voices WHERE job_id = ? AND label = ?'),
    dropVoice: db.prepare('DELETE FROM job_voices WHERE job_id = ? AND label = ?'),
    relabel: db.prepare('UPDATE job_voices SET label = ? WHERE job_id = ? AND label = ?'),
    mergeVoice: db.prepare('UPDATE job_voices SET speech_ms = ?, stats = ?, enrolled = NULL WHERE job_id = ? AND label = ?'),
    setEnrolled: db.prepare('UPDATE job_voices SET enrolled = ? WHERE job_id = ? AND label = ?'),
  };

  // Takes a sample back out of the print it was added to; a print made of that sample alone goes.
  function withdraw(printName, stats) {
    const print = statements.get.get(printName);
    if (!print) return;
    if (print.samples <= 1) {
      statements.remove.run(print.name);
      return;
    }
    const rest = subtractStats(JSON.parse(print.stats), stats);
    statements.update.run(print.samples - 1, JSON.stringify(rest), new Date().toISOString(), print.name);
  }

  // Why the voice `to` of a job is not enrolled, or null when it may be.
  function refusal({ to, handle, speakers, voice }) {
    const allowed = speakers.allow.some((h) => h.toLowerCase() === handle.toLowerCase());
    if (!allowed) return `"${handle}" may not write the house bank`;
    const generic = speakers.generic_labels.some((g) => g.toLowerCase() === to.toLowerCase());
    if (generic || NUMBERED_LABEL.test(to)) return `"${to}" is a generic label`;
    if (!voice) return 'the job keeps no voice of that label';
    // unlabelled turns renamed to a voice's name leave that voice as it was
    if (voice.enrolled) return `the voice is in the print "${voice.enrolled}" already`;
    if (voice.speech_ms < speakers.enroll_min_ms) {
      return `the voice speaks ${voice.speech_ms} ms, under the minimum of ${speakers.enroll_min_ms} ms`;
    }
    return null;
  }

  return {
    // [{ name, samples, source }], oldest first: what the settings and the speaker book show.
    list: () => statements.list.all(),
    // What identification compares voices with.
    forMatching: () => statements.all.all().map((row) => ({ name: row.name, stats: JSON.parse(row.stats) })),
    remove(name) {
      if (statements.remove.run(name).changes === 0) throw new NotFound(`The house bank holds no print named "${name}".`);
    },
    // The voices found by an identification of the job, replacing those of an earlier run.
    keepVoices: db.transaction((jobId, voices) => {
      statements.clearVoices.run(jobId);
      for (const v of voices) statements.keepVoice.run(jobId, v.label, v.speechMs, JSON.stringify(v.stats));
    }),
    // After the turns labelled `from` were relabelled `to` (inside the rename's transaction): the
    // voice follows its label and is enrolled where the rules allow. `speakers`: the settings'
    // speakers section; `source`: the job's title. Answers why nothing was enrolled, or null.
    renamed({ jobId, from, to, handle, speakers, source }) {
      const moving = statements.voice.get(jobId, from);
      if (moving) {
        if (moving.enrolled) withdraw(moving.enrolled, JSON.parse(moving.stats));
        const there = statements.voice.get(jobId, to);
        if (there) {
          if (there.enrolled) withdraw(there.enrolled, JSON.parse(there.stats));
          const stats = addStats(JSON.parse(there.stats), JSON.parse(moving.stats));
          statements.mergeVoice.run(there.speech_ms + moving.speech_ms, JSON.stringify(stats), jobId, to);
          statements.dropVoice.run(jobId, from);
        } else {
          statements.relabel.run(to, jobId, from);
          statements.setEnrolled.run(null, jobId, to);
        }
      }
      const voice = statements.voice.get(jobId, to);
      const refused = refusal({ to, handle, speakers, voice });
      if (refused) return refused;
      const stats = JSON.parse(voice.stats);
      const now = new Date().toISOString();
      const print = statements.get.get(to);
      if (!print) {
        statements.insert.run(to, source, voice.stats, now, now);
      } else {
        const similarity = voiceSimilarity(JSON.parse(print.stats), stats);
        if (similarity < speakers.enroll_threshold) {
          return `the voice is ${similarity.toFixed(2)} similar to the print "${print.name}", under the enrol threshold`;
        }
        const all = addStats(JSON.parse(print.stats), stats);
        statements.update.run(print.samples + 1, JSON.stringify(all), now, print.name);
      }
      statements.setEnrolled.run(print ? print.name : to, jobId, to);
      return null;
    },
  };
}
