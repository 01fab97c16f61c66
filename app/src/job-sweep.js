// Clearing the jobs folder of what no job owns. An upload writes its folder and file before its
// job is stored, so a host killed in mid-upload leaves a partial recording that nothing refers
// to and no later run would remove: each such cut would keep up to the upload limit of disk.
import fs from 'node:fs';
import path from 'node:path';

// Removes every entry of `jobsDir` whose name is not one of `jobIds`; answers the names removed.
// Call it only while no upload can be under way: at start, before the first request is served.
export function sweepJobFolders(jobsDir, jobIds) {
  const owned = new Set(jobIds);
  const removed = [];
  for (const entry of fs.readdirSync(jobsDir)) {
    if (owned.has(entry)) continue;
    fs.rmSync(path.join(jobsDir, entry), { recursive: true, force: true });
    removed.push(entry);
  }
  return removed;
}
