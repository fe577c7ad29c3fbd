// Tests of the test world itself: the documents agree with the files they name, the runtime archive's
// fake java behaves, the fault rules do what they say, and the command line starts and stops cleanly.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import yauzl from 'yauzl';
import { startWorld } from './world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
const sha1 = (b) => createHash('sha1').update(b).digest('hex');
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// A plain GET that neither follows redirects nor hides a connection cut short.
function get(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      const done = (error) =>
        resolve({
          status: res.statusCode,
          headers: res.headers,
          body: Buffer.concat(chunks),
          error,
          ms: Date.now() - started,
        });
      res.on('end', () => done(null));
      res.on('error', (e) => done(e));
      res.on('aborted', () => done(new Error('aborted')));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function json(url) {
  const r = await get(url);
  assert.equal(r.status, 200, `${url} answered ${r.status}`);
  return JSON.parse(r.body.toString());
}

function post(url, value) {
  return get(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: typeof value === 'string' ? value : JSON.stringify(value),
  });
}

async function zipEntries(buffer) {
  const zip = await promisify(yauzl.fromBuffer)(buffer, { lazyEntries: true });
  const entries = new Map();
  const openStream = promisify(zip.openReadStream.bind(zip));
  await new Promise((resolve, reject) => {
    zip.on('entry', async (e) => {
      try {
        if (e.fileName.endsWith('/')) entries.set(e.fileName, null);
        else {
          const chunks = [];
          for await (const c of await openStream(e)) chunks.push(c);
          entries.set(e.fileName, Buffer.concat(chunks));
        }
        zip.readEntry();
      } catch (err) {
        reject(err);
      }
    });
    zip.on('end', resolve);
    zip.on('error', reject);
    zip.readEntry();
  });
  return entries;
}

async function fetchChecked(ref) {
  const r = await get(ref.url);
  assert.equal(r.status, 200, ref.url);
  assert.equal(r.body.length, ref.size, `size of ${ref.url}`);
  assert.equal(sha1(r.body), ref.sha1, `sha1 of ${ref.url}`);
  return r.body;
}

