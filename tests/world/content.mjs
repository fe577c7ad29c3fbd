// Generates everything the world serves: the game's version documents, library jars, asset objects, the
// mod loader's jar and libraries, and the Java runtime archives. Library names, document shapes and the
// odd corners of the real data (natives maps naming classifiers that do not exist, rules, checksum lists
// with stale entries, sidecars in several formats) follow the real services; the bytes are small and
// generated, so every digest is computed here and documents always agree with the files they name.
import { createHash } from 'node:crypto';
import { makeTarGz, makeZip, pseudoRandomBytes, seededInt } from './archive.mjs';
import { JAVA_BUILD, JAVA_VERSION, javaScript } from './game.mjs';

// Service name (as the launcher's endpoints file knows it) → path prefix on the world's server.
export const SERVICES = {
  mojangMeta: '/mojang-meta',
  mojangLibraries: '/mojang-libraries',
  mojangResources: '/mojang-resources',
  forgeMaven: '/forge-maven',
  mavenCentral: '/maven-central',
  adoptium: '/adoptium',
};

export const GAME_VERSION = '1.8.9';
export const FORGE_VERSION = '1.8.9-11.15.1.2318-1.8.9';
export const JAVA_RELEASE = `jdk8u442-${JAVA_BUILD}`;

const MiB = 1024 * 1024;
const TYPES = {
  '.json': 'application/json',
  '.jar': 'application/java-archive',
  '.zip': 'application/zip',
  '.gz': 'application/gzip',
  '.sha1': 'text/plain',
  '.txt': 'text/plain',
  '.xml': 'application/xml',
};

export function sha1(data) {
  return createHash('sha1').update(data).digest('hex');
}
export function sha256(data) {
  return createHash('sha256').update(data).digest('hex');
}

function contentType(rel) {
  const dot = rel.lastIndexOf('.');
  return (dot > rel.lastIndexOf('/') && TYPES[rel.slice(dot)]) || 'application/octet-stream';
}

// "group:artifact:version" → the Maven path below a repository root, with an optional classifier.
export function mavenPath(coord, classifier) {
  const [group, artifact, version] = coord.split(':');
  const suffix = classifier ? `-${classifier}` : '';
  return `/${group.replaceAll('.', '/')}/${artifact}/${version}/${artifact}-${version}${suffix}.jar`;
}

// Bytes that look like a compiled class (magic, Java 8 class version) with generated filler.
function classBytes(seed, size = 300) {
  return Buffer.concat([Buffer.from([0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 52]), pseudoRandomBytes(seed, size)]);
}

function manifestMf(extra = {}) {
  const lines = ['Manifest-Version: 1.0', 'Created-By: 1.8.0_51 (Oracle Corporation)'];
  for (const [k, v] of Object.entries(extra)) lines.push(`${k}: ${v}`);
  return lines.join('\r\n') + '\r\n\r\n';
}

const capitalised = (s) => s.charAt(0).toUpperCase() + s.slice(1).replace(/[^A-Za-z0-9]/g, '');

// A plain library jar: a manifest and a class or two under the group's package.
function libraryJar(coord) {
  const [group, artifact] = coord.split(':');
  const pkg = group.replaceAll('.', '/');
  return makeZip([
    { name: 'META-INF/', dir: true },
    { name: 'META-INF/MANIFEST.MF', data: manifestMf() },
    { name: `${pkg}/${capitalised(artifact)}.class`, data: classBytes(coord, 200 + seededInt(coord, 1500)) },
    { name: `${pkg}/package-info.class`, data: classBytes(`${coord}/package-info`, 40) },
  ]);
}

// A natives jar: shared libraries for the classifier's platform; the manifest folder is what the version
// document's extract.exclude removes.
function nativesJar(coord, classifier) {
  const stem = coord.split(':')[1].replace(/-platform$/, '');
  const seed = `${coord}:${classifier}`;
  let names;
  if (classifier.includes('windows')) names = [`${stem}.dll`, `${stem}64.dll`];
  else if (classifier.includes('osx')) names = [`lib${stem}.dylib`, `lib${stem}.jnilib`];
  else names = [`lib${stem}.so`, `lib${stem}64.so`];
  return makeZip([
    { name: 'META-INF/', dir: true },
    { name: 'META-INF/MANIFEST.MF', data: manifestMf() },
    ...names.map((n) => ({ name: n, data: pseudoRandomBytes(`${seed}/${n}`, 500 + seededInt(n, 3000)) })),
  ]);
}

