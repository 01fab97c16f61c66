// Worker thread: samples the proportional set size (PSS) of a process and all its descendants,
// so that the sampling never delays the main thread's clock readings.
//
//   worker.postMessage({ watch: pid, everyMs })   start over with a new root process
//   worker.postMessage({ snapshot: true })         answers { cpuTicks } of the tree right now
//   worker.postMessage({ stop: true })             answers { peakKb, samples, pids } and idles
//
// Each sample walks /proc for the tree under the root (parent links from /proc/N/stat) and sums
// the "Pss:" line of /proc/N/smaps_rollup over it. A process that ends between the two reads
// counts as 0 for that sample. CPU time is user plus system time of the live processes of the
// tree, with that of their children already waited for, in clock ticks.
import fs from 'node:fs';
import { parentPort } from 'node:worker_threads';

let timer = null;
let root = 0;
let peakKb = 0;
let samples = 0;
let seen = new Set();

function processes() {
  const map = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ")".
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // fields[0] is the state (stat field 3): ppid is field 4, utime..cstime fields 14 to 17.
      const cpuTicks = Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
      map.set(Number(name), { ppid: Number(fields[1]), cpuTicks });
    } catch {
      // gone already
    }
  }
  return map;
}

function treeOf(rootPid, table) {
  const children = new Map();
  for (const [pid, { ppid }] of table) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const tree = [];
  const queue = table.has(rootPid) ? [rootPid] : [];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    for (const child of children.get(pid) || []) queue.push(child);
  }
  return tree;
}

function pssKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const match = /^Pss:\s+(\d+) kB/m.exec(text);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function sample() {
  const tree = treeOf(root, processes());
  let sum = 0;
  for (const pid of tree) {
    seen.add(pid);
    sum += pssKb(pid);
  }
  samples += 1;
  if (sum > peakKb) peakKb = sum;
}

parentPort?.on('message', (msg) => {
  if (msg.watch) {
    clearInterval(timer);
    root = msg.watch;
    peakKb = 0;
    samples = 0;
    seen = new Set();
    sample();
    timer = setInterval(sample, msg.everyMs || 50);
  } else if (msg.snapshot) {
    const table = processes();
    const cpuTicks = treeOf(root, table).reduce((sum, pid) => sum + table.get(pid).cpuTicks, 0);
    parentPort.postMessage({ cpuTicks });
  } else if (msg.stop) {
    clearInterval(timer);
    timer = null;
    sample();
    parentPort.postMessage({ peakKb, samples, pids: [...seen] });
  }
});
