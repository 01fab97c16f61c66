// Routes about jobs: list, upload, detail, trash and restore, speakers, media and exports.
import path from 'node:path';
import { HttpError, readJson, sendJson, sendJsonBytes } from './http.js';
import { newJobId, checkJobId, WORKING_STATES } from './jobs.js';
import { receiveUpload } from './upload.js';
import { sendFile } from './byte-ranges.js';
import { cleanText } from './user-text.js';
import { EXPORT_FORMATS, attachmentHeader } from './export.js';
import { jobFolder } from './speech/pipeline.js';

const JOB = '/api/jobs/(?<id>[^/]+)';

export function jobRoutes({ jobs, settings, voicePrints, pipeline, config, log }) {
  return [
    ['GET', '/api/jobs', 'user', ({ res }) => sendJson(res, 200, { jobs: jobs.list() })],
    ['POST', '/api/jobs', 'user', async ({ req, res }) => {
      const id = newJobId();
      const file = await receiveUpload(req, jobFolder(config.dataDir, id), config.uploadLimit);
      const job = jobs.create({
        id, title: file.title, kind: file.kind, media_file: file.mediaFile, media_type: file.mediaType,
      });
      pipeline.kickTranscription();
      sendJson(res, 201, job);
    }],
    ['GET', JOB, 'user', ({ res, params }) => sendJsonBytes(res, 200, jobs.tapeJson(params.id))],
    ['POST', `${JOB}/trash`, 'user', ({ res, params }) => {
      jobs.setTrashed(params.id, true);
      sendJson(res, 200, jobs.get(params.id));
    }],
    ['POST', `${JOB}/restore`, 'user', ({ res, params }) => {
      jobs.setTrashed(params.id, false);
      sendJson(res, 200, jobs.get(params.id));
    }],
    ['POST', `${JOB}/speakers/run`, 'user', ({ res, params }) => {
      jobs.requestSpeakers(params.id);
      pipeline.kickSpeakers();
      sendJson(res, 202, jobs.get(params.id));
    }],
    ['POST', `${JOB}/speakers`, 'user', async ({ req, res, params, caller }) => {
      checkJobId(params.id);
      const { from, to } = await readJson(req);
      if (typeof from !== 'string' || from === '') throw new HttpError(400, 'Say which speaker to rename in "from".');
      const name = typeof to === 'string' ? cleanText(to).trim() : '';
      if (name === '' || name.length > 80) throw new HttpError(400, 'The new speaker name in "to" needs 1 to 80 characters.');
      if (name === from) throw new HttpError(400, 'The new speaker name is the same as the old one.');
      jobs.renameSpeaker(params.id, from, name, (job) => {
        const refused = voicePrints.renamed({
          jobId: job.id, from, to: name, handle: caller.user.handle, speakers: settings.read().speakers, source: job.title,
        });
        log(`job ${job.id}: "${from}" renamed; ${refused ? `no print enrolled: ${refused}` : `enrolled into the print "${name}"`}`);
      });
      sendJson(res, 200, jobs.get(params.id));
    }],
    ['GET', `${JOB}/media`, 'user', async ({ req, res, params }) => {
      const job = jobs.mediaOf(params.id);
      await sendFile(req, res, path.join(jobFolder(config.dataDir, job.id), job.media_file), job.media_type);
    }],
    ['GET', `${JOB}/export/(?<format>[^/]+)`, 'user', ({ res, params }) => {
      const job = jobs.get(params.id);
      if (!Object.hasOwn(EXPORT_FORMATS, params.format)) {
        throw new HttpError(404, 'Unknown export format: choose txt, srt or json.');
      }
      const format = EXPORT_FORMATS[params.format];
      if (WORKING_STATES.includes(job.status) && job.status !== 'diarizing') {
        throw new HttpError(409, 'The transcript is not finished yet; export it once the job is ready.');
      }
      if (job.status === 'failed') throw new HttpError(409, `This job failed, so there is nothing to export: ${job.error}`);
      const body = Buffer.from(format.render(job, jobs.segmentsOf(job.id)), 'utf8');
      res.writeHead(200, {
        'Content-Type': format.type,
        'Content-Length': body.length,
        'Content-Disposition': attachmentHeader(job.title, params.format),
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    }],
  ];
}
