// whisper-cli as the second engine, against a stand-in program that behaves as the documented
// command line does: `-m MODEL -f IN.wav -l en -ojf -of OUT` writes OUT.json with segments of
// sub-word tokens. No real model can be fetched here, so the format is all that is proven.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { createEngines } from '../../src/speech/engine.js';
import { EngineError } from '../../src/speech/engine-error.js';
import { startRealHost } from '../support/real-host.mjs';
import { call, upload, speak, tempDir as makeTempDir, waitForStatus } from './helpers.mjs';

// Every folder a test makes goes when the file is done.
const made = [];
const tempDir = () => {
  made.push(makeTempDir());
  return made.at(-1);
};
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

// The stand-in: answers -h with a help text, fails like the real one when the model cannot be
// read, writes the JSON of $STANDIN_JSON (or $STANDIN_TEXT as it is) to OUT.json, and records
// its arguments in $STANDIN_ARGS.
function standIn(dir) {
  const file = path.join(dir, 'whisper-cli');
  fs.writeFileSync(file, `#!${process.execPath}
const fs = require('node:fs');
const args = process.argv.slice(2);
if (args[0] === '-h') {
  console.log('usage: whisper-cli [options] file0 file1 ...\\n  -t N,  --threads N  number of threads\\n  -bs N, --beam-size N  beam size\\n  -ojf,  --output-json-full  include more information in the JSON file');
  process.exit(0);
}
const value = (flag) => args[args.indexOf(flag) + 1];
if (process.env.STANDIN_ARGS) fs.appendFileSync(process.env.STANDIN_ARGS, JSON.stringify(args) + '\\n');
if (!fs.existsSync(value('-m')) || process.env.STANDIN_FAIL) {
  console.error("whisper_init_from_file_with_params_no_state: failed to open '" + value('-m') + "'");
  console.error('error: failed to initialize whisper context');
  process.exit(3);
}
fs.statSync(value('-f'));
fs.writeFileSync(value('-of') + '.json', process.env.STANDIN_TEXT ?? fs.readFileSync(process.env.STANDIN_JSON, 'utf8'));
`, { mode: 0o755 });
  return file;
}

const token = (text, from, to, p) => ({ text, timestamps: { from: '', to: '' }, offsets: { from, to }, id: 1, p, t_dtw: -1 });
const OUTPUT = {
  systeminfo: 'AVX = 1',
  model: { type: 'base' },
  params: { model: 'ggml-base.en.bin', language: 'en', translate: false },
  result: { language: 'en' },
  transcription: [
    {
      timestamps: { from: '00:00:00,000', to: '00:00:02,000' },
      offsets: { from: 0, to: 2000 },
      text: ' Hello, wonderful world.',
      tokens: [
        token('[_BEG_]', 0, 0, 0.98),
        token(' Hello', 100, 400, 0.95),
        token(',', 400, 420, 0.9),
        token(' wonder', 500, 800, 0.8),
        token('ful', 800, 1000, 0.6),
        token(' world', 1100, 1600, 0.99),
        token('.', 1600, 1620, 0.97),
        token('[_TT_100]', 2000, 2000, 0.5),
      ],
    },
    { timestamps: {}, offsets: { from: 2000, to: 2500 }, text: '', tokens: [token('[_BEG_]', 2000, 2000, 0.9)] },
    {
      timestamps: {},
      offsets: { from: 2500, to: 4000 },
      text: ' Again',
      tokens: [token(' Again', 2600, 3100, 1.0002), token('<|endoftext|>', 4000, 4000, 0.1)],
    },
  ],
};

function setUp() {
  const dir = tempDir();
  const program = standIn(dir);
  const model = path.join(dir, 'ggml-base.en.bin');
  fs.writeFileSync(model, 'not really a model');
  const json = path.join(dir, 'out.json');
  fs.writeFileSync(json, JSON.stringify(OUTPUT));
  const wav = path.join(dir, 'in.wav');
  fs.writeFileSync(wav, 'RIFF');
  process.env.STANDIN_JSON = json;
  process.env.STANDIN_ARGS = path.join(dir, 'args.jsonl');
  return { dir, program, model, wav, args: () => fs.readFileSync(process.env.STANDIN_ARGS, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) };
}

