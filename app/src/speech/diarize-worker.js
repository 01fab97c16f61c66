// Runs speaker identification off the main thread, so the host keeps answering meanwhile.
import { parentPort, workerData } from 'node:worker_threads';
import { labelSpeakers } from './diarize.js';

parentPort.postMessage(labelSpeakers(workerData.wavPath, workerData.segments, workerData.bank));
