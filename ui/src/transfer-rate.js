// Speed and remaining time of a download, from the byte counts of its successive progress events:
// samples (time in ms, downloaded bytes) over a sliding window of the last 5 s.
import { clockText, rateText } from './helpers.js';

export const RATE_WINDOW_MS = 5000;
export const RATE_MIN_SPAN_MS = 500;

// The samples after one more progress event. A count that goes down (the download started over)
// drops the older samples.
export function addSample(samples, timeMs, bytes) {
  const last = samples?.at(-1);
  const kept = last && bytes < last.bytes ? [] : samples ?? [];
  return [...kept, { time: timeMs, bytes }].filter((s) => s.time >= timeMs - RATE_WINDOW_MS);
}

// Bytes per second over the window, or null while it is unknown.
export function bytesPerSecond(samples) {
  if (!samples || samples.length < 2) return null;
  const first = samples[0];
  const last = samples.at(-1);
  const span = last.time - first.time;
  if (span < RATE_MIN_SPAN_MS) return null;
  const rate = ((last.bytes - first.bytes) * 1000) / span;
  return rate > 0 ? rate : null;
}

// "12.4 MB/s · 剩余 0:42", or '' while the rate is unknown or the total is 0.
export function speedText(samples, downloaded, total) {
  const rate = bytesPerSecond(samples);
  const size = Number(total) || 0;
  if (rate === null || size === 0) return '';
  const left = Math.max(0, size - (Number(downloaded) || 0));
  return `${rateText(rate)} · 剩余 ${clockText(left / rate)}`;
}
