// The glass's main window as X sees it, for the tests that drive the window from outside.
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

export const TITLE = 'Corvane Vuvurezidud Pro';

// The X id of the mapped window with the product's title. Asked again for a while: a page's
// requests race the window's mapping, and a search can miss while other windows come and go.
export async function findMainWindow(seconds = 15) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`],
                            { encoding: 'utf8', timeout: 10_000 });
    const id = (found.stdout ?? '').trim().split('\n')[0];
    if (id) return id;
    if (Date.now() > until) {
      const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', timeout: 10_000 }).stdout ?? '';
      throw new Error(`no visible window titled "${TITLE}" after ${seconds}s; windows:\n` +
                      tree.split('\n').filter((line) => !line.includes('(has no name)')).slice(0, 40).join('\n'));
    }
    await sleep(100);
  }
}