test('words come from the tokens: a space opens a word, specials are dropped, times and p kept', async () => {
  const { dir, program, model, wav, args } = setUp();
  const engines = createEngines({ dataDir: dir, whisperCli: program, whisperModel: model });
  const seen = [];
  const segments = await engines.open({ software: 'whisper-cli', tier: 'Fast' }).transcribe(wav, { onWords: (s) => seen.push(s) });
  assert.deepEqual(segments, [
    {
      start: 0.1,
      end: 1.62,
      text: 'Hello, wonderful world.',
      words: [
        { word: 'Hello,', start: 0.1, end: 0.42, p: 0.9 },
        { word: 'wonderful', start: 0.5, end: 1, p: 0.6 },
        { word: 'world.', start: 1.1, end: 1.62, p: 0.97 },
      ],
    },
    { start: 2.6, end: 3.1, text: 'Again', words: [{ word: 'Again', start: 2.6, end: 3.1, p: 1 }] },
  ]);
  assert.deepEqual(seen, segments);
  const [run] = args();
  assert.equal(run[run.indexOf('-m') + 1], model);
  assert.equal(run[run.indexOf('-f') + 1], wav);
  assert.equal(run[run.indexOf('-bs') + 1], '1', 'the Fast tier searches greedily');
  assert.ok(run.includes('-ojf'));
  assert.ok(!fs.existsSync(`${run[run.indexOf('-of') + 1]}.json`), 'its output file is removed');
});

test('a missing program or model, a model it cannot load and output that is no JSON fail with what to do', async () => {
  const { dir, program, model, wav } = setUp();
  const cases = [
    [{ whisperModel: path.join(dir, 'gone.bin') }, /ggml model .*gone\.bin \(VUVUREZIDUD_WHISPER_MODEL\) is missing/],
    [{ whisperModel: null }, new RegExp(`put a model file such as ggml-base\\.en\\.bin in ${path.join(dir, 'models')}`)],
    [{ whisperCli: path.join(dir, 'nowhere') }, /whisper-cli is not at .*nowhere \(VUVUREZIDUD_WHISPER_CLI\): install whisper\.cpp/],
  ];
  for (const [config, message] of cases) {
    const engines = createEngines({ dataDir: dir, whisperCli: program, whisperModel: model, ...config });
    assert.match(engines.missing('whisper-cli'), message);
    assert.throws(() => engines.open({ software: 'whisper-cli', tier: 'Balanced' }), (err) => err instanceof EngineError && message.test(err.message));
  }
  const engine = createEngines({ dataDir: dir, whisperCli: program, whisperModel: model }).open({ software: 'whisper-cli', tier: 'Balanced' });
  // A model the program cannot load: its own last line is the reason.
  process.env.STANDIN_FAIL = '1';
  try {
    await assert.rejects(engine.transcribe(wav), (err) => err instanceof EngineError
      && err.message === 'whisper-cli could not transcribe this recording (error: failed to initialize whisper context).');
  } finally {
    delete process.env.STANDIN_FAIL;
  }
  process.env.STANDIN_TEXT = '{"transcription": [ {"offsets": ';
  try {
    await assert.rejects(engine.transcribe(wav), (err) => err instanceof EngineError && /whisper-cli wrote no readable JSON/.test(err.message));
  } finally {
    delete process.env.STANDIN_TEXT;
  }
});

test('the model is found in the models folder of the data folder, and the report says where', () => {
  const { dir, program } = setUp();
  const engines = createEngines({ dataDir: dir, whisperCli: program });
  assert.deepEqual(engines.report().ggml, { ok: false, path: path.join(dir, 'models'), source: 'models folder' });
  assert.deepEqual(engines.choices().software, ['pocketsphinx']);
  fs.mkdirSync(path.join(dir, 'models'));
  fs.writeFileSync(path.join(dir, 'models', 'ggml-small.en.bin'), 'x');
  assert.deepEqual(engines.report().ggml, { ok: true, path: path.join(dir, 'models', 'ggml-small.en.bin'), source: 'models folder' });
  assert.deepEqual(engines.report().whisperCli, { ok: true, path: program, source: 'VUVUREZIDUD_WHISPER_CLI' });
  assert.deepEqual(engines.choices().software, ['pocketsphinx', 'whisper-cli']);
});

