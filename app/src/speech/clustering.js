// k-means grouping of vectors, deterministic: the same input gives the same groups.
import { seededRandom } from '../seeded-random.js';

function distance(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i];
    sum += d * d;
  }
  return Math.sqrt(sum);
}

// A scaler fitted on `vectors` that brings every dimension to mean 0 and spread 1, so no single
// coefficient dominates the distances.
export function standardiser(vectors) {
  const dims = vectors[0].length;
  const mean = new Float64Array(dims);
  const spread = new Float64Array(dims);
  for (const v of vectors) for (let d = 0; d < dims; d++) mean[d] += v[d] / vectors.length;
  for (const v of vectors) for (let d = 0; d < dims; d++) spread[d] += (v[d] - mean[d]) ** 2 / vectors.length;
  for (let d = 0; d < dims; d++) spread[d] = Math.sqrt(spread[d]) || 1;
  return (v) => Float64Array.from({ length: dims }, (_, d) => (v[d] - mean[d]) / spread[d]);
}

function nearest(point, centres) {
  let best = 0;
  let bestDistance = Infinity;
  centres.forEach((centre, i) => {
    const d = distance(point, centre);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

function kMeansOnce(points, k, rand) {
  const centres = [points[Math.floor(rand() * points.length)]];
  while (centres.length < k) {
    // k-means++: later centres are drawn with odds growing with the squared distance.
    const weights = points.map((p) => Math.min(...centres.map((c) => distance(p, c))) ** 2);
    const total = weights.reduce((a, b) => a + b, 0);
    let pick = rand() * total;
    let index = 0;
    while (index < points.length - 1 && pick > weights[index]) pick -= weights[index++];
    centres.push(points[index]);
  }
  let labels = points.map((p) => nearest(p, centres));
  for (let round = 0; round < 100; round++) {
    for (let c = 0; c < k; c++) {
      const members = points.filter((_, i) => labels[i] === c);
      if (members.length === 0) continue;
      const centre = new Float64Array(points[0].length);
      for (const m of members) for (let d = 0; d < centre.length; d++) centre[d] += m[d] / members.length;
      centres[c] = centre;
    }
    const next = points.map((p) => nearest(p, centres));
    if (next.every((label, i) => label === labels[i])) break;
    labels = next;
  }
  const cost = points.reduce((sum, p, i) => sum + distance(p, centres[labels[i]]) ** 2, 0);
  return { labels, centres, cost };
}

export function kMeans(points, k, { restarts = 8, seed = 1 } = {}) {
  const rand = seededRandom(seed);
  let best = null;
  for (let r = 0; r < restarts; r++) {
    const result = kMeansOnce(points, k, rand);
    if (!best || result.cost < best.cost) best = result;
  }
  return best;
}