// The three sidecar spellings seen on real repositories.
function sidecar(hash, fileName, style) {
  if (style === 0) return hash;
  if (style === 1) return `${hash}\n`;
  return `${hash}  ${fileName}\n`;
}

// ---- the game's libraries (names and forms of the real 1.8.9 list) ----

const NOT_OSX = [{ action: 'allow' }, { action: 'disallow', os: { name: 'osx' } }];
const ONLY_OSX = [{ action: 'allow', os: { name: 'osx' } }];
const NOT_LINUX = [{ action: 'allow' }, { action: 'disallow', os: { name: 'linux' } }];
const ONLY_WINDOWS = [{ action: 'allow', os: { name: 'windows' } }];
const NATIVES = { linux: 'natives-linux', osx: 'natives-osx', windows: 'natives-windows' };
const NATIVE_CLASSIFIERS = ['natives-linux', 'natives-osx', 'natives-windows'];

const GAME_LIBRARIES = [
  { name: 'com.mojang:netty:1.7.7' },
  { name: 'oshi-project:oshi-core:1.1' },
  { name: 'net.java.dev.jna:jna:3.4.0' },
  { name: 'net.java.dev.jna:platform:3.4.0' },
  { name: 'com.ibm.icu:icu4j-core-mojang:51.2' },
  { name: 'net.sf.jopt-simple:jopt-simple:4.6' },
  { name: 'com.paulscode:codecjorbis:20101023' },
  { name: 'com.paulscode:codecwav:20101023' },
  { name: 'com.paulscode:libraryjavasound:20101123' },
  { name: 'com.paulscode:librarylwjglopenal:20100824' },
  { name: 'com.paulscode:soundsystem:20120107' },
  { name: 'io.netty:netty-all:4.0.23.Final' },
  { name: 'com.google.guava:guava:17.0' },
  { name: 'org.apache.commons:commons-lang3:3.3.2' },
  { name: 'commons-io:commons-io:2.4' },
  { name: 'commons-codec:commons-codec:1.9' },
  { name: 'net.java.jinput:jinput:2.0.5' },
  { name: 'net.java.jutils:jutils:1.0.0' },
  { name: 'com.google.code.gson:gson:2.2.4' },
  { name: 'com.mojang:authlib:1.5.21' },
  { name: 'com.mojang:realms:1.7.59' },
  { name: 'org.apache.commons:commons-compress:1.8.1' },
  { name: 'org.apache.httpcomponents:httpclient:4.3.3' },
  { name: 'commons-logging:commons-logging:1.1.3' },
  { name: 'org.apache.httpcomponents:httpcore:4.3.2' },
  { name: 'org.apache.logging.log4j:log4j-api:2.0-beta9' },
  { name: 'org.apache.logging.log4j:log4j-core:2.0-beta9' },
  { name: 'org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209', rules: NOT_OSX },
  { name: 'org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209', rules: NOT_OSX },
  // The real entry has both a (nearly empty) main artifact and native classifiers.
  {
    name: 'org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209',
    artifact: true,
    natives: NATIVES,
    classifiers: NATIVE_CLASSIFIERS,
    rules: NOT_OSX,
  },
  { name: 'org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822', rules: ONLY_OSX },
  { name: 'org.lwjgl.lwjgl:lwjgl_util:2.9.2-nightly-20140822', rules: ONLY_OSX },
  {
    name: 'org.lwjgl.lwjgl:lwjgl-platform:2.9.2-nightly-20140822',
    natives: NATIVES,
    classifiers: NATIVE_CLASSIFIERS,
    rules: ONLY_OSX,
  },
  { name: 'net.java.jinput:jinput-platform:2.0.5', natives: NATIVES, classifiers: NATIVE_CLASSIFIERS },
  { name: 'tv.twitch:twitch:6.5' },
  // Its natives map names a linux classifier that the downloads do not have; rules keep it off linux.
  {
    name: 'tv.twitch:twitch-platform:6.5',
    natives: { linux: 'natives-linux', osx: 'natives-osx', windows: 'natives-windows-${arch}' },
    classifiers: ['natives-osx', 'natives-windows-32', 'natives-windows-64'],
    rules: NOT_LINUX,
  },
  {
    name: 'tv.twitch:twitch-external-platform:4.5',
    natives: { windows: 'natives-windows-${arch}' },
    classifiers: ['natives-windows-32', 'natives-windows-64'],
    rules: ONLY_WINDOWS,
  },
];

