// The test world's game on a real JVM: the runtime's bin/java hands the launch command line to HotSpot,
// which runs the game classes from the served jars, records how it was started and plays the behaviour.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { findJdk } from './game.mjs';
import { startWorld } from './world.mjs';

const execFileP = promisify(execFile);
// Resolves with { code, stdout, stderr } whatever the exit code.
const run = (file, args, options) =>
  execFileP(file, args, options).then(
    (r) => ({ code: 0, ...r }),
    (e) => ({ code: e.code, stdout: e.stdout, stderr: e.stderr }),
  );

describe('the game on a real JVM', () => {
  let world;
  let tmp;
  let java;
  let jars;
  let jdk;
  const ctl = `/_world/game`;
  const setGame = async (behaviour) => {
    const r = await fetch(world.base + ctl, { method: 'POST', body: JSON.stringify(behaviour) });
    return { status: r.status, text: await r.text() };
  };
  const lastRun = async () => (await (await fetch(world.base + ctl)).json()).lastRun;

  before(async () => {
    jdk = await findJdk();
    assert.ok(jdk, 'needs openjdk-17-jdk-headless (scripts/packages.txt)');
    tmp = await mkdtemp(path.join(os.tmpdir(), 'world-game-'));
    world = await startWorld({ assets: 5, bigMb: 0 });
    const content = (service, ref) => path.join(world.state, 'content', service, ref.path);
    const rt = world.manifest.java.find((j) => j.os === 'linux' && j.arch === 'x64');
    const archive = path.join(tmp, rt.name);
    await writeFile(archive, await readFile(content('adoptium', rt)));
    await execFileP('tar', ['-xzf', archive, '-C', tmp]);
    java = path.join(tmp, rt.javaPath);
    const docs = world.manifest.documents;
    const lib = world.manifest.services.mojangLibraries.files.find((f) => f.path.endsWith('.jar'));
    jars = {
      forge: content('forgeMaven', docs.forgeUniversal),
      client: content('mojangMeta', docs.clientJar),
      lib: content('mojangLibraries', lib),
    };
  });
  after(async () => {
    await world?.close();
    if (tmp) await rm(tmp, { recursive: true, force: true });
  });

  // The launch command line of a Forge client, with the table's memory and collector flags.
  const forgeLine = (gameDir, natives) => [
    '-Xmx1024M',
    '-Xms1024M',
    '-XX:+UseG1GC',
    '-XX:+UnlockExperimentalVMOptions',
    '-XX:G1NewSizePercent=20',
    '-XX:G1ReservePercent=20',
    '-XX:MaxGCPauseMillis=50',
    '-XX:G1HeapRegionSize=32M',
    '-XX:+ParallelRefProcEnabled',
    '-XX:+DisableExplicitGC',
    '-Djava.net.preferIPv4Stack=true',
    '-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump',
    `-Djava.library.path=${natives}`,
    '-cp',
    [jars.forge, jars.lib, jars.client].join(':'),
    'net.minecraft.launchwrapper.Launch',
    '--username',
    'Steve',
    '--version',
    '1.8.9-forge1.8.9-11.15.1.2318-1.8.9',
    '--gameDir',
    gameDir,
    '--width',
    '854',
    '--tweakClass',
    'net.minecraftforge.fml.common.launcher.FMLTweaker',
  ];

  test('-version answers as Java 8; a game start runs on HotSpot with the whole command line', async () => {
    const version = await run(java, ['-version']);
    assert.equal(version.code, 0);
    assert.match(version.stderr, /^openjdk version "1\.8\.0_442"\n/);

    const gameDir = path.join(tmp, 'Spiele Ordner ü');
    const natives = path.join(gameDir, 'natives');
    await mkdir(natives, { recursive: true });
    assert.equal((await fetch(world.base + ctl, { method: 'DELETE' })).status, 200);
    const args = forgeLine(gameDir, natives);
    const r = await run(java, args, { cwd: gameDir });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /\[main\/INFO\] \[LaunchWrapper\]: Loading tweak class name net\.minecraftforge/);
    assert.match(r.stdout, /\[Client thread\/INFO\]: Setting user: Steve\n/);
    assert.match(r.stdout, /\[Client thread\/INFO\]: LWJGL Version: 2\.9\.4\n/);
    assert.match(await readFile(path.join(gameDir, 'logs/latest.log'), 'utf8'), /LWJGL Version: 2\.9\.4/);

    const seen = await lastRun();
    assert.equal(seen.main, 'net.minecraft.launchwrapper.Launch');
    assert.equal(seen.cwd, gameDir);
    assert.deepEqual(seen.args, args.slice(args.indexOf('net.minecraft.launchwrapper.Launch') + 1));
    assert.equal(seen.properties['java.library.path'], natives);
    assert.equal(seen.properties['java.class.path'], args[args.indexOf('-cp') + 1]);
    assert.equal(seen.properties['java.net.preferIPv4Stack'], 'true');
    assert.equal(seen.properties['java.home'], jdk);

    // The vanilla entry lives in the client jar alone.
    const vanilla = await run(java, ['-cp', `${jars.lib}:${jars.client}`, 'net.minecraft.client.main.Main'], {
      cwd: gameDir,
    });
    assert.equal(vanilla.code, 0, vanilla.stderr);
    assert.equal((await lastRun()).main, 'net.minecraft.client.main.Main');

    // HotSpot itself checks the flags: an experimental one before its unlock is refused.
    const wrongOrder = args.filter((a) => a !== '-XX:+UnlockExperimentalVMOptions');
    const refused = await run(java, wrongOrder, { cwd: gameDir });
    assert.notEqual(refused.code, 0);
    assert.match(refused.stderr, /G1NewSizePercent/);
  });

  test('a crash leaves a report the way the game writes it, with the JVM own nested trace', async () => {
    const gameDir = path.join(tmp, 'crash');
    await mkdir(gameDir, { recursive: true });
    const set = await setGame({
      stdout: 'before the crash',
      crash: {
        description: 'Ticking screen',
        in: 'mod',
        exception: [
          { type: 'java.lang.IllegalStateException', message: 'screen failed' },
          { type: 'java.lang.NullPointerException' },
        ],
      },
    });
    assert.equal(set.status, 200, set.text);
    const r = await run(java, forgeLine(gameDir, gameDir), { cwd: gameDir });
    assert.equal(r.code, 255);
    const marker = /^#@!@# Game crashed! Crash report saved to: #@!@# (.*)$/m.exec(r.stdout);
    assert.ok(marker, r.stdout);
    assert.match(marker[1], /^.*\/crash\/crash-reports\/crash-\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d-client\.txt$/);
    const report = await readFile(marker[1], 'utf8');
    assert.match(report, /^---- Minecraft Crash Report ----\n/);
    assert.match(
      report,
      /\nDescription: Ticking screen\n\njava\.lang\.IllegalStateException: screen failed\n\tat /,
    );
    assert.match(
      report,
      new RegExp(
        '\nCaused by: java\\.lang\\.NullPointerException\n' +
          '\tat org\\.ferrowynd\\.worldmod\\.TickHandler\\.onTick\\(TickHandler\\.java:\\d+\\)\n',
      ),
    );
    assert.match(report, /\n\t\.\.\. \d+ more\n/);
    assert.match(report, /\nA detailed walkthrough of the error/);
    assert.ok(r.stdout.indexOf('before the crash') < marker.index);
  });

  test('an uncaught failure is the JVM own report; lines, files and exit codes play in order', async () => {
    const gameDir = path.join(tmp, 'steps');
    await mkdir(gameDir, { recursive: true });
    let set = await setGame({
      steps: [
        { log: 'first' },
        { delayMs: 20 },
        { file: 'config/x.cfg', text: 'a=1\n' },
        { stderr: 'to stderr' },
        {
          throw: {
            exception: [
              { type: 'java.lang.RuntimeException', message: 'top' },
              { type: 'java.io.IOException', message: 'disk' },
            ],
          },
        },
      ],
    });
    assert.equal(set.status, 200, set.text);
    const thrown = await run(java, forgeLine(gameDir, gameDir), { cwd: gameDir });
    assert.equal(thrown.code, 1);
    assert.match(
      thrown.stderr,
      /^to stderr\nException in thread "Client thread" java\.lang\.RuntimeException: top\n\tat net\.minecraft\.client\.Minecraft\./,
    );
    assert.match(
      thrown.stderr,
      /\nCaused by: java\.io\.IOException: disk\n\tat net\.minecraft\.client\.Minecraft\.runTick/,
    );
    assert.match(await readFile(path.join(gameDir, 'logs/latest.log'), 'utf8'), /\nfirst\n/);
    assert.equal(await readFile(path.join(gameDir, 'config/x.cfg'), 'utf8'), 'a=1\n');

    set = await setGame({ stdout: ['one', 'two'], exitCode: 7 });
    assert.equal(set.status, 200, set.text);
    const plain = await run(java, forgeLine(gameDir, gameDir), { cwd: gameDir });
    assert.equal(plain.code, 7);
    assert.match(plain.stdout, /LWJGL Version: 2\.9\.4\none\ntwo\n$/);
  });

  test('failures the game cannot play are refused', async () => {
    const npe = [{ type: 'java.lang.NullPointerException' }];
    const cases = [
      ['crash with an exit code of its own', { crash: { exception: npe }, exitCode: 3 }],
      ['a step after the crash', { steps: [{ crash: { exception: npe } }, { stdout: 'x' }] }],
      ['crash and throw together', { crash: { exception: npe }, throw: { exception: npe } }],
      ['no exception', { crash: { exception: [] } }],
      ['a type that is not a class name', { throw: { exception: [{ type: 'java.lang.Error;rm' }] } }],
      [
        'a message with a line break',
        { throw: { exception: [{ type: 'java.lang.Error', message: 'a\nexit 0' }] } },
      ],
      ['an unknown place', { crash: { exception: npe, in: 'server' } }],
    ];
    for (const [what, body] of cases) assert.equal((await setGame(body)).status, 400, what);
  });
});