test('a host with whisper-cli on its path offers it, transcribes with it, and fails its jobs once it is gone', async () => {
  const { dir, program } = setUp();
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.renameSync(program, path.join(bin, 'whisper-cli'));
  const host = await startRealHost({ env: { PATH: `${bin}${path.delimiter}${process.env.PATH}` } });
  try {
    fs.mkdirSync(path.join(host.dataDir, 'models'));
    fs.writeFileSync(path.join(host.dataDir, 'models', 'ggml-base.en.bin'), 'x');
    const runtime = (await call(host, '/api/runtime')).body;
    assert.deepEqual(runtime.whisperCli, { ok: true, path: path.join(bin, 'whisper-cli'), source: 'PATH' });
    assert.deepEqual(runtime.ggml, { ok: true, path: path.join(host.dataDir, 'models', 'ggml-base.en.bin'), source: 'models folder' });
    assert.deepEqual((await call(host, '/api/settings')).body.options.software, ['pocketsphinx', 'whisper-cli']);
    const chosen = await call(host, '/api/settings', { method: 'PATCH', json: { transcription: { software: 'whisper-cli', tier: 'Accurate' } } });
    assert.equal(chosen.status, 200);

    const { file } = speak(dir, [{ voice: 'en-us+f2', text: 'Hello wonderful world, again.' }]);
    const job = (await upload(host, file, 'hello.wav', 'audio/wav')).body;
    const done = await waitForStatus(host, job.id, ['ready', 'failed']);
    assert.equal(done.status, 'ready', done.error);
    assert.deepEqual(done.transcript.segments.flatMap((s) => s.words.map((w) => [w.word, w.start, w.p])),
      [['Hello,', 0.1, 0.9], ['wonderful', 0.5, 0.6], ['world.', 1.1, 0.97], ['Again', 2.6, 1]]);

    fs.rmSync(path.join(bin, 'whisper-cli'));
    const gone = (await upload(host, file, 'again.wav', 'audio/wav')).body;
    const failed = await waitForStatus(host, gone.id, ['ready', 'failed']);
    assert.equal(failed.status, 'failed');
    assert.match(failed.error, /whisper-cli is not installed on this host: install whisper\.cpp/);
    assert.deepEqual((await call(host, '/api/settings')).body.options.software, ['pocketsphinx']);
  } finally {
    await host.stop();
  }
});

test('settings refuse software and tiers this host does not have, and read old choices as today\'s defaults', async () => {
  const host = await startRealHost({ env: { PATH: path.dirname(process.execPath) + path.delimiter + '/usr/bin:/bin' } });
  try {
    const settings = (await call(host, '/api/settings')).body;
    assert.deepEqual(settings.options.software, ['pocketsphinx']);
    assert.deepEqual(settings.options.tiers, ['Fast', 'Balanced', 'Accurate']);
    assert.equal(settings.transcription.tier, 'Balanced');
    const refused = [
      [{ software: 'whisper-cli' }, /transcription\.software: whisper-cli cannot be chosen on this host\. whisper-cli is not installed on this host: install whisper\.cpp/],
      [{ software: 'Cloud' }, /transcription\.software must be one of: pocketsphinx\./],
      [{ tier: 'Local (this machine)' }, /transcription\.tier must be one of: Fast, Balanced, Accurate\./],
    ];
    for (const [transcription, message] of refused) {
      const answer = await call(host, '/api/settings', { method: 'PATCH', json: { transcription } });
      assert.equal(answer.status, 400, JSON.stringify(transcription));
      assert.match(answer.body.error, message);
    }
    const runtime = (await call(host, '/api/runtime')).body;
    assert.deepEqual(runtime.whisperCli, { ok: false, source: 'PATH' });
    assert.equal(runtime.ggml.ok, false);
  } finally {
    await host.stop();
  }

  // A data folder of an earlier version: its stored choices load as today's defaults.
  const dataDir = tempDir();
  const first = await startRealHost({ dataDir });
  await first.stop();
  const db = new Database(path.join(dataDir, 'vuvurezidud.db'));
  db.prepare('INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value')
    .run('desk', JSON.stringify({ transcription: { software: 'pocketsphinx-old', tier: 'Local (this machine)', job: 'Transcribe' } }));
  db.close();
  const again = await startRealHost({ dataDir });
  try {
    const { transcription } = (await call(again, '/api/settings')).body;
    assert.equal(transcription.software, 'pocketsphinx');
    assert.equal(transcription.tier, 'Balanced');
  } finally {
    await again.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