// ---- the mod loader's libraries (names of the real legacy list) ----

// onForge: on the loader's maven (the document's url points there); onCentral: also on Maven Central;
// otherwise on the game's library host (the document leaves url out). staleChecksum: the document lists
// an outdated checksum before the current one, as the real list does for several entries.
const FORGE_LIBRARIES = [
  { name: 'net.minecraft:launchwrapper:1.12', serverreq: true },
  { name: 'org.ow2.asm:asm-all:5.0.3', serverreq: true },
  { name: 'jline:jline:2.13', onForge: true, serverreq: true, clientreq: false, sidecar: true },
  { name: 'com.typesafe.akka:akka-actor_2.11:2.3.3', onForge: true, onCentral: true, staleChecksum: true },
  { name: 'com.typesafe:config:1.2.1', onForge: true, onCentral: true, staleChecksum: true, sidecar: true },
  { name: 'org.scala-lang:scala-actors-migration_2.11:1.1.0', onForge: true, onCentral: true },
  { name: 'org.scala-lang:scala-compiler:2.11.1', onForge: true, onCentral: true, sidecar: true },
  { name: 'org.scala-lang.plugins:scala-continuations-library_2.11:1.0.2', onForge: true, onCentral: true },
  { name: 'org.scala-lang.plugins:scala-continuations-plugin_2.11.1:1.0.2', onForge: true, onCentral: true },
  {
    name: 'org.scala-lang:scala-library:2.11.1',
    onForge: true,
    onCentral: true,
    staleChecksum: true,
    sidecar: true,
  },
  { name: 'org.scala-lang:scala-parser-combinators_2.11:1.0.1', onForge: true, onCentral: true },
  { name: 'org.scala-lang:scala-reflect:2.11.1', onForge: true, onCentral: true, sidecar: true },
  { name: 'org.scala-lang:scala-swing_2.11:1.0.1', onForge: true, onCentral: true },
  { name: 'org.scala-lang:scala-xml_2.11:1.0.2', onForge: true, onCentral: true, staleChecksum: true },
  { name: 'lzma:lzma:0.0.1', serverreq: true },
  { name: 'net.sf.jopt-simple:jopt-simple:4.6', serverreq: true },
  { name: 'java3d:vecmath:1.5.2', onCentral: true, clientreq: true, serverreq: true },
  { name: 'net.sf.trove4j:trove4j:3.0.3', onCentral: true, clientreq: true, serverreq: true },
];

// ---- the manifest's versions (1.8.9 gets the full document; the others a small one) ----

const VERSIONS = [
  { id: '1.19.3-rc2', type: 'snapshot', releaseTime: '2022-12-05T13:21:34+00:00', complianceLevel: 1 },
  { id: '1.19.2', type: 'release', releaseTime: '2022-08-05T11:57:05+00:00', complianceLevel: 1 },
  { id: '1.12.2', type: 'release', releaseTime: '2017-09-18T08:39:46+00:00', complianceLevel: 0 },
  { id: '15w51b', type: 'snapshot', releaseTime: '2015-12-17T14:29:39+00:00', complianceLevel: 0 },
  { id: '1.8.9', type: 'release', releaseTime: '2015-12-03T09:24:39+00:00', complianceLevel: 0 },
  { id: '1.8.8', type: 'release', releaseTime: '2015-07-27T10:31:28+00:00', complianceLevel: 0 },
  { id: 'b1.7.3', type: 'old_beta', releaseTime: '2011-07-07T22:00:00+00:00', complianceLevel: 0 },
];
const MANIFEST_TIME = '2021-12-15T15:44:12+00:00';
const GAME_ARGUMENTS = [
  '--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}',
  '--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid}',
  '--accessToken ${auth_access_token} --userProperties ${user_properties} --userType ${user_type}',
].join(' ');

