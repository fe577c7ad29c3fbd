// Zip and gzipped-tar writers for the world's generated jars and runtime archives. Every entry carries a
// fixed time so that the same options always produce the same bytes (and the same digests).
import tar from 'tar-stream';
import yazl from 'yazl';
import { createCipheriv, createHash } from 'node:crypto';
import { gzipSync } from 'node:zlib';

export const FIXED_MTIME = new Date('2015-12-03T09:24:39Z');

async function collect(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// entries: { name, data (Buffer or text), mode, store } for files, { name: 'dir/', dir: true } for folders.
export async function makeZip(entries) {
  const zip = new yazl.ZipFile();
  const done = collect(zip.outputStream);
  for (const e of entries) {
    if (e.dir) {
      zip.addEmptyDirectory(e.name, { mtime: FIXED_MTIME, mode: 0o40755 });
    } else {
      const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data);
      zip.addBuffer(data, e.name, {
        mtime: FIXED_MTIME,
        mode: 0o100000 | (e.mode ?? 0o644),
        compress: !e.store,
      });
    }
  }
  zip.end();
  return done;
}

export async function makeTarGz(entries) {
  const pack = tar.pack();
  const done = collect(pack);
  for (const e of entries) {
    if (e.dir) {
      pack.entry({ name: e.name, type: 'directory', mode: 0o755, mtime: FIXED_MTIME });
    } else {
      const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data);
      pack.entry(
        { name: e.name, mode: e.mode ?? 0o644, mtime: FIXED_MTIME, uname: 'root', gname: 'root' },
        data,
      );
    }
  }
  pack.finalize();
  return gzipSync(await done);
}

// Incompressible but reproducible filler: AES-CTR over zeros, keyed by the seed text.
export function pseudoRandomBytes(seed, size) {
  const key = createHash('sha256').update(String(seed)).digest();
  const cipher = createCipheriv('aes-256-ctr', key, Buffer.alloc(16));
  return Buffer.concat([cipher.update(Buffer.alloc(size)), cipher.final()]);
}

// A small number in [0, range) derived from the seed, for sizes that differ per file but not per run.
export function seededInt(seed, range) {
  return createHash('sha1').update(String(seed)).digest().readUInt32BE(0) % range;
}
