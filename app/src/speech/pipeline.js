// The work queue: transcription (queued -> ingesting -> transcribing -> ready or failed) takes up
// to one job per core, oldest first, and their pieces share the cores in turn; one lane
// identifies speakers (diarizing -> ready), one job at a time. The state lives in the jobs store
// and the finished pieces in the job's folder: a restart picks up where the last run stopped.
import fs from 'node:fs';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { probe, toSpeechWav, MediaError } from './media.js';
import { EngineError } from './engine-error.js';
import { createCorePool } from './cores.js';
import { transcribeInPieces } from './pieces.js';
import { JOB_TRANSCRIBE_AND_SPEAKERS } from '../settings.js';

const PARTIAL_SAVE_MS = 2000;

export function jobFolder(dataDir, id) {
  return path.join(dataDir, 'jobs', id);
}

function labelInWorker(wavPath, segments, bank, signal) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./diarize-worker.js', import.meta.url), { workerData: { wavPath, segments, bank } });
    const stop = () => worker.terminate();
    signal.addEventListener('abort', stop, { once: true });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', () => {
      signal.removeEventListener('abort', stop);
      reject(new Error('speaker identification stopped'));
    });
  });
}

// Messages of our own errors are written for people; anything else is a fault of the host.
function messageOf(err, log) {
  if (err instanceof MediaError || err instanceof EngineError) return err.message;
  log(`unexpected error: ${err.stack ?? err}`);
  return `The host failed unexpectedly (${err.message}); see host.log in the data folder.`;
}

export function createPipeline({ jobs, settings, voicePrints, engines, dataDir, log }) {
  const cores = createCorePool();
  const controller = new AbortController();
  const { signal } = controller;

  function lane(status, work) {
    let busy = false;
    return async function kick() {
      if (busy) return;
      busy = true;
      try {
        for (let id = jobs.nextWith(status); id && !signal.aborted; id = jobs.nextWith(status)) await work(id);
      } catch (err) {
        // Only the store itself can fail here; the next kick (an upload, a restart) tries again.
        log(`the ${status} lane stopped: ${err.stack ?? err}`);
      } finally {
        busy = false;
      }
    };
  }

  async function transcribeJob(id) {
    const folder = jobFolder(dataDir, id);
    const wavPath = path.join(folder, 'speech.wav');
    const piecesDir = path.join(folder, 'pieces');
    try {
      const job = jobs.mediaOf(id);
      const engine = engines.open(settings.read().transcription);
      const { durationMs, hasVideo } = await probe(path.join(folder, job.media_file), { signal });
      const kind = job.kind === 'audio' || job.kind === 'video' ? job.kind : hasVideo ? 'video' : 'audio';
      jobs.probed(id, durationMs, kind);
      await toSpeechWav(path.join(folder, job.media_file), wavPath, { signal });
      jobs.startTranscribe(id);
      let savedAt = Date.now();
      const segments = await transcribeInPieces({
        wavPath,
        engine,
        cores,
        owner: id,
        workDir: piecesDir,
        signal,
        onProgress(sofar, done) {
          if (Date.now() - savedAt < PARTIAL_SAVE_MS) return;
          savedAt = Date.now();
          jobs.partial(id, sofar, Math.min(0.99, Math.round(done * 100) / 100));
        },
      });
      const thenSpeakers = settings.read().transcription.job === JOB_TRANSCRIBE_AND_SPEAKERS && segments.length > 0;
      jobs.transcribed(id, segments, thenSpeakers);
      log(`job ${id}: transcribed by ${engine.name}, ${segments.length} segments`);
      if (thenSpeakers) kickSpeakers();
    } catch (err) {
      if (signal.aborted) return;
      jobs.fail(id, messageOf(err, log));
      log(`job ${id}: failed: ${err.message}`);
    } finally {
      fs.rmSync(wavPath, { force: true });
      // Finished pieces outlive a stop of the host only, to be taken up at the next start.
      if (!signal.aborted) fs.rmSync(piecesDir, { recursive: true, force: true });
    }
  }

  // Takes queued jobs while fewer than one per core are in work; each ends by looking again.
  let inWork = 0;
  function kickTranscription() {
    while (!signal.aborted && inWork < cores.size) {
      let id;
      try {
        id = jobs.nextWith('queued');
        if (!id) return;
        jobs.startIngest(id);
      } catch (err) {
        // Only the store itself can fail here; the next kick (an upload, a restart) tries again.
        log(`transcription could not take the next job: ${err.stack ?? err}`);
        return;
      }
      inWork += 1;
      transcribeJob(id).finally(() => {
        inWork -= 1;
        kickTranscription();
      });
    }
  }

  async function identifySpeakers(id) {
    const job = jobs.mediaOf(id);
    const folder = jobFolder(dataDir, id);
    const wavPath = path.join(folder, 'speakers.wav');
    try {
      await toSpeechWav(path.join(folder, job.media_file), wavPath, { signal });
      // The bank and its threshold as they are now: a changed setting counts from the next run.
      const bank = { prints: voicePrints.forMatching(), threshold: settings.read().speakers.match_threshold };
      const { segments, voices } = await labelInWorker(wavPath, jobs.segmentsOf(id), bank, signal);
      jobs.speakersDone(id, segments);
      voicePrints.keepVoices(id, voices);
      log(`job ${id}: speakers identified`);
    } catch (err) {
      if (signal.aborted) return;
      jobs.speakersFailed(id, `Speakers could not be identified: ${messageOf(err, log)}`);
      log(`job ${id}: speaker identification failed: ${err.message}`);
    } finally {
      fs.rmSync(wavPath, { force: true });
    }
  }

  const kickSpeakers = lane('diarizing', identifySpeakers);

  return {
    start() {
      const resumed = jobs.requeueInterrupted();
      if (resumed.length) log(`resuming ${resumed.length} interrupted job(s): ${resumed.join(', ')}`);
      kickTranscription();
      kickSpeakers();
    },
    kickTranscription,
    kickSpeakers,
    stop: () => controller.abort(),
  };
}