// ---- asset objects ----

const FIXED_ASSETS = [
  ['icons/icon_16x16.png', 'png'],
  ['icons/icon_32x32.png', 'png'],
  ['minecraft/lang/en_US.lang', 'lang'],
  ['minecraft/lang/de_DE.lang', 'lang'],
  ['realms/lang/en_US.lang', 'lang'],
  ['minecraft/sounds.json', 'json'],
  ['pack.mcmeta', 'json'],
  ['minecraft/sounds/dig/stone1.ogg', 'ogg'],
  // The real index lists some sounds twice under different names with the same object.
  ['minecraft/sounds/step/stone1.ogg', 'same:minecraft/sounds/dig/stone1.ogg'],
];
const SOUND_GROUPS = [
  'ambient/cave/cave',
  'dig/grass',
  'dig/wood',
  'mob/zombie/say',
  'random/click',
  'step/sand',
];

function assetBytes(name, kind) {
  const filler = (n) => pseudoRandomBytes(name, n);
  const size = 64 + seededInt(name, 4000);
  if (kind === 'png') return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), filler(size)]);
  if (kind === 'lang')
    return Buffer.from(`language.name=${name}\nmenu.singleplayer=Singleplayer\nmenu.quit=Quit Game\n`);
  if (kind === 'json') return Buffer.from(JSON.stringify({ name, pack: { pack_format: 1 } }));
  return Buffer.concat([Buffer.from('OggS'), filler(size)]);
}

function assetList(count) {
  const list = FIXED_ASSETS.slice(0, count);
  for (let i = 0; list.length < count; i++) {
    const group = SOUND_GROUPS[i % SOUND_GROUPS.length];
    list.push([`minecraft/sounds/${group}${Math.floor(i / SOUND_GROUPS.length) + 1}.ogg`, 'ogg']);
  }
  return list;
}

// ---- the store of generated files ----

// A document's reference to a file in the game's usual {path?, sha1, size, url} form.
function ref(entry, withPath = false) {
  const r = { sha1: entry.sha1, size: entry.size, url: entry.url };
  return withPath ? { path: entry.path.slice(1), ...r } : r;
}

class Store {
  constructor(base) {
    this.base = base;
    this.files = new Map(); // server path → entry
  }
  url(service, rel) {
    return this.base + SERVICES[service] + rel;
  }
  add(service, rel, body, type = contentType(rel)) {
    const data = Buffer.isBuffer(body) ? body : Buffer.from(body);
    const serverPath = SERVICES[service] + rel;
    const entry = {
      service,
      path: rel,
      serverPath,
      url: this.base + serverPath,
      type,
      body: data,
      size: data.length,
      sha1: sha1(data),
      sha256: sha256(data),
    };
    this.files.set(serverPath, entry);
    return entry;
  }
}

async function buildAssets(store, count) {
  const objects = {};
  const bytesByName = new Map();
  let totalSize = 0;
  for (const [name, kind] of assetList(count)) {
    const data = kind.startsWith('same:') ? bytesByName.get(kind.slice(5)) : assetBytes(name, kind);
    bytesByName.set(name, data);
    const hash = sha1(data);
    store.add('mojangResources', `/${hash.slice(0, 2)}/${hash}`, data, 'application/octet-stream');
    objects[name] = { hash, size: data.length };
    totalSize += data.length;
  }
  const text = JSON.stringify({ objects });
  const index = store.add('mojangMeta', `/v1/packages/${sha1(text)}/1.8.json`, text);
  return { index, totalSize };
}

