// Receiving a recording: the multipart body is streamed straight to the job's folder, never held
// whole in memory, and cut off at the upload limit.
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';
import { HttpError } from './http.js';
import { cleanText } from './user-text.js';

const AUDIO_TYPES = {
  mp3: 'audio/mpeg', wav: 'audio/wav', m4a: 'audio/mp4', aac: 'audio/aac', ogg: 'audio/ogg', oga: 'audio/ogg',
  opus: 'audio/ogg', flac: 'audio/flac', aif: 'audio/aiff', aiff: 'audio/aiff', amr: 'audio/amr', wma: 'audio/x-ms-wma',
};
const VIDEO_TYPES = {
  mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/quicktime', mkv: 'video/x-matroska', webm: 'video/webm',
  avi: 'video/x-msvideo', '3gp': 'video/3gpp',
};
const MEDIA_TYPE = /^(audio|video)\/[\w.+-]+$/;
const FORM_OVERHEAD = 64 * 1024;

// Kind from the browser's type, else from the extension; "other" is settled when the file is
// probed. The type we serve the file with is one we trust: never, say, text/html.
export function describeFile(filename, mimeType) {
  const ext = path.extname(filename).slice(1).toLowerCase();
  const type = (mimeType ?? '').toLowerCase();
  const typeKind = MEDIA_TYPE.test(type) ? type.split('/')[0] : null;
  // Own entries only: an extension such as ".constructor" names no type.
  const audioType = Object.hasOwn(AUDIO_TYPES, ext) ? AUDIO_TYPES[ext] : null;
  const videoType = Object.hasOwn(VIDEO_TYPES, ext) ? VIDEO_TYPES[ext] : null;
  const kind = typeKind ?? (videoType ? 'video' : audioType ? 'audio' : 'other');
  const mediaType = audioType ?? videoType ?? (typeKind ? type : 'application/octet-stream');
  const title = cleanText(path.basename(filename, path.extname(filename)).replace(/[\p{Cc}]/gu, '')).trim().slice(0, 200);
  return {
    title: title || 'Untitled recording',
    kind,
    mediaType,
    mediaFile: `source.${/^[a-z0-9]{1,10}$/.test(ext) ? ext : 'bin'}`,
  };
}

function tooLarge(limit) {
  return new HttpError(413, `The recording is larger than the upload limit of ${limit} bytes (VUVUREZIDUD_UPLOAD_LIMIT).`);
}

// Streams the one field "file" into `folder` (created here, removed again on any failure).
// The request's type is multipart form data (the router checks it); its parameters may still be
// wrong.
export async function receiveUpload(req, folder, limit) {
  if (Number(req.headers['content-length']) > limit + FORM_OVERHEAD) {
    req.resume();
    throw tooLarge(limit);
  }
  let form;
  try {
    // One byte over the limit: the parser reports its limit once a file reaches it, so a file of
    // exactly the limit would look cut.
    form = busboy({
      headers: req.headers,
      defParamCharset: 'utf8',
      limits: { files: 1, fileSize: limit + 1, fields: 8, fieldSize: 1024 },
    });
  } catch (err) {
    req.resume();
    throw new HttpError(400, `The form data is not valid (${err.message}). Send the recording as multipart form data in a field named "file".`);
  }
  fs.mkdirSync(folder, { recursive: true });
  try {
    return await new Promise((resolve, reject) => {
      let saving = null;
      form.on('file', (name, stream, info) => {
        if (name !== 'file' || saving) {
          stream.resume();
          return;
        }
        const described = describeFile(info.filename ?? '', info.mimeType);
        let cut = false;
        stream.on('limit', () => { cut = true; });
        saving = pipeline(stream, fs.createWriteStream(path.join(folder, described.mediaFile)))
          .then(() => {
            if (cut) throw tooLarge(limit);
            return described;
          });
        // Handled when the form closes; a broken form may end the upload before that.
        saving.catch(() => {});
      });
      form.on('close', () => {
        if (!saving) reject(new HttpError(400, 'The upload has no field named "file" holding a recording.'));
        else saving.then(resolve, reject);
      });
      form.on('error', () => reject(new HttpError(400, 'The upload was cut off or is not valid multipart form data.')));
      req.on('aborted', () => reject(new HttpError(400, 'The upload was cut off before it ended.')));
      req.pipe(form);
    });
  } catch (err) {
    req.unpipe();
    req.resume();
    fs.rmSync(folder, { recursive: true, force: true });
    throw err;
  }
}
