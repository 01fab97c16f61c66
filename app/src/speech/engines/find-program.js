// Executables looked up the way a shell would, so the report says what a job would run.
import fs from 'node:fs';
import path from 'node:path';

export function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The executable `name` on the search path, or null.
export function findProgram(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (dir && isExecutableFile(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}