async function buildGameLibraries(store, sidecarEvery = 4) {
  const libraries = [];
  let n = 0;
  for (const lib of GAME_LIBRARIES) {
    const downloads = {};
    const add = async (classifier) => {
      const rel = mavenPath(lib.name, classifier);
      const data = classifier ? await nativesJar(lib.name, classifier) : await libraryJar(lib.name);
      const entry = store.add('mojangLibraries', rel, data);
      if (n++ % sidecarEvery === 0) {
        const fileName = rel.slice(rel.lastIndexOf('/') + 1);
        store.add('mojangLibraries', `${rel}.sha1`, sidecar(entry.sha1, fileName, n % 3));
      }
      return ref(entry, true);
    };
    if (!lib.classifiers || lib.artifact) downloads.artifact = await add();
    if (lib.classifiers) {
      downloads.classifiers = {};
      for (const c of lib.classifiers) downloads.classifiers[c] = await add(c);
    }
    const doc = { downloads };
    if (lib.natives) doc.extract = { exclude: ['META-INF/'] };
    doc.name = lib.name;
    if (lib.natives) doc.natives = lib.natives;
    if (lib.rules) doc.rules = lib.rules;
    libraries.push(doc);
  }
  return libraries;
}

// The wrapper's classes go in the loader's jar, every other game class in the client jar.
const LAUNCH_PACKAGE = 'net/minecraft/launchwrapper/';

async function buildClient(store, bigBytes, gameClasses) {
  const classes = gameClasses
    ? gameClasses.filter((c) => !c.name.startsWith(LAUNCH_PACKAGE))
    : [
        { name: 'net/minecraft/client/main/Main.class', data: classBytes('client/Main', 900) },
        { name: 'net/minecraft/client/Minecraft.class', data: classBytes('client/Minecraft', 4000) },
      ];
  const entries = [
    { name: 'META-INF/', dir: true },
    { name: 'META-INF/MANIFEST.MF', data: manifestMf({ 'Main-Class': 'net.minecraft.client.main.Main' }) },
    ...classes,
    { name: 'assets/minecraft/texts/splashes.txt', data: 'Made by Notch!\nAlso try Terraria!\n' },
  ];
  // Stored uncompressed so the jar's size follows --big-mb.
  if (bigBytes > 0)
    entries.push({
      name: 'assets/minecraft/textures/atlas.bin',
      data: pseudoRandomBytes('client', bigBytes),
      store: true,
    });
  const client = await makeZip(entries);
  const server = await makeZip([
    { name: 'META-INF/', dir: true },
    {
      name: 'META-INF/MANIFEST.MF',
      data: manifestMf({ 'Main-Class': 'net.minecraft.server.MinecraftServer' }),
    },
    { name: 'net/minecraft/server/MinecraftServer.class', data: classBytes('server/MinecraftServer', 2000) },
  ]);
  const logging = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<Configuration status="WARN" packages="com.mojang.util">',
    '    <Appenders>',
    '        <Console name="SysOut" target="SYSTEM_OUT">',
    '            <PatternLayout pattern="[%d{HH:mm:ss}] [%t/%level]: %msg%n" />',
    '        </Console>',
    '        <RollingRandomAccessFile name="File" fileName="logs/latest.log"',
    '                                 filePattern="logs/%d{yyyy-MM-dd}-%i.log.gz">',
    '            <PatternLayout pattern="[%d{HH:mm:ss}] [%t/%level]: %msg%n" />',
    '            <Policies><TimeBasedTriggeringPolicy /><OnStartupTriggeringPolicy /></Policies>',
    '        </RollingRandomAccessFile>',
    '    </Appenders>',
    '    <Loggers><Root level="info"><AppenderRef ref="SysOut"/><AppenderRef ref="File"/></Root></Loggers>',
    '</Configuration>',
    '',
  ].join('\n');
  return {
    client: store.add('mojangMeta', `/v1/objects/${sha1(client)}/client.jar`, client),
    server: store.add('mojangMeta', `/v1/objects/${sha1(server)}/server.jar`, server),
    logging: store.add('mojangMeta', `/v1/objects/${sha1(logging)}/client-1.7.xml`, logging),
  };
}

