// The host's log: one time-stamped line per event on standard output (bin/host.sh sends it to
// host.log in the data folder).
export function log(message) {
  process.stdout.write(`${new Date().toISOString()} ${message}\n`);
}
