// The test world's Java runtime: its `bin/java`, the game classes a real JVM runs, and the behaviour file.
//
// `bin/java` is plain POSIX sh. It answers "-version" itself (as the Java 8 runtime the launcher expects);
// anything else is handed to a real JVM with the same arguments when one was found at world start, which
// runs the game classes compiled from java/ beside this file. Without a JVM the script plays the game
// itself. Both follow a line-based file that the world renders from the JSON a test posts; each line is
// "<command> <text>":
//   out <text>          print a line to stdout
//   err <text>          print a line to stderr
//   log <text>          append a line to logs/latest.log under the working folder
//   sleep <seconds>     wait (fractions allowed)
//   file <id> <path>    copy the world-written text <files>/<id> to <path> under the working folder
//   cause <type> [msg]  one exception of a failure, outermost first (JVM only)
//   crash <where> <description>   fail with the causes so far and write a crash report (JVM only)
//   throw <where>       fail with the causes so far, uncaught (JVM only)
//   exit <code>         the exit code once every line has run
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { access, constants, mkdir, readdir, readFile, rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const SOURCES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'java');
// Environment variable through which the game classes find the world's state folder.
export const STATE_ENV = 'FERROWYND_WORLD_GAME';

export const JAVA_VERSION = '1.8.0_442';
export const JAVA_BUILD = 'b06';

// Single quotes cannot be escaped inside a single-quoted sh word, so they are closed, escaped and reopened.
function shQuote(text) {
  return `'${String(text).replaceAll("'", `'\\''`)}'`;
}

export function gamePaths(stateDir) {
  return {
    behaviourJson: path.join(stateDir, 'game-behaviour.json'),
    behaviour: path.join(stateDir, 'game-behaviour.txt'),
    files: path.join(stateDir, 'game-files'),
    lastRun: path.join(stateDir, 'game-last-run.txt'),
    classes: path.join(stateDir, 'game-classes'),
  };
}

const can = (file, mode) =>
  access(file, mode).then(
    () => true,
    () => false,
  );
const executable = (file) => can(file, constants.X_OK);

// The JDK 17 of the Debian package, when installed: its home, or null.
export async function findJdk() {
  const root = '/usr/lib/jvm';
  const names = await readdir(root).catch(() => []);
  for (const name of names.filter((n) => n.startsWith('java-17-openjdk-')).sort()) {
    const home = path.join(root, name);
    if ((await executable(path.join(home, 'bin/java'))) && (await executable(path.join(home, 'bin/javac'))))
      return home;
  }
  return null;
}

async function listFiles(dir, prefix = '') {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix + e.name;
    if (e.isDirectory()) out.push(...(await listFiles(path.join(dir, e.name), `${rel}/`)));
    else out.push(rel);
  }
  return out.sort();
}

// Compiles the game classes for Java 8 with the JDK at `jdkHome` and gives [{ name, data }] of the class
// files ("net/minecraft/client/main/Main.class", ...). javac takes seconds on a busy machine, so the result
// is kept in the state folder under a digest of the sources and the compiler, and reused.
export async function compileGame(stateDir, jdkHome) {
  const sources = await listFiles(SOURCES);
  const digest = createHash('sha256').update(jdkHome);
  for (const s of sources) digest.update(`\0${s}\0`).update(await readFile(path.join(SOURCES, s)));
  const out = path.join(gamePaths(stateDir).classes, digest.digest('hex').slice(0, 16));
  if (!(await can(out, constants.F_OK))) {
    const tmp = `${out}.${process.pid}.tmp`;
    await rm(tmp, { recursive: true, force: true });
    await mkdir(tmp, { recursive: true });
    const javac = path.join(jdkHome, 'bin/javac');
    const files = sources.map((s) => path.join(SOURCES, s));
    const args = ['--release', '8', '-encoding', 'UTF-8', '-d', tmp, ...files];
    try {
      await promisify(execFile)(javac, args);
    } catch (e) {
      await rm(tmp, { recursive: true, force: true });
      throw new Error(`javac failed on the world's game classes: ${e.stderr || e.message}`);
    }
    await rm(out, { recursive: true, force: true });
    await rename(tmp, out);
  }
  const classes = [];
  for (const name of await listFiles(out)) classes.push({ name, data: await readFile(path.join(out, name)) });
  return classes;
}

