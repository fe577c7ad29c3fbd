// A second NBT implementation for the launcher's tests, written by others: it writes files the launcher
// reads and reads the files the launcher writes.
//   node tests/peers/nbt.mjs write <in.json> <out.nbt>   prismarine's typed JSON to an uncompressed file
//   node tests/peers/nbt.mjs read <in.nbt>               the file as prismarine's typed JSON, on stdout
import fs from 'node:fs';
import nbt from 'prismarine-nbt';

const [cmd, a, b] = process.argv.slice(2);
if (cmd === 'write') {
  fs.writeFileSync(b, nbt.writeUncompressed(JSON.parse(fs.readFileSync(a, 'utf8')), 'big'));
} else if (cmd === 'read') {
  process.stdout.write(JSON.stringify(nbt.parseUncompressed(fs.readFileSync(a), 'big')));
} else {
  process.stderr.write('usage: nbt.mjs write <in.json> <out.nbt> | read <in.nbt>\n');
  process.exit(2);
}
