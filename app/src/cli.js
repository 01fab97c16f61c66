// Commands for people at this machine, run through bin/host.sh:
//   data-dir                      prints the data folder
//   add-member HANDLE [NAME...]   adds a member and prints a first password for them, once
//   prints                        lists the house bank's voice prints: name, samples, source
//   forget-print NAME...          removes the voice print of that name, at once and for good
import fs from 'node:fs';
import { loadConfig } from './config.js';
import { openDatabase } from './db.js';
import { createUserStore } from './users.js';
import { randomPassword } from './passwords.js';
import { createVoicePrintStore } from './speech/voice-prints.js';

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
  } else if (command === 'prints' && args.length === 0) {
    fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
    const prints = createVoicePrintStore(openDatabase(config.dataDir)).list();
    if (prints.length === 0) process.stdout.write('No named prints in the house bank yet.\n');
    for (const p of prints) process.stdout.write(`${p.name}\t${p.samples} sample${p.samples === 1 ? '' : 's'}\t${p.source}\n`);
  } else if (command === 'forget-print' && args.length >= 1) {
    const name = args.join(' ');
    fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
    createVoicePrintStore(openDatabase(config.dataDir)).remove(name);
    process.stdout.write(`removed the voice print "${name}"\n`);
  } else {
    process.stderr.write('usage: cli.js data-dir | add-member HANDLE [DISPLAY NAME] | prints | forget-print NAME\n');
    process.exit(2);
  }
} catch (err) {
  process.stderr.write(`${err.message}\n`);
  process.exit(1);
}
