// The speech engines this host can run, behind one interface:
//   engine.transcribe(wavPath, { signal, onWords }) -> [{ start, end, text, words: [{ word, start, end, p }] }]
// for a 16 kHz mono WAV, times in seconds from its start; `onWords(segment)` sees each segment as
// it is finished. The built-in pocketsphinx is always offered; whisper-cli only where it and a
// ggml model are found.
import { EngineError } from './engine-error.js';
import { pocketsphinx, probePocketsphinx, TIERS as POCKETSPHINX_TIERS } from './engines/pocketsphinx.js';
import { whisperCli, whisperCliMissing, findWhisperCli, findModel, TIERS as WHISPER_TIERS } from './engines/whisper-cli.js';

export const POCKETSPHINX = 'pocketsphinx';
export const WHISPER_CLI = 'whisper-cli';
export const DEFAULT_TIER = 'Balanced';

export const TIERS = Object.keys(POCKETSPHINX_TIERS);
if (TIERS.join() !== Object.keys(WHISPER_TIERS).join()) throw new Error('both engines must have the same tiers');

export function createEngines(config) {
  // Null when `software` can run here, else what to install.
  const missing = (software) => {
    if (software === POCKETSPHINX) {
      return probePocketsphinx().ok ? null
        : 'The speech engine pocketsphinx is not installed: install the Debian packages pocketsphinx and pocketsphinx-en-us.';
    }
    if (software === WHISPER_CLI) return whisperCliMissing(config);
    return `Unknown speech software "${software}".`;
  };
  return {
    // What the settings offer: the software that runs here now, and the tiers.
    choices: () => ({ software: [POCKETSPHINX, WHISPER_CLI].filter((software) => !missing(software)), tiers: [...TIERS] }),
    known: (software) => software === POCKETSPHINX || software === WHISPER_CLI,
    missing,
    // The engine for the chosen software and tier; an EngineError saying what to install when the
    // software is gone.
    open({ software, tier }) {
      const problem = missing(software);
      if (problem) throw new EngineError(problem);
      if (!TIERS.includes(tier)) throw new EngineError(`Unknown tier "${tier}": choose one of ${TIERS.join(', ')} in the settings.`);
      return software === POCKETSPHINX ? pocketsphinx(tier) : whisperCli(config, tier);
    },
    report: () => ({ whisperCli: findWhisperCli(config), ggml: findModel(config), pocketsphinx: probePocketsphinx() }),
  };
}