describe('the world', () => {
  let world;
  let tmp;
  const ctl = (p) => `${world.base}/_world${p}`;
  const service = (name) => world.manifest.services[name];

  before(async () => {
    tmp = await mkdtemp(path.join(os.tmpdir(), 'world-test-'));
    // The script's own game (no JVM); game.test.mjs covers the game on the real JVM.
    world = await startWorld({ assets: 20, bigMb: 0.25, jdk: null });
  });
  after(async () => {
    await world?.close();
    if (tmp) await rm(tmp, { recursive: true, force: true });
  });

  test('the endpoints file names exactly the served services, each base without a final slash', async () => {
    const { nameServer, ...endpoints } = JSON.parse(await readFile(world.endpointsFile, 'utf8'));
    assert.match(nameServer, /^127\.0\.0\.1:\d+$/);
    assert.deepEqual(Object.keys(endpoints).sort(), [
      'adoptium',
      'forgeMaven',
      'mavenCentral',
      'mojangLibraries',
      'mojangMeta',
      'mojangResources',
    ]);
    for (const [name, base] of Object.entries(endpoints)) {
      assert.ok(base.startsWith(`${world.base}/`) && !base.endsWith('/'), base);
      assert.equal(service(name).base, base);
      for (const f of service(name).files) assert.ok(f.url.startsWith(base + '/'), f.url);
    }
    assert.deepEqual(await json(ctl('/manifest')), world.manifest);
  });

  test('manifest → version document → client jar, asset index and objects agree on digests', async () => {
    const manifest = await json(`${world.endpoints.mojangMeta}/mc/game/version_manifest_v2.json`);
    assert.equal(manifest.latest.release, '1.19.2');
    assert.ok(manifest.versions.length >= 5);
    for (const v of manifest.versions)
      for (const k of ['id', 'type', 'url', 'time', 'releaseTime', 'sha1', 'complianceLevel'])
        assert.ok(k in v, k);
    const entry = manifest.versions.find((v) => v.id === '1.8.9');
    const doc = await get(entry.url);
    assert.equal(sha1(doc.body), entry.sha1);
    const version = JSON.parse(doc.body.toString());

    assert.equal(version.id, '1.8.9');
    assert.equal(version.assets, '1.8');
    assert.equal(version.mainClass, 'net.minecraft.client.main.Main');
    assert.deepEqual(version.javaVersion, { component: 'jre-legacy', majorVersion: 8 });
    await zipEntries(await fetchChecked(version.downloads.client));
    await fetchChecked(version.logging.client.file);

    assert.equal(version.assetIndex.id, '1.8');
    const index = JSON.parse((await fetchChecked(version.assetIndex)).toString());
    const objects = Object.entries(index.objects);
    assert.equal(objects.length, 20);
    assert.equal(
      version.assetIndex.totalSize,
      objects.reduce((n, [, o]) => n + o.size, 0),
    );
    // Two names share one object, as in the real index.
    assert.ok(new Set(objects.map(([, o]) => o.hash)).size < objects.length);
    for (const [, o] of objects)
      await fetchChecked({
        url: `${world.endpoints.mojangResources}/${o.hash.slice(0, 2)}/${o.hash}`,
        ...o,
        sha1: o.hash,
      });
  });

  test('every library of the version document is served with its digests, in the real forms', async () => {
    const version = await json(world.manifest.documents.versionJson.url);
    const names = version.libraries.map((l) => l.name);
    assert.ok(names.includes('net.sf.jopt-simple:jopt-simple:4.6'));
    const natives = version.libraries.filter((l) => l.natives);
    assert.ok(natives.length >= 3 && natives.every((l) => l.extract?.exclude?.includes('META-INF/')));
    assert.ok(version.libraries.some((l) => l.rules?.some((r) => r.os?.name === 'osx')));
    for (const lib of version.libraries) {
      const refs = [lib.downloads.artifact, ...Object.values(lib.downloads.classifiers ?? {})].filter(
        Boolean,
      );
      for (const ref of refs) {
        assert.equal(ref.url, `${world.endpoints.mojangLibraries}/${ref.path}`);
        const entries = await zipEntries(await fetchChecked(ref));
        assert.ok(entries.has('META-INF/MANIFEST.MF'), ref.path);
      }
    }
    const linux = version.libraries.find((l) => l.name.startsWith('org.lwjgl.lwjgl:lwjgl-platform:2.9.4'));
    const entries = await zipEntries(await fetchChecked(linux.downloads.classifiers['natives-linux']));
    assert.ok([...entries.keys()].some((n) => n.endsWith('.so')));
  });

  test('every .sha1 sidecar names the digest of the jar beside it', async () => {
    let seen = 0;
    for (const name of ['mojangLibraries', 'forgeMaven']) {
      for (const f of service(name).files.filter((x) => x.path.endsWith('.sha1'))) {
        const text = (await get(f.url)).body.toString();
        const jar = await get(f.url.slice(0, -'.sha1'.length));
        assert.equal(jar.status, 200);
        assert.equal(text.trim().split(/\s+/)[0], sha1(jar.body), f.url);
        seen++;
      }
    }
    assert.ok(seen >= 6);
    // Some loader libraries have no sidecar at all.
    const bare = service('forgeMaven').files.find(
      (f) => f.path.endsWith('.jar') && !service('forgeMaven').files.some((s) => s.path === `${f.path}.sha1`),
    );
    assert.equal((await get(`${bare.url}.sha1`)).status, 404);
  });

  test('the loader jar holds a legacy version.json whose libraries resolve to the right hosts', async () => {
    const jar = await fetchChecked(world.manifest.documents.forgeUniversal);
    assert.ok(
      world.manifest.documents.forgeUniversal.url.endsWith(
        '/net/minecraftforge/forge/1.8.9-11.15.1.2318-1.8.9/forge-1.8.9-11.15.1.2318-1.8.9-universal.jar',
      ),
    );
    const v = JSON.parse((await zipEntries(jar)).get('version.json').toString());
    assert.equal(v.inheritsFrom, '1.8.9');
    assert.equal(v.jar, '1.8.9');
    assert.equal(v.mainClass, 'net.minecraft.launchwrapper.Launch');
    assert.match(v.minecraftArguments, /--tweakClass net\.minecraftforge\.fml\.common\.launcher\.FMLTweaker/);
    for (const k of ['id', 'time', 'releaseTime', 'type']) assert.equal(typeof v[k], 'string', k);
    assert.ok(v.libraries.some((l) => l.name === 'net.sf.jopt-simple:jopt-simple:4.6'));

    let onCentral = 0;
    for (const lib of v.libraries.slice(1)) {
      const [group, artifact, ver] = lib.name.split(':');
      const rel = `${group.replaceAll('.', '/')}/${artifact}/${ver}/${artifact}-${ver}.jar`;
      const base = lib.url ? lib.url.replace(/\/$/, '') : world.endpoints.mojangLibraries;
      if (lib.url) assert.equal(lib.url, `${world.endpoints.forgeMaven}/`);
      const r = await get(`${base}/${rel}`);
      assert.equal(r.status, 200, lib.name);
      if (lib.checksums) assert.ok(lib.checksums.includes(sha1(r.body)), lib.name);
      const central = await get(`${world.endpoints.mavenCentral}/${rel}`);
      if (central.status === 200) {
        assert.equal(sha1(central.body), sha1(r.body));
        onCentral++;
      }
    }
    assert.ok(onCentral > 0);
  });

  describe('the runtime API and archive', () => {
    const listing = (q) => `${world.endpoints.adoptium}/v3/assets/latest/8/hotspot?${new URLSearchParams(q)}`;
    const linuxQuery = { architecture: 'x64', image_type: 'jre', os: 'linux', vendor: 'eclipse' };
    let javaHome;

    test('the listing is filtered by the query and its checksum and size match the archive', async () => {
      const list = await json(listing(linuxQuery));
      assert.equal(list.length, 1);
      const a = list[0];
      assert.equal(a.binary.os, 'linux');
      assert.equal(a.binary.jvm_impl, 'hotspot');
      assert.equal(a.version.openjdk_version, '1.8.0_442-b06');
      assert.equal(a.release_name, 'jdk8u442-b06');
      const archive = await get(a.binary.package.link);
      assert.equal(archive.body.length, a.binary.package.size);
      assert.equal(sha256(archive.body), a.binary.package.checksum);
      assert.equal((await json(listing({ ...linuxQuery, os: 'solaris' }))).length, 0);
      assert.equal((await json(listing({ image_type: 'jre' }))).length, 4);
    });

    test('the binary endpoint redirects to the listed archive', async () => {
      const [a] = await json(listing(linuxQuery));
      const r = await get(
        `${world.endpoints.adoptium}/v3/binary/latest/8/ga/linux/x64/jre/hotspot/normal/eclipse?project=jdk`,
      );
      assert.equal(r.status, 307);
      assert.equal(r.headers.location, a.binary.package.link);
      const missing = await get(
        `${world.endpoints.adoptium}/v3/binary/latest/8/ga/linux/s390x/jre/hotspot/normal/eclipse`,
      );
      assert.equal(missing.status, 404);
    });

    test('the archive holds an executable bin/java that answers -version like Java 8', async () => {
      const [a] = await json(listing(linuxQuery));
      const file = path.join(tmp, a.binary.package.name);
      await writeFile(file, (await get(a.binary.package.link)).body);
      const out = path.join(tmp, 'jre');
      await run('mkdir', ['-p', out]);
      await run('tar', ['-xzf', file, '-C', out]);
      javaHome = path.join(out, 'jdk8u442-b06-jre');
      const java = path.join(javaHome, 'bin/java');
      assert.equal((await stat(java)).mode & 0o777, 0o755);
      const r = await run(java, ['-version']);
      assert.equal(r.stdout, '');
      assert.equal(
        r.stderr,
        'openjdk version "1.8.0_442"\n' +
          'OpenJDK Runtime Environment (Temurin)(build 1.8.0_442-b06)\n' +
          'OpenJDK 64-Bit Server VM (Temurin)(build 25.442-b06, mixed mode)\n',
      );
    });

    test('bin/java plays the game as the behaviour file says', async () => {
      assert.ok(javaHome, 'needs the extracted archive');
      const java = path.join(javaHome, 'bin/java');
      const cwd = await mkdtemp(path.join(tmp, 'game-'));
      const crash = '---- Minecraft Crash Report ----\n// Oops.\n\nDescription: Updating screen events\n';
      const set = await post(ctl('/game'), {
        stdout: ['[12:00:00] [Client thread/INFO]: Setting user: Player', '\tat bsu.a(SourceFile:1)'],
        log: ['a log line', '  kept as written, blanks included '],
        delayMs: 50,
        files: [{ path: 'crash-reports/crash-2024-03-03_20.45.13-client.txt', text: crash }],
        exitCode: 255,
      });
      assert.equal(set.status, 200, set.body.toString());
      // "-version" after the main class is the game's argument, not the runtime's.
      const args = ['-Xmx1G', '-cp', 'a.jar:b.jar', 'net.minecraft.launchwrapper.Launch', '-version', 'x y'];
      const result = await run(java, args, { cwd }).then(
        () => ({ code: 0 }),
        (e) => e,
      );
      assert.equal(result.code, 255);
      assert.equal(
        result.stdout,
        '[12:00:00] [Client thread/INFO]: Setting user: Player\n\tat bsu.a(SourceFile:1)\n',
      );
      assert.equal(
        await readFile(path.join(cwd, 'logs/latest.log'), 'utf8'),
        'a log line\n  kept as written, blanks included \n',
      );
      assert.equal(
        await readFile(path.join(cwd, 'crash-reports/crash-2024-03-03_20.45.13-client.txt'), 'utf8'),
        crash,
      );
      const game = await json(ctl('/game'));
      assert.deepEqual(game.lastRun, { cwd, args });

      // Ordered steps, and back to the default game once the behaviour is cleared.
      await post(ctl('/game'), {
        steps: [{ log: 'first' }, { stdout: 'out' }, { log: 'second' }],
        exitCode: 1,
      });
      const stepped = await run(java, ['Main'], { cwd }).catch((e) => e);
      assert.equal(stepped.code, 1);
      assert.equal(
        await readFile(path.join(cwd, 'logs/latest.log'), 'utf8'),
        'a log line\n  kept as written, blanks included \nfirst\nsecond\n',
      );
      assert.equal((await get(ctl('/game'), { method: 'DELETE' })).status, 200);
      const plain = await run(java, ['Main'], { cwd });
      assert.match(plain.stdout, /Forge Mod Loader version 11\.15\.1\.2318 for Minecraft 1\.8\.9/);
    });

    test('a behaviour that cannot be followed safely is refused', async () => {
      const cases = [
        ['not an object', []],
        ['unknown key', { exitcode: 1 }],
        ['path leaving the folder', { files: [{ path: '../escape.txt', text: '' }] }],
        ['absolute path', { files: [{ path: '/tmp/x', text: '' }] }],
        ['path with a line break', { files: [{ path: 'a\nexit 0', text: '' }] }],
        ['exit code out of range', { exitCode: 256 }],
        ['negative delay', { delayMs: -1 }],
        ['steps mixed with fields', { steps: [], stdout: 'x' }],
        ['step of no known kind', { steps: [{ print: 'x' }] }],
        ['a crash without a JVM to raise it', { crash: { exception: [{ type: 'java.lang.Error' }] } }],
      ];
      for (const [what, body] of cases) {
        const r = await post(ctl('/game'), body);
        assert.equal(r.status, 400, what);
      }
      assert.equal((await post(ctl('/game'), '{broken')).status, 400);
    });
  });

  describe('rules', () => {
    const jar = () => service('mojangLibraries').files.find((f) => f.path.endsWith('.jar'));
    const setRules = async (rules) => {
      const r = await post(ctl('/rules'), rules);
      assert.equal(r.status, 200, r.body.toString());
    };
    after(() => get(ctl('/rules'), { method: 'DELETE' }));

    test('status applies to the first `times` requests, matched on the path without the query', async () => {
      const f = jar();
      await setRules([{ path: f.serverPath, status: 503, times: 2 }]);
      const statuses = [];
      for (let i = 0; i < 3; i++) statuses.push((await get(`${f.url}?try=${i}`)).status);
      assert.deepEqual(statuses, [503, 503, 200]);
    });

    test('a prefix rule covers every path below it and only those', async () => {
      await setRules([{ path: `${new URL(world.endpoints.mojangResources).pathname}/*`, status: 500 }]);
      const obj = service('mojangResources').files[0];
      assert.equal((await get(obj.url)).status, 500);
      assert.equal((await get(jar().url)).status, 200);
    });

    test('redirect sends the Location with the given status', async () => {
      const f = jar();
      await setRules([{ path: f.serverPath, redirect: `${world.base}/elsewhere.jar`, status: 308 }]);
      const r = await get(f.url);
      assert.equal(r.status, 308);
      assert.equal(r.headers.location, `${world.base}/elsewhere.jar`);
    });

    test('truncate declares the full length, sends N bytes and cuts the connection', async () => {
      const f = jar();
      await setRules([{ path: f.serverPath, truncate: 100, times: 1 }]);
      const r = await get(f.url);
      assert.equal(Number(r.headers['content-length']), f.size);
      assert.equal(r.body.length, 100);
      assert.ok(r.error, 'the client must see the connection end early');
      // The next request is whole again, and a resume from the cut point completes the file.
      const rest = await get(f.url, { headers: { Range: 'bytes=100-' } });
      assert.equal(rest.status, 206);
      assert.equal(sha1(Buffer.concat([r.body, rest.body])), f.sha1);
    });

    test('corrupt keeps the length but changes the content', async () => {
      const f = jar();
      await setRules([{ path: f.serverPath, corrupt: true }]);
      const r = await get(f.url);
      assert.equal(r.body.length, f.size);
      assert.notEqual(sha1(r.body), f.sha1);
    });

    test('delayMs waits before answering and slowBytesPerSec trickles the body', async () => {
      const f = jar();
      await setRules([{ path: f.serverPath, delayMs: 300 }]);
      const delayed = await get(f.url);
      assert.ok(delayed.ms >= 290, `${delayed.ms} ms`);
      assert.equal(sha1(delayed.body), f.sha1);

      await setRules([{ path: f.serverPath, slowBytesPerSec: Math.ceil(f.size / 0.4) }]);
      const slow = await get(f.url);
      assert.ok(slow.ms >= 300, `${slow.ms} ms`);
      assert.equal(sha1(slow.body), f.sha1);
    });

    test('malformed rules are refused and DELETE clears them', async () => {
      const bad = [
        { status: 500 },
        { path: 'no-slash', status: 500 },
        { path: '/x', delay: 100 },
        { path: '/x', status: 99 },
        { path: '/x', redirect: '/y', status: 200 },
        { path: '/x', times: 0, status: 500 },
        { path: '/x', truncate: -1 },
      ];
      for (const rule of bad)
        assert.equal((await post(ctl('/rules'), [rule])).status, 400, JSON.stringify(rule));
      assert.equal((await post(ctl('/rules'), { path: '/x' })).status, 400);
      const f = jar();
      await setRules([{ path: f.serverPath, status: 404 }]);
      await get(ctl('/rules'), { method: 'DELETE' });
      assert.equal((await get(f.url)).status, 200);
    });
  });

  test('ranges are served and an unsatisfiable one is refused', async () => {
    const f = world.manifest.documents.clientJar;
    const whole = await get(f.url);
    const part = await get(f.url, { headers: { Range: 'bytes=10-19' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], `bytes 10-19/${f.size}`);
    assert.deepEqual(part.body, whole.body.subarray(10, 20));
    const tail = await get(f.url, { headers: { Range: 'bytes=-5' } });
    assert.deepEqual(tail.body, whole.body.subarray(-5));
    assert.equal((await get(f.url, { headers: { Range: `bytes=${f.size}-` } })).status, 416);
  });

  test('the request log records method, path with query, status and user agent', async () => {
    await get(ctl('/log'), { method: 'DELETE' });
    const f = world.manifest.documents.versionManifest;
    await get(`${f.url}?x=1`, { headers: { 'User-Agent': 'FerrowyndLauncher/1.0 (test)' } });
    await get(`${world.base}/nowhere`, { method: 'HEAD' });
    const log = await json(ctl('/log'));
    assert.equal(log.length, 2);
    assert.equal(log[0].method, 'GET');
    assert.equal(log[0].path, `${f.serverPath}?x=1`);
    assert.equal(log[0].status, 200);
    assert.equal(log[0].headers['user-agent'], 'FerrowyndLauncher/1.0 (test)');
    assert.ok(!Number.isNaN(Date.parse(log[0].time)));
    assert.equal(log[1].status, 404);
    await get(ctl('/log'), { method: 'DELETE' });
    assert.deepEqual(await json(ctl('/log')), []);
  });

  test('the client pack is signed with the key the written configuration names, until a control call says otherwise', async () => {
    const config = JSON.parse(await readFile(path.join(world.state, 'ferrowynd-config.json'), 'utf8'));
    const pack = await json(ctl('/pack'));
    assert.deepEqual(config.clientPack, { manifestUrl: pack.manifestUrl, publicKey: pack.publicKey });
    // The raw key behind the fixed DER prefix of an Ed25519 SubjectPublicKeyInfo.
    const key = createPublicKey({
      key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(pack.publicKey, 'base64')]),
      format: 'der',
      type: 'spki',
    });
    const signedBy = async () => {
      const body = (await get(pack.manifestUrl)).body;
      const sig = await get(`${pack.manifestUrl}.sig`);
      const ok = sig.status === 200 && verify(null, body, key, Buffer.from(sig.body.toString().trim(), 'base64'));
      return { body, status: sig.status, ok };
    };
    const first = await signedBy();
    assert.ok(first.ok);
    const manifest = JSON.parse(first.body);
    assert.equal(manifest.version, '1.0.0');
    const zip = await get(manifest.url);
    assert.equal(sha256(zip.body), manifest.sha256);
    assert.equal(zip.body.length, manifest.size);
    const files = {};
    for (const [name, data] of await zipEntries(zip.body)) if (data) files[name] = sha256(data);
    assert.deepEqual(files, pack.files);

    await post(ctl('/pack'), { reserialise: true });
    const again = await signedBy();
    assert.deepEqual(JSON.parse(again.body), manifest);
    assert.notDeepEqual(again.body, first.body);
    assert.ok(!again.ok);

    assert.equal((await post(ctl('/pack'), { version: '0.9.0', signed: false })).status, 200);
    const unsigned = await signedBy();
    assert.equal(JSON.parse(unsigned.body).version, '0.9.0');
    assert.equal(unsigned.status, 404);

    await get(ctl('/pack'), { method: 'DELETE' });
    assert.ok((await signedBy()).ok);
  });
});