function gameVersionDoc({ assets, libraries, jars }) {
  const v = VERSIONS.find((x) => x.id === GAME_VERSION);
  return {
    assetIndex: { id: '1.8', ...ref(assets.index), totalSize: assets.totalSize },
    assets: '1.8',
    complianceLevel: v.complianceLevel,
    downloads: { client: ref(jars.client), server: ref(jars.server) },
    id: GAME_VERSION,
    javaVersion: { component: 'jre-legacy', majorVersion: 8 },
    libraries,
    logging: {
      client: {
        argument: '-Dlog4j.configurationFile=${path}',
        file: { id: 'client-1.7.xml', ...ref(jars.logging) },
        type: 'log4j2-xml',
      },
    },
    mainClass: 'net.minecraft.client.main.Main',
    minecraftArguments: GAME_ARGUMENTS,
    minimumLauncherVersion: 14,
    releaseTime: v.releaseTime,
    time: v.releaseTime,
    type: v.type,
  };
}

function buildVersionManifest(store, gameDoc) {
  const versions = VERSIONS.map((v) => {
    const doc =
      v.id === GAME_VERSION
        ? gameDoc
        : {
            id: v.id,
            type: v.type,
            time: v.releaseTime,
            releaseTime: v.releaseTime,
            mainClass: 'net.minecraft.client.main.Main',
            minimumLauncherVersion: v.complianceLevel ? 21 : 4,
            libraries: [],
          };
    const text = JSON.stringify(doc);
    const entry = store.add('mojangMeta', `/v1/packages/${sha1(text)}/${v.id}.json`, text);
    return {
      id: v.id,
      type: v.type,
      url: entry.url,
      time: v.id === GAME_VERSION ? MANIFEST_TIME : v.releaseTime,
      releaseTime: v.releaseTime,
      sha1: entry.sha1,
      complianceLevel: v.complianceLevel,
    };
  });
  const manifest = { latest: { release: '1.19.2', snapshot: '1.19.3-rc2' }, versions };
  const entry = store.add('mojangMeta', '/mc/game/version_manifest_v2.json', JSON.stringify(manifest));
  return {
    entry,
    versionJson: store.files.get(new URL(versions.find((v) => v.id === GAME_VERSION).url).pathname),
  };
}

async function buildForge(store, bigBytes, gameClasses) {
  const forgeBase = `${store.base}${SERVICES.forgeMaven}/`;
  const libraries = [];
  for (const lib of FORGE_LIBRARIES) {
    const rel = mavenPath(lib.name);
    const jar = await libraryJar(lib.name);
    const hash = sha1(jar);
    // Jars are generated from their name, so jopt-simple, in both lists, is the same file in both.
    if (!lib.onForge) store.add('mojangLibraries', rel, jar);
    if (lib.onForge) store.add('forgeMaven', rel, jar);
    if (lib.onCentral) store.add('mavenCentral', rel, jar);
    if (lib.onForge && lib.sidecar) {
      const fileName = rel.slice(rel.lastIndexOf('/') + 1);
      store.add('forgeMaven', `${rel}.sha1`, sidecar(hash, fileName, libraries.length % 3));
    }
    const doc = { name: lib.name };
    if (lib.onForge) {
      doc.url = forgeBase;
      doc.checksums = lib.staleChecksum ? [sha1(`${lib.name} (previous build)`), hash] : [hash];
    }
    if (lib.serverreq !== undefined || lib.onForge) doc.serverreq = lib.serverreq ?? true;
    if (lib.clientreq !== undefined || lib.onForge) doc.clientreq = lib.clientreq ?? true;
    libraries.push(doc);
  }
  const versionJson = {
    id: `${GAME_VERSION}-forge${FORGE_VERSION}`,
    time: '2016-03-02T07:15:01+0000',
    releaseTime: '1960-01-01T00:00:00-0700',
    type: 'release',
    minecraftArguments: `${GAME_ARGUMENTS} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker`,
    mainClass: 'net.minecraft.launchwrapper.Launch',
    minimumLauncherVersion: 14,
    assets: '1.8',
    inheritsFrom: GAME_VERSION,
    jar: GAME_VERSION,
    libraries: [{ name: `net.minecraftforge:forge:${FORGE_VERSION}`, url: forgeBase }, ...libraries],
  };
  const entries = [
    { name: 'META-INF/', dir: true },
    {
      name: 'META-INF/MANIFEST.MF',
      data: manifestMf({
        'Main-Class': 'net.minecraftforge.fml.relauncher.ServerLaunchWrapper',
        TweakClass: 'net.minecraftforge.fml.common.launcher.FMLTweaker',
      }),
    },
    { name: 'version.json', data: JSON.stringify(versionJson, null, '\t') },
    {
      name: 'fmlversion.properties',
      data: 'fmlbuild.major.number=8\nfmlbuild.minor.number=0\nfmlbuild.mcversion=1.8.9\n',
    },
    { name: 'net/minecraftforge/common/ForgeVersion.class', data: classBytes('forge/ForgeVersion', 1200) },
    {
      name: 'net/minecraftforge/fml/common/launcher/FMLTweaker.class',
      data: classBytes('forge/FMLTweaker', 800),
    },
    ...(gameClasses ?? []).filter((c) => c.name.startsWith(LAUNCH_PACKAGE)),
  ];
  if (bigBytes > 0)
    entries.push({ name: 'forge_resources.bin', data: pseudoRandomBytes('forge', bigBytes), store: true });
  const jar = await makeZip(entries);
  const rel = mavenPath(`net.minecraftforge:forge:${FORGE_VERSION}`, 'universal');
  const universal = store.add('forgeMaven', rel, jar);
  store.add('forgeMaven', `${rel}.sha1`, sha1(jar));
  return { universal, versionJson };
}

