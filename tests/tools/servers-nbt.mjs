// servers.dat through prismarine-nbt, so tests check the launcher's files with a codec nobody here wrote.
//   node servers-nbt.mjs write <file> '<json list of {name, ip, ...}>'
//   node servers-nbt.mjs read <file>        prints the server list as JSON
import fs from 'node:fs';
import nbt from 'prismarine-nbt';

const [cmd, file, list] = process.argv.slice(2);
if (cmd === 'write') {
  const servers = JSON.parse(list).map((s) => {
    const value = {};
    for (const [k, v] of Object.entries(s))
      value[k] = typeof v === 'number' ? {type : 'byte', value : v} : {type : 'string', value : String(v)};
    return value;
  });
  const root = nbt.comp({servers : nbt.list(nbt.comp(servers))}, '');
  fs.writeFileSync(file, nbt.writeUncompressed(root, 'big'));
} else if (cmd === 'read') {
  const {parsed} = await nbt.parse(fs.readFileSync(file));
  console.log(JSON.stringify(nbt.simplify(parsed).servers));
} else {
  console.error('usage: servers-nbt.mjs write|read <file> [json]');
  process.exit(2);
}