// osArch is what the runtime reports as os.arch ("amd64" or "aarch64"); jvm is the real JVM's `java` that
// runs the game, or null for the script's own game.
export function javaScript(stateDir, osArch, jvm = null) {
  const p = gamePaths(stateDir);
  return `#!/bin/sh
# Stand-in for a Java 8 runtime in the launcher's test world. "-version" answers as the real runtime does;
# anything else plays the game the way the running test asked through the world's control API.
jvm=${shQuote(jvm ?? '')}
state=${shQuote(stateDir)}
behaviour=${shQuote(p.behaviour)}
files=${shQuote(p.files)}
lastrun=${shQuote(p.lastRun)}

# Only the options before the main class belong to the runtime; what follows is the game's own.
version=''
settings=''
skip=''
for a in "$@"; do
  if [ -n "$skip" ]; then skip=''; continue; fi
  case "$a" in
    -cp|-classpath) skip=1 ;;
    -version) version=1 ;;
    -XshowSettings|-XshowSettings:all|-XshowSettings:properties) settings=1 ;;
    -*) ;;
    *) break ;;
  esac
done

if [ -n "$version" ]; then
  if [ -n "$settings" ]; then
    {
      echo 'Property settings:'
      echo "    java.home = $(cd "$(dirname "$0")/.." && pwd)"
      echo '    java.vendor = Temurin'
      echo '    java.version = ${JAVA_VERSION}'
      echo '    os.arch = ${osArch}'
      echo '    os.name = Linux'
      echo '    sun.arch.data.model = 64'
      echo ''
    } >&2
  fi
  echo 'openjdk version "${JAVA_VERSION}"' >&2
  echo 'OpenJDK Runtime Environment (Temurin)(build ${JAVA_VERSION}-${JAVA_BUILD})' >&2
  echo 'OpenJDK 64-Bit Server VM (Temurin)(build 25.442-${JAVA_BUILD}, mixed mode)' >&2
  exit 0
fi

if [ -n "$jvm" ]; then
  ${STATE_ENV}=$state
  export ${STATE_ENV}
  exec "$jvm" "$@"
fi

# Tests read the last game start (working folder and arguments) through the control API.
{
  printf 'cwd %s\\n' "$(pwd)"
  for a in "$@"; do printf 'arg %s\\n' "$a"; done
} > "$lastrun.tmp" && mv "$lastrun.tmp" "$lastrun"

if [ ! -f "$behaviour" ]; then
  mkdir -p logs
  t=$(date +%H:%M:%S)
  tweaker=net.minecraftforge.fml.common.launcher.FMLTweaker
  for line in \\
    "[$t] [main/INFO] [LaunchWrapper]: Loading tweak class name $tweaker" \\
    "[$t] [main/INFO] [FML]: Forge Mod Loader version 11.15.1.2318 for Minecraft 1.8.9 loading" \\
    "[$t] [Client thread/INFO]: Setting user: Player" \\
    "[$t] [Client thread/INFO]: Stopping!"; do
    printf '%s\\n' "$line"
    printf '%s\\n' "$line" >> logs/latest.log
  done
  exit 0
fi

code=0
while IFS= read -r line || [ -n "$line" ]; do
  cmd=\${line%% *}
  rest=\${line#"$cmd"}
  rest=\${rest# }
  case "$cmd" in
    out) printf '%s\\n' "$rest" ;;
    err) printf '%s\\n' "$rest" >&2 ;;
    log) mkdir -p logs && printf '%s\\n' "$rest" >> logs/latest.log ;;
    sleep) sleep "$rest" ;;
    file)
      id=\${rest%% *}
      dest=\${rest#* }
      case "$dest" in */*) mkdir -p "\${dest%/*}" ;; esac
      cp "$files/$id" "$dest" ;;
    exit) code=$rest ;;
  esac
done < "$behaviour"
exit "$code"
`;
}

const LINE_KINDS = { stdout: 'out', stderr: 'err', log: 'log' };
const FAILURES = ['crash', 'throw'];
const TOP_KEYS = new Set(['stdout', 'stderr', 'log', 'delayMs', 'files', ...FAILURES, 'exitCode', 'steps']);
const JAVA_NAME = /^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/;

function lines(value, what) {
  const list = typeof value === 'string' ? [value] : value;
  if (!Array.isArray(list) || !list.every((l) => typeof l === 'string'))
    throw new Error(`${what} must be a text or a list of texts`);
  // A text with line breaks becomes several lines, since the rendered file holds one per line.
  return list.flatMap((l) => l.split('\n'));
}

function delay(value, what) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0)
    throw new Error(`${what} must be a number of milliseconds, 0 or more`);
  return (value / 1000).toFixed(3);
}

// The game writes files below its working folder; a path that could leave it, or break the one-line
// format, is refused.
function relativePath(value, what) {
  if (typeof value !== 'string' || value === '') throw new Error(`${what} must be a non-empty text`);
  if (/[\n\r\0]/.test(value)) throw new Error(`${what} must not contain line breaks`);
  if (value.startsWith('/') || value.split(/[\\/]/).some((s) => s === '..' || s === ''))
    throw new Error(`${what} must be a relative path without ".." or empty parts`);
  return value;
}

function oneLine(value, what) {
  if (typeof value !== 'string') throw new Error(`${what} must be a text`);
  if (/[\n\r]/.test(value)) throw new Error(`${what} must not contain line breaks`);
  return value;
}