describe('the command line', () => {
  test('prints one ready line, writes the endpoints file where asked and exits 0 on SIGTERM', async () => {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'world-cli-'));
    try {
      const endpoints = path.join(dir, 'sub', 'endpoints.json');
      const child = spawn(
        process.execPath,
        [
          path.join(here, 'world.mjs'),
          '--port',
          '0',
          '--state',
          path.join(dir, 'state'),
          '--endpoints',
          endpoints,
          '--assets',
          '5',
          '--big-mb',
          '0',
        ],
        { stdio: ['ignore', 'pipe', 'inherit'] },
      );
      const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
      let out = '';
      const line = await new Promise((resolve, reject) => {
        child.stdout.on('data', (c) => {
          out += c;
          if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
        });
        child.on('exit', () => reject(new Error(`exited before ready: ${out}`)));
      });
      const ready = JSON.parse(line);
      assert.deepEqual(Object.keys(ready), ['ready', 'port', 'base', 'endpoints', 'state', 'jvm', 'dns', 'peers', 'hub']);
      assert.match(ready.hub.pin, /^sha256\/[A-Za-z0-9+/]{43}=$/);
      const config = JSON.parse(await readFile(path.join(dir, 'state', 'ferrowynd-config.json'), 'utf8'));
      assert.deepEqual(config.hub, { url: ready.hub.https, pin: ready.hub.pin });
      assert.equal(ready.ready, true);
      assert.equal(ready.base, `http://127.0.0.1:${ready.port}`);
      assert.equal(ready.endpoints, endpoints);
      assert.equal(ready.state, path.join(dir, 'state'));
      const table = JSON.parse(await readFile(endpoints, 'utf8'));
      assert.equal((await get(`${table.mojangMeta}/mc/game/version_manifest_v2.json`)).status, 200);

      const stopped = Date.now();
      child.kill('SIGTERM');
      assert.deepEqual(await exited, { code: 0, signal: null });
      assert.ok(Date.now() - stopped < 2000);
      assert.equal(out, line + '\n');
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });

  test('a bad argument stops with a message and exit code 2', async () => {
    for (const args of [['--bogus'], ['--assets', '-1'], ['--port']]) {
      const r = await run(process.execPath, [path.join(here, 'world.mjs'), ...args]).catch((e) => e);
      assert.equal(r.code, 2, args.join(' '));
      assert.match(r.stderr, /^world: /);
    }
  });
});
