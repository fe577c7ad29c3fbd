#!/usr/bin/env node
// The launcher's test world: local fakes of the outside services on 127.0.0.1, so the C++ tests and
// benchmarks run offline against realistic data. See README.md beside this file.
import { mkdir, mkdtemp, readFile, rename, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, generate, SERVICES } from './content.mjs';
import { compileGame, findJdk, gamePaths, renderBehaviour } from './game.mjs';
import { createPackService } from './pack.mjs';
import { startHub } from './hub.mjs';
import { createWorldServer } from './server.mjs';
import { startStatusPeers } from './status.mjs';

async function writeAtomic(file, data) {
  const tmp = `${file}.${process.pid}.tmp`;
  await writeFile(tmp, data);
  await rename(tmp, file);
}

// A copy of every served file under <state>/content/<service>/..., for benchmarks that need a game
// folder already holding the right files.
async function writeContent(stateDir, store) {
  const root = path.join(stateDir, 'content');
  await rm(root, { recursive: true, force: true });
  const entries = [...store.files.values()];
  const dirs = new Set(entries.map((e) => path.dirname(path.join(root, e.service, e.path))));
  for (const d of dirs) await mkdir(d, { recursive: true });
  for (let i = 0; i < entries.length; i += 64) {
    await Promise.all(
      entries.slice(i, i + 64).map((e) => writeFile(path.join(root, e.service, e.path), e.body)),
    );
  }
}

function gameControl(stateDir, jvm) {
  const p = gamePaths(stateDir);
  let seq = 0;
  return {
    async get() {
      const read = (f) => readFile(f, 'utf8').catch(() => null);
      const behaviour = await read(p.behaviourJson);
      const run = await read(p.lastRun);
      let lastRun = null;
      // The game classes write JSON (with the entry class and system properties); the script, lines.
      if (run?.startsWith('{')) lastRun = JSON.parse(run);
      else if (run !== null) {
        lastRun = { cwd: null, args: [] };
        for (const line of run.split('\n')) {
          if (line.startsWith('cwd ')) lastRun.cwd = line.slice(4);
          else if (line.startsWith('arg ')) lastRun.args.push(line.slice(4));
        }
      }
      return { behaviour: behaviour === null ? null : JSON.parse(behaviour), lastRun };
    },
    async set(json) {
      let rendered;
      try {
        rendered = renderBehaviour(json, ++seq, { jvm: Boolean(jvm) });
      } catch (e) {
        throw Object.assign(e, { status: 400 });
      }
      await mkdir(p.files, { recursive: true });
      for (const f of rendered.files) await writeFile(path.join(p.files, f.id), f.text);
      await writeAtomic(p.behaviourJson, JSON.stringify(json, null, 2));
      // Renamed into place so that a game already running keeps reading the file it opened.
      await writeAtomic(p.behaviour, rendered.text);
    },
    async clear() {
      await rm(p.behaviour, { force: true });
      await rm(p.behaviourJson, { force: true });
    },
  };
}

// A launcher configuration (ferrowynd-config.json) whose featured server and popular list are the world's
// status servers; scripts/run --world places it beside the launcher it starts.
function launcherConfig(peers, pack, hub) {
  const entry = (id, name, port, categories, access, lang = 'en', host = '127.0.0.1') => ({
    id, name, address : `${host}:${port}`, categories, access, lang,
    description : `The test world's ${name.toLowerCase()} status server.`,
  });
  return {
    hub : { url : hub.https, pin : hub.pin },
    // Found through the name server's _minecraft._tcp.play.example record, as players reach real servers.
    serverHost : 'play.example',
    serverPort : 25565,
    clientPack : { manifestUrl : pack.manifestUrl, publicKey : pack.publicKey },
    popularServers : [
      entry('world-featured', 'Featured', peers.featured, [ 'BedWars', 'Survival' ], 'cracked'),
      entry('world-modern', 'Modern', peers.modern, [ 'Practice', 'Competitive' ], 'cracked'),
      entry('world-bigicon', 'Big icon', peers.bigicon, [ 'Minigames' ], 'unknown'),
      entry('world-nopong', 'No pong', peers.nopong, [ 'SkyBlock' ], 'cracked', 'es'),
      entry('world-trickle', 'Trickle', peers.trickle, [ 'Prison' ], 'cracked'),
      entry('world-silent', 'Silent', peers.silent, [ 'Factions' ], 'cracked'),
      entry('world-v6', 'IPv6', peers.v6, [ 'Creative' ], 'premium', 'en', '[::1]'),
    ],
  };
}