// A failure the game classes raise: { exception: [{ type, message }], in: "game" | "mod", description }.
function failureLines(kind, value, what) {
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    throw new Error(`${what} must be an object`);
  const allowed = kind === 'crash' ? ['exception', 'in', 'description'] : ['exception', 'in'];
  const extra = Object.keys(value).find((k) => !allowed.includes(k));
  if (extra) throw new Error(`${what} has an unexpected key "${extra}"`);
  const list = value.exception;
  if (!Array.isArray(list) || list.length < 1 || list.length > 8)
    throw new Error(`${what}.exception must be a list of 1 to 8 exceptions, outermost first`);
  const where = value.in ?? 'game';
  if (where !== 'game' && where !== 'mod') throw new Error(`${what}.in must be "game" or "mod"`);
  const out = list.map((e, i) => {
    const at = `${what}.exception[${i}]`;
    if (e === null || typeof e !== 'object' || typeof e.type !== 'string' || !JAVA_NAME.test(e.type))
      throw new Error(`${at}.type must be a Java class name`);
    const extraKey = Object.keys(e).find((k) => k !== 'type' && k !== 'message');
    if (extraKey) throw new Error(`${at} has an unexpected key "${extraKey}"`);
    if (e.message === undefined) return `cause ${e.type}`;
    return `cause ${e.type} ${oneLine(e.message, `${at}.message`)}`;
  });
  if (kind === 'crash')
    out.push(`crash ${where} ${oneLine(value.description ?? 'Unexpected error', `${what}.description`)}`);
  else out.push(`throw ${where}`);
  return out;
}

function fileText(value, what) {
  if (typeof value !== 'string') throw new Error(`${what} must be a text`);
  return value;
}

// Turns the posted JSON into the script's line format plus the texts of the files it creates. `tag` keeps
// file ids of successive behaviours apart so a game still running keeps its own copies. Failures need the
// real JVM (`jvm` true): the script alone cannot raise them.
// Throws an Error whose message says what is wrong with the JSON.
export function renderBehaviour(json, tag, { jvm = false } = {}) {
  if (json === null || typeof json !== 'object' || Array.isArray(json))
    throw new Error('the game behaviour must be a JSON object');
  for (const key of Object.keys(json)) if (!TOP_KEYS.has(key)) throw new Error(`unknown key "${key}"`);
  const out = [];
  const files = [];
  let failed = null;
  const failure = (kind, value, what) => {
    if (!jvm) throw new Error(`${kind} needs the real JVM (openjdk-17-jdk-headless), which this world lacks`);
    if (failed) throw new Error(`${what} comes after the game already ended with ${failed}`);
    failed = kind;
    out.push(...failureLines(kind, value, what));
  };
  const addFile = (p, text, what) => {
    const id = `${tag}-${files.length}`;
    files.push({ id, text: fileText(text, `${what}.text`) });
    out.push(`file ${id} ${relativePath(p, `${what}.path`)}`);
  };

  if (json.steps !== undefined) {
    const others = Object.keys(json).filter((k) => k !== 'steps' && k !== 'exitCode');
    if (others.length) throw new Error(`"steps" cannot be combined with "${others[0]}"`);
    if (!Array.isArray(json.steps)) throw new Error('steps must be a list');
    json.steps.forEach((step, i) => {
      const what = `steps[${i}]`;
      const keys = step && typeof step === 'object' ? Object.keys(step) : [];
      const known = (k) => k in LINE_KINDS || k === 'delayMs' || k === 'file' || FAILURES.includes(k);
      const kind = keys.find(known);
      if (!kind) throw new Error(`${what} must have one of stdout, stderr, log, delayMs, file, crash, throw`);
      if (failed) throw new Error(`${what} comes after the game already ended with ${failed}`);
      const allowed = kind === 'file' ? ['file', 'text'] : [kind];
      const extra = keys.find((k) => !allowed.includes(k));
      if (extra) throw new Error(`${what} has an unexpected key "${extra}"`);
      if (kind in LINE_KINDS) for (const l of lines(step[kind], what)) out.push(`${LINE_KINDS[kind]} ${l}`);
      else if (kind === 'delayMs') out.push(`sleep ${delay(step.delayMs, what)}`);
      else if (kind === 'file') addFile(step.file, step.text, what);
      else failure(kind, step[kind], `${what}.${kind}`);
    });
  } else {
    for (const [key, cmd] of Object.entries(LINE_KINDS))
      if (json[key] !== undefined) for (const l of lines(json[key], key)) out.push(`${cmd} ${l}`);
    if (json.delayMs !== undefined) out.push(`sleep ${delay(json.delayMs, 'delayMs')}`);
    if (json.files !== undefined) {
      if (!Array.isArray(json.files)) throw new Error('files must be a list of {path, text}');
      json.files.forEach((f, i) => addFile(f?.path, f?.text, `files[${i}]`));
    }
    for (const kind of FAILURES) if (json[kind] !== undefined) failure(kind, json[kind], kind);
  }
  // The game ends a crash with its own code (-1), and the JVM an uncaught failure with 1.
  if (failed && json.exitCode !== undefined) throw new Error(`exitCode cannot be combined with ${failed}`);
  const code = json.exitCode ?? 0;
  if (!Number.isInteger(code) || code < 0 || code > 255)
    throw new Error('exitCode must be a whole number 0-255');
  out.push(`exit ${code}`);
  return { text: out.join('\n') + '\n', files };
}