// ---- the Java runtime ----

const JAVA_PLATFORMS = [
  { os: 'linux', arch: 'x64', osArch: 'amd64', ext: 'tar.gz' },
  { os: 'linux', arch: 'aarch64', osArch: 'aarch64', ext: 'tar.gz' },
  { os: 'windows', arch: 'x64', osArch: 'amd64', ext: 'zip' },
  { os: 'mac', arch: 'x64', osArch: 'x86_64', ext: 'tar.gz' },
];

async function buildJava(store, stateDir, jvm) {
  const top = `${JAVA_RELEASE}-jre/`;
  const rtJar = await makeZip([
    { name: 'META-INF/', dir: true },
    { name: 'META-INF/MANIFEST.MF', data: manifestMf() },
    { name: 'java/lang/Object.class', data: classBytes('rt/Object', 1500) },
  ]);
  const runtimes = [];
  for (const p of JAVA_PLATFORMS) {
    // The real mac archive nests the runtime in a bundle; the windows one has .exe launchers.
    const home = p.os === 'mac' ? `${top}Contents/Home/` : top;
    const osName = { linux: 'Linux', windows: 'Windows', mac: 'Darwin' }[p.os];
    const release = [
      `JAVA_VERSION="${JAVA_VERSION}"`,
      `OS_NAME="${osName}"`,
      `OS_ARCH="${p.osArch}"`,
      'IMPLEMENTOR="Eclipse Adoptium"',
      '',
    ].join('\n');
    const entries = [{ name: top, dir: true }];
    if (p.os === 'mac') entries.push({ name: `${top}Contents/`, dir: true }, { name: home, dir: true });
    entries.push({ name: `${home}bin/`, dir: true });
    let javaPath;
    if (p.os === 'windows') {
      const exe = (n) => Buffer.concat([Buffer.from('MZ'), pseudoRandomBytes(`${p.os}/${n}`, 2000)]);
      entries.push({ name: `${home}bin/java.exe`, data: exe('java'), mode: 0o755 });
      entries.push({ name: `${home}bin/javaw.exe`, data: exe('javaw'), mode: 0o755 });
      javaPath = `${home}bin/java.exe`;
    } else {
      entries.push({ name: `${home}bin/java`, data: javaScript(stateDir, p.osArch, jvm), mode: 0o755 });
      javaPath = `${home}bin/java`;
    }
    entries.push({ name: `${home}lib/`, dir: true }, { name: `${home}lib/rt.jar`, data: rtJar });
    entries.push({ name: `${home}release`, data: release });
    const data = p.ext === 'zip' ? await makeZip(entries) : await makeTarGz(entries);
    const name = `OpenJDK8U-jre_${p.arch}_${p.os}_hotspot_8u442${JAVA_BUILD}.${p.ext}`;
    const archive = store.add('adoptium', `/files/${JAVA_RELEASE}/${name}`, data);
    const checksum = store.add(
      'adoptium',
      `/files/${JAVA_RELEASE}/${name}.sha256.txt`,
      `${archive.sha256}  ${name}\n`,
    );
    runtimes.push({ ...p, name, archive, checksum, topFolder: top, javaPath });
  }
  return runtimes;
}

