// Synthetic data for the benchmarks, the same on every run (a seeded generator):
//   threeHourTape()  segments of a three-hour recording: 1,500 turns, about 27,000 timed words
//   library(n, first) n job rows as the host lists them, `first` (a job row) at the top
import { seededRandom } from '../../app/src/seeded-random.js';

const VOCABULARY = (
  'the budget for next quarter is what we need to settle before the board meets again and I think ' +
  'we should look at the numbers from the site walk first because the contractor said the north ' +
  'wing will take another six weeks so that moves the opening into spring which is fine if the ' +
  'lease holds but if it does not we have to talk to legal about the penalty clause and maybe ask ' +
  'finance whether the reserve can cover two months of rent while we wait for the permits the ' +
  'interview panel wants the shortlist by friday and the podcast team asked whether anyone can ' +
  'record a short piece about the archive project right so let us take that offline and come back ' +
  'to it on monday okay thanks everyone'
).split(' ');

const SPEAKERS = ['Wren Hale', 'Speaker 2', 'Ines Aro', 'Speaker 4'];

const round2 = (x) => Math.round(x * 100) / 100;

export const TAPE_SECONDS = 3 * 3600;
const TAPE_TURNS = 1500;

export function threeHourTape() {
  const next = seededRandom(27000);
  const turnSpan = TAPE_SECONDS / TAPE_TURNS;
  const segments = [];
  let speaker = 0;
  for (let turn = 0; turn < TAPE_TURNS; turn += 1) {
    const count = 8 + Math.floor(next() * 21); // 8..28 words, 18 on average
    const start = turn * turnSpan;
    const step = (turnSpan * 0.92) / count;
    const words = [];
    for (let i = 0; i < count; i += 1) {
      const at = round2(start + i * step);
      words.push({
        word: VOCABULARY[Math.floor(next() * VOCABULARY.length)],
        start: at,
        end: round2(at + step * 0.8),
        p: round2(0.3 + next() * 0.7),
      });
    }
    if (next() < 0.7) speaker = (speaker + 1 + Math.floor(next() * 3)) % SPEAKERS.length;
    segments.push({
      start: words[0].start,
      end: words[words.length - 1].end,
      text: words.map((w) => w.word).join(' '),
      speaker: SPEAKERS[speaker],
      words,
    });
  }
  return segments;
}

const TOPICS = ['standup', 'quarterly review', 'site walk', 'interview', 'board meeting', 'voice memo', 'podcast take', 'lecture'];
const STATUSES = ['ready', 'ready', 'ready', 'ready', 'failed', 'queued', 'transcribing'];

export function jobId(n) {
  return n.toString(16).padStart(16, '0');
}

export function library(count, first) {
  const next = seededRandom(5000);
  const day = 86400000;
  const now = Date.now();
  const jobs = [first];
  for (let i = 1; i < count; i += 1) {
    const status = STATUSES[Math.floor(next() * STATUSES.length)];
    jobs.push({
      id: jobId(i + 1),
      title: `${TOPICS[i % TOPICS.length]} ${i}`,
      kind: i % 3 ? 'audio' : 'video',
      status,
      error: status === 'failed' ? 'The speech engine could not transcribe this recording (exit status 1).' : null,
      preview: status === 'ready' ? `so the first thing on the list for the ${TOPICS[(i * 7) % TOPICS.length]} is the budget for next quarter` : null,
      duration_ms: Math.floor(30000 + next() * 3600000),
      created_at: new Date(now - Math.floor(next() * 90) * day - i * 1000).toISOString(),
      trashed: next() < 0.05,
      speakers_error: null,
      progress: status === 'transcribing' ? round2(next()) : null,
    });
  }
  return jobs;
}
