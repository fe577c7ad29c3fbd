// A second NBT implementation for the launcher's tests, written by others: it writes files the launcher
// reads and reads the files the launcher writes.
//   node tests/peers/nbt.mjs write <in.json> <out.nbt>   prismarine's typed JSON to an uncompressed file
//   node tests/peers/nbt.mjs read <in.nbt>               the file as prismarine's typed JSON, on stdout
//   node tests/peers/nbt.mjs write-servers <out.dat> '<json list of {name, ip, ...}>'   a game-shaped server
//                                                        list (numbers as bytes, the rest as strings)
//   node tests/peers/nbt.mjs read-servers <in.dat>       its server list as plain JSON
import fs from 'node:fs';
import nbt from 'prismarine-nbt';

const [cmd, a, b] = process.argv.slice(2);
if (cmd === 'write') {
  fs.writeFileSync(b, nbt.writeUncompressed(JSON.parse(fs.readFileSync(a, 'utf8')), 'big'));
} else if (cmd === 'read') {
  process.stdout.write(JSON.stringify(nbt.parseUncompressed(fs.readFileSync(a), 'big')));
} else if (cmd === 'write-servers') {
  const servers = JSON.parse(b).map((s) => {
    const value = {};
    for (const [k, v] of Object.entries(s))
      value[k] = typeof v === 'number' ? {type : 'byte', value : v} : {type : 'string', value : String(v)};
    return value;
  });
  fs.writeFileSync(a, nbt.writeUncompressed(nbt.comp({servers : nbt.list(nbt.comp(servers))}, ''), 'big'));
} else if (cmd === 'read-servers') {
  process.stdout.write(JSON.stringify(nbt.simplify(nbt.parseUncompressed(fs.readFileSync(a), 'big')).servers));
} else {
  process.stderr.write('usage: nbt.mjs write <in.json> <out.nbt> | read <in.nbt> | write-servers <out.dat> <json> | read-servers <in.dat>\n');
  process.exit(2);
}
