// Reading recordings with ffprobe and ffmpeg: duration, whether there is a picture, and the
// 16 kHz mono 16-bit WAV that the speech engine and speaker identification read.
import { execFile } from 'node:child_process';

const TOOL_TIMEOUT_MS = 30 * 60 * 1000;

function run(program, args, { signal } = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { signal, timeout: TOOL_TIMEOUT_MS, maxBuffer: 16 * 1024 * 1024 }, (err, stdout, stderr) => {
      if (err) {
        err.stderr = stderr;
        reject(err);
      } else {
        resolve(stdout);
      }
    });
  });
}

// ffmpeg names the input by its path inside our data folder; people know it as the recording.
function reason(err, file, program) {
  if (err.code === 'ENOENT') return `${program} is not installed; install the Debian package ffmpeg.`;
  const line = (err.stderr ?? '').split('\n').map((text) => text.trim()).filter(Boolean).pop() ?? err.message;
  return line.split(`${file}: `).join('').split(file).join('the recording');
}

export class MediaError extends Error {}

// Duration of the first audio stream (a container can run longer than its sound) and whether
// the file carries moving pictures (a cover image does not count).
export async function probe(file, options) {
  let out;
  try {
    out = await run('ffprobe', ['-v', 'error', '-show_entries',
      'stream=codec_type,duration:stream_disposition=attached_pic:format=duration', '-of', 'json', file], options);
  } catch (err) {
    throw new MediaError(`This file could not be read as audio or video (ffprobe: ${reason(err, file, 'ffprobe')}).`);
  }
  const info = JSON.parse(out);
  const streams = info.streams ?? [];
  const audio = streams.find((stream) => stream.codec_type === 'audio');
  if (!audio) throw new MediaError('This file has no sound track to transcribe.');
  const seconds = Number(audio.duration ?? info.format?.duration);
  return {
    durationMs: Number.isFinite(seconds) ? Math.round(seconds * 1000) : null,
    hasVideo: streams.some((stream) => stream.codec_type === 'video' && !stream.disposition?.attached_pic),
  };
}

export async function toSpeechWav(source, target, options) {
  try {
    await run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', source,
      '-vn', '-ac', '1', '-ar', '16000', '-c:a', 'pcm_s16le', target], options);
  } catch (err) {
    throw new MediaError(`ffmpeg could not convert this recording: ${reason(err, source, 'ffmpeg')}`);
  }
}
