// The fake Java runtime's `bin/java` and the behaviour file it follows.
//
// The script is plain POSIX sh because the machines that run the tests may lack jq or a real JVM. It reads
// a line-based file that the world renders from the JSON a test posts; each line is "<command> <text>":
//   out <text>          print a line to stdout
//   err <text>          print a line to stderr
//   log <text>          append a line to logs/latest.log under the working folder
//   sleep <seconds>     wait (fractions allowed)
//   file <id> <path>    copy the world-written text <files>/<id> to <path> under the working folder
//   exit <code>         the exit code once every line has run
import path from 'node:path';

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
  };
}

// osArch is what the runtime reports as os.arch ("amd64" or "aarch64").
export function javaScript(stateDir, osArch) {
  const p = gamePaths(stateDir);
  return `#!/bin/sh
# Stand-in for a Java 8 runtime in the launcher's test world. "-version" answers as the real runtime does;
# anything else plays the game the way the running test asked through the world's control API.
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
const TOP_KEYS = new Set(['stdout', 'stderr', 'log', 'delayMs', 'files', 'exitCode', 'steps']);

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

function fileText(value, what) {
  if (typeof value !== 'string') throw new Error(`${what} must be a text`);
  return value;
}

// Turns the posted JSON into the script's line format plus the texts of the files it creates. `tag` keeps
// file ids of successive behaviours apart so a game still running keeps its own copies.
// Throws an Error whose message says what is wrong with the JSON.
export function renderBehaviour(json, tag) {
  if (json === null || typeof json !== 'object' || Array.isArray(json))
    throw new Error('the game behaviour must be a JSON object');
  for (const key of Object.keys(json)) if (!TOP_KEYS.has(key)) throw new Error(`unknown key "${key}"`);
  const out = [];
  const files = [];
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
      const kind = keys.find((k) => k in LINE_KINDS || k === 'delayMs' || k === 'file');
      if (!kind) throw new Error(`${what} must have one of stdout, stderr, log, delayMs, file`);
      const allowed = kind === 'file' ? ['file', 'text'] : [kind];
      const extra = keys.find((k) => !allowed.includes(k));
      if (extra) throw new Error(`${what} has an unexpected key "${extra}"`);
      if (kind in LINE_KINDS) for (const l of lines(step[kind], what)) out.push(`${LINE_KINDS[kind]} ${l}`);
      else if (kind === 'delayMs') out.push(`sleep ${delay(step.delayMs, what)}`);
      else addFile(step.file, step.text, what);
    });
  } else {
    for (const [key, cmd] of Object.entries(LINE_KINDS))
      if (json[key] !== undefined) for (const l of lines(json[key], key)) out.push(`${cmd} ${l}`);
    if (json.delayMs !== undefined) out.push(`sleep ${delay(json.delayMs, 'delayMs')}`);
    if (json.files !== undefined) {
      if (!Array.isArray(json.files)) throw new Error('files must be a list of {path, text}');
      json.files.forEach((f, i) => addFile(f?.path, f?.text, `files[${i}]`));
    }
  }
  const code = json.exitCode ?? 0;
  if (!Number.isInteger(code) || code < 0 || code > 255)
    throw new Error('exitCode must be a whole number 0-255');
  out.push(`exit ${code}`);
  return { text: out.join('\n') + '\n', files };
}
