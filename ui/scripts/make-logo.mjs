// Draws the 64x64 RGBA brand logo (a light "Q" ring on an orange-to-violet rounded tile)
// and writes it as a PNG. Deterministic: the same bytes on every run.
//   node scripts/make-logo.mjs [out-file]   (default: public/brand-logo.png)
import { writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZE = 64;
const SAMPLES = 4; // 4x4 supersampling for smooth edges

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function insideTile(x, y) {
  const r = 15;
  const cx = Math.min(Math.max(x, r), SIZE - r);
  const cy = Math.min(Math.max(y, r), SIZE - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function insideMark(x, y) {
  const d = Math.hypot(x - 31, y - 30);
  const ring = d >= 11 && d <= 17;
  // the tail of the Q: a thick diagonal stroke towards the lower right
  const t = ((x - 36) + (y - 35)) / 2;
  const off = Math.abs((x - 36) - (y - 35)) / Math.SQRT2;
  const tail = t >= 0 && t <= 9 && off <= 3.2;
  return ring || tail;
}

export function drawLogo() {
  const rows = [];
  for (let py = 0; py < SIZE; py += 1) {
    const row = Buffer.alloc(1 + SIZE * 4);
    for (let px = 0; px < SIZE; px += 1) {
      let tile = 0;
      let mark = 0;
      for (let sy = 0; sy < SAMPLES; sy += 1) {
        for (let sx = 0; sx < SAMPLES; sx += 1) {
          const x = px + (sx + 0.5) / SAMPLES;
          const y = py + (sy + 0.5) / SAMPLES;
          if (insideTile(x, y)) {
            tile += 1;
            if (insideMark(x, y)) mark += 1;
          }
        }
      }
      const n = SAMPLES * SAMPLES;
      const g = (px + py) / (2 * (SIZE - 1)); // diagonal gradient 0..1
      const base = [255 + (112 - 255) * g, 94 + (0 - 94) * g, 0 + (255 - 0) * g];
      const m = tile ? mark / tile : 0;
      const rgb = base.map((c, i) => Math.round(c * (1 - m) + [255, 246, 238][i] * m));
      const o = 1 + px * 4;
      row[o] = rgb[0];
      row[o + 1] = rgb[1];
      row[o + 2] = rgb[2];
      row[o + 3] = Math.round((255 * tile) / n);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([
    signature,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = dirname(fileURLToPath(import.meta.url));
  const out = resolve(process.argv[2] ?? resolve(here, '..', 'public', 'brand-logo.png'));
  writeFileSync(out, drawLogo());
  console.log(`wrote ${out}`);
}