// The /v3/assets/latest/8/hotspot element for one runtime.
export function adoptiumAsset(store, rt) {
  return {
    binary: {
      architecture: rt.arch,
      download_count: 1000 + seededInt(rt.name, 100000),
      heap_size: 'normal',
      image_type: 'jre',
      jvm_impl: 'hotspot',
      os: rt.os,
      package: {
        checksum: rt.archive.sha256,
        checksum_link: rt.checksum.url,
        download_count: 1000 + seededInt(rt.name, 100000),
        link: rt.archive.url,
        name: rt.name,
        size: rt.archive.size,
      },
      project: 'jdk',
      scm_ref: `${JAVA_RELEASE}_adopt`,
      updated_at: '2025-01-23T18:35:03Z',
    },
    release_link: store.url('adoptium', `/releases/tag/${JAVA_RELEASE}`),
    release_name: JAVA_RELEASE,
    vendor: 'eclipse',
    version: {
      build: 6,
      major: 8,
      minor: 0,
      openjdk_version: `${JAVA_VERSION}-${JAVA_BUILD}`,
      security: 442,
      semver: '8.0.442+6',
    },
  };
}

// options: { base, stateDir, assets, bigMb, game }; game, when a JVM runs the game, is { jvm (its `java`),
// classes ([{ name, data }] of the compiled game classes) }.
export async function generate({ base, stateDir, assets = 50, bigMb = 2, game = null }) {
  const store = new Store(base);
  const bigBytes = Math.round(bigMb * MiB);
  const assetInfo = await buildAssets(store, assets);
  const libraries = await buildGameLibraries(store);
  const jars = await buildClient(store, bigBytes, game?.classes);
  const gameDoc = gameVersionDoc({ assets: assetInfo, libraries, jars });
  const versions = buildVersionManifest(store, gameDoc);
  const forge = await buildForge(store, bigBytes, game?.classes);
  const runtimes = await buildJava(store, stateDir, game?.jvm ?? null);
  return {
    store,
    runtimes,
    documents: {
      versionManifest: versions.entry,
      versionJson: versions.versionJson,
      assetIndex: assetInfo.index,
      clientJar: jars.client,
      forgeUniversal: forge.universal,
    },
    forgeVersionJson: forge.versionJson,
  };
}

// The description tests read: per service its base and files, plus pointers to the main documents.
export function describe(content, endpoints) {
  const pick = ({ url, path, serverPath, sha1, sha256, size }) => ({
    url,
    path,
    serverPath,
    sha1,
    sha256,
    size,
  });
  const services = {};
  for (const [name, base] of Object.entries(endpoints)) services[name] = { base, files: [] };
  for (const e of content.store.files.values()) services[e.service].files.push(pick(e));
  const documents = {};
  for (const [k, e] of Object.entries(content.documents)) documents[k] = pick(e);
  return {
    base: content.store.base,
    endpoints,
    gameVersion: GAME_VERSION,
    forgeVersion: FORGE_VERSION,
    documents,
    java: content.runtimes.map((rt) => ({
      os: rt.os,
      arch: rt.arch,
      imageType: 'jre',
      name: rt.name,
      topFolder: rt.topFolder,
      javaPath: rt.javaPath,
      version: JAVA_VERSION,
      ...pick(rt.archive),
    })),
    services,
  };
}
