// A temporary folder for one run of the glass: WebKit writes into HOME and every XDG folder, so
// each run gets its own, and the lean renderer settings that work under Xvfb.
import { chmodSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function glassWorkspace(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  for (const sub of ['home', 'cache', 'data', 'config', 'runtime']) mkdirSync(join(dir, sub));
  chmodSync(join(dir, 'runtime'), 0o700);
  const env = {
    ...process.env,
    HOME: join(dir, 'home'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'), XDG_RUNTIME_DIR: join(dir, 'runtime'),
    GSK_RENDERER: 'cairo', WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
  };
  return { dir, env };
}
