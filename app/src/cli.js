// Commands for people at this machine, run through bin/host.sh:
//   data-dir                      prints the data folder
//   add-member HANDLE [NAME...]   adds a member and prints a first password for them, once
import fs from 'node:fs';
import { loadConfig } from './config.js';
import { openDatabase } from './db.js';
import { createUserStore } from './users.js';
import { randomPassword } from './passwords.js';

const [command, ...args] = process.argv.slice(2);

try {
  const config = loadConfig();
  if (command === 'data-dir') {
    process.stdout.write(`${config.dataDir}\n`);
  } else if (command === 'add-member' && args.length >= 1) {
    fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
    const users = createUserStore(openDatabase(config.dataDir), config.dataDir);
    const [handle, ...name] = args;
    const password = randomPassword();
    await users.create(handle, 'member', name.join(' ') || handle, password);
    process.stdout.write(`added member "${handle}"; first password: ${password}\n`);
  } else {
    process.stderr.write('usage: cli.js data-dir | add-member HANDLE [DISPLAY NAME]\n');
    process.exit(2);
  }
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  process.exit(1);
}