// options: { port = 0, state, endpoints, assets = 50, bigMb = 2, jdk }; jdk is the home of the JDK that
// compiles and runs the game (found when not given; null for the script's own game).
export async function startWorld(options = {}) {
  const ownsState = !options.state;
  const stateDir = path.resolve(options.state ?? (await mkdtemp(path.join(os.tmpdir(), 'ferrowynd-world-'))));
  await mkdir(stateDir, { recursive: true });
  // A behaviour or a recorded run left by an earlier world in the same folder must not leak into this one.
  const p = gamePaths(stateDir);
  for (const f of [p.behaviour, p.behaviourJson, p.lastRun, p.files])
    await rm(f, { recursive: true, force: true });
  const jdk = options.jdk === undefined ? await findJdk() : options.jdk;
  const game = jdk ? { jvm: path.join(jdk, 'bin/java'), classes: await compileGame(stateDir, jdk) } : null;

  const hooks = {
    content: null,
    pack: null,
    manifest: () => manifest,
    game: gameControl(stateDir, game?.jvm),
  };
  const server = createWorldServer(hooks);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });

  let manifest, status, hub;
  try {
    const port = server.address().port;
    const base = `http://127.0.0.1:${port}`;
    const content = await generate({
      base,
      stateDir,
      assets: options.assets ?? 50,
      bigMb: options.bigMb ?? 2,
      game,
    });
    status = await startStatusPeers();
    const pack = await createPackService(base);
    const endpoints = {};
    for (const [name, prefix] of Object.entries(SERVICES)) endpoints[name] = base + prefix;
    const endpointsFile = path.resolve(options.endpoints ?? path.join(stateDir, 'endpoints.json'));
    await mkdir(path.dirname(endpointsFile), { recursive: true });
    // Every name the launcher looks up goes to the world's name server (the featured server's SRV record).
    const table = { ...endpoints, nameServer : `127.0.0.1:${status.dns}` };
    await writeAtomic(endpointsFile, JSON.stringify(table, null, 2) + '\n');
    hub = await startHub();
    await writeAtomic(path.join(stateDir, 'ferrowynd-config.json'), JSON.stringify(launcherConfig(status.peers, pack, hub), null, 2) + '\n');
    await writeContent(stateDir, content.store);
    manifest = describe(content, endpoints);
    hooks.pack = pack;
    hooks.content = content;

    let closed = null;
    return {
      port,
      base,
      state: stateDir,
      endpointsFile,
      endpoints,
      manifest,
      content,
      jvm: game?.jvm ?? null,
      dns: status.dns,
      peers: status.peers,
      hub: { https: hub.https, http: hub.http, control: hub.control, pin: hub.pin, pin2: hub.pin2 },
      close() {
        closed ??= (async () => {
          server.stopTimers();
          await status.close();
          await hub.close();
          await new Promise((resolve) => {
            server.close(() => resolve());
            server.closeAllConnections();
          });
          if (ownsState) await rm(stateDir, { recursive: true, force: true });
        })();
        return closed;
      },
    };
  } catch (e) {
    await status?.close();
    await hub?.close();
    server.closeAllConnections();
    server.close();
    if (ownsState) await rm(stateDir, { recursive: true, force: true });
    throw e;
  }
}

const USAGE =
  'usage: world.mjs [--port N] [--state DIR] [--endpoints FILE] [--assets N] [--big-mb N] [--no-jvm]';

export function parseArgs(argv) {
  const options = {};
  const number = (flag, text, integer) => {
    const n = Number(text);
    if (
      text === undefined ||
      text === '' ||
      !Number.isFinite(n) ||
      n < 0 ||
      (integer && !Number.isInteger(n))
    )
      throw new Error(`${flag} needs a ${integer ? 'whole ' : ''}number of 0 or more`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = argv[i + 1];
    switch (flag) {
      case '--port':
        options.port = number(flag, value, true);
        if (options.port > 65535) throw new Error('--port must be 0-65535');
        break;
      case '--state':
      case '--endpoints':
        if (!value) throw new Error(`${flag} needs a path`);
        options[flag === '--state' ? 'state' : 'endpoints'] = value;
        break;
      case '--assets':
        options.assets = number(flag, value, true);
        break;
      case '--big-mb':
        options.bigMb = number(flag, value, false);
        break;
      case '--no-jvm':
        options.jdk = null;
        continue;
      default:
        throw new Error(`unknown argument "${flag}"`);
    }
    i++;
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`world: ${e.message}\n${USAGE}\n`);
    process.exit(2);
  }
  let world;
  try {
    world = await startWorld(options);
  } catch (e) {
    process.stderr.write(`world: cannot start: ${e.message}\n`);
    process.exit(1);
  }
  const stop = () => {
    world.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  const ready = {
    ready: true,
    port: world.port,
    base: world.base,
    endpoints: world.endpointsFile,
    state: world.state,
    jvm: world.jvm,
    dns: world.dns,
    peers: world.peers,
    hub: world.hub,
  };
  process.stdout.write(JSON.stringify(ready) + '\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
