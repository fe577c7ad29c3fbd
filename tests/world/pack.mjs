// The community's signed client pack: pack.json, its detached Ed25519 signature (pack.json.sig) and the
// zip it names, under /client-pack/. A fresh key is made at every world start; its public half goes into
// the launcher configuration the world writes, and tests read it from GET /_world/pack. Control calls
// publish another version (newer or older), an unsigned one, or the same manifest re-serialised under the
// old signature.
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { makeZip, pseudoRandomBytes } from './archive.mjs';

export const PACK_PREFIX = '/client-pack';
export const FIRST_PACK_VERSION = '1.0.0';

const sha1 = (data) => createHash('sha1').update(data).digest('hex');
const sha256 = (data) => createHash('sha256').update(data).digest('hex');

function jar(seed) {
  return makeZip([
    { name: 'META-INF/', dir: true },
    { name: 'META-INF/MANIFEST.MF', data: 'Manifest-Version: 1.0\r\n\r\n' },
    {
      name: 'org/ferrowynd/Mod.class',
      data: Buffer.concat([Buffer.from([0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 52]), pseudoRandomBytes(seed, 400)]),
    },
  ]);
}

// What a version of the pack holds. Between versions the core jar changes its name (the old one is
// dropped), the HUD jar and config/ferrowynd-core.cfg change their content, and the rest stays the same.
async function packEntries(version) {
  const resourcePack = await makeZip([
    { name: 'pack.mcmeta', data: '{"pack":{"pack_format":1,"description":"Ferrowynd"}}\n' },
  ]);
  const shaderPack = await makeZip([{ name: 'shaders/final.fsh', data: '#version 120\nvoid main() {}\n' }]);
  return [
    { name: 'mods/', dir: true },
    { name: `mods/ferrowynd-core-${version}.jar`, data: await jar(`core-${version}`) },
    { name: 'mods/ferrowynd-hud.jar', data: await jar(`hud-${version}`) },
    { name: 'mods/1.8.9/ferrowynd-core.cfg', data: 'general {\n  B:enabled=true\n}\n' },
    { name: 'config/ferrowynd-core.cfg', data: `# pack ${version}\nchat {\n  B:timestamps=true\n}\n` },
    { name: 'config/ferrowynd-keys.cfg', data: 'keys {\n  I:emote=47\n}\n' },
    { name: 'resourcepacks/Ferrowynd.zip', data: resourcePack },
    { name: 'shaderpacks/Ferrowynd-Lite.zip', data: shaderPack },
  ];
}

function fileEntry(serverPath, base, body, type) {
  return { service: 'clientPack', path: serverPath.slice(PACK_PREFIX.length), serverPath, url: base + serverPath,
           type, body, size: body.length, sha1: sha1(body), sha256: sha256(body) };
}

export async function createPackService(base) {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  // The raw 32-byte key is the last part of its DER (SubjectPublicKeyInfo) form.
  const publicKeyB64 = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32).toString('base64');
  const files = new Map(); // server path → entry, as the world's own store keeps them
  const manifestPath = `${PACK_PREFIX}/pack.json`;
  let current = null;

  const put = (serverPath, body, type) => {
    const entry = fileEntry(serverPath, base, Buffer.isBuffer(body) ? body : Buffer.from(body), type);
    files.set(serverPath, entry);
    return entry;
  };
  const putManifest = (text, signed) => {
    const bytes = Buffer.from(text);
    put(manifestPath, bytes, 'application/json');
    if (signed) put(`${manifestPath}.sig`, sign(null, bytes, privateKey).toString('base64') + '\n', 'text/plain');
    else files.delete(`${manifestPath}.sig`);
  };

  // options: { version, signed = true, minLauncher, notes }
  async function publish(options = {}) {
    const version = String(options.version ?? FIRST_PACK_VERSION);
    const entries = await packEntries(version);
    const zip = put(`${PACK_PREFIX}/ferrowynd-pack-${version}.zip`, await makeZip(entries), 'application/zip');
    const manifest = { name: 'Ferrowynd', version, url: zip.url, sha256: zip.sha256, size: zip.size };
    if (options.minLauncher) manifest.minLauncher = String(options.minLauncher);
    manifest.notes = options.notes ?? `Pack ${version}.`;
    const signed = options.signed ?? true;
    putManifest(JSON.stringify(manifest, null, 2) + '\n', signed);
    const contents = {};
    for (const e of entries) if (!e.dir) contents[e.name] = sha256(Buffer.from(e.data));
    current = { manifest, signed, zip, contents };
  }

  // The same fields in another spelling (no blanks, keys in another order) under the old signature.
  function reserialise() {
    const { version, name, ...rest } = current.manifest;
    put(manifestPath, JSON.stringify({ version, ...rest, name }), 'application/json');
  }

  await publish();
  return {
    files,
    publicKey: publicKeyB64,
    manifestUrl: base + manifestPath,
    publish,
    reserialise,
    reset: () => publish(),
    describe() {
      const m = files.get(manifestPath);
      return {
        manifestUrl: base + manifestPath,
        publicKey: publicKeyB64,
        version: current.manifest.version,
        signed: current.signed,
        manifestSha256: m.sha256,
        zip: { url: current.zip.url, sha256: current.zip.sha256, size: current.zip.size },
        files: current.contents,
      };
    },
  };
}
