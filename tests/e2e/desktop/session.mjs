// A private desktop for whole-program tests: a virtual display with an EWMH window manager, a session bus
// with a tray watcher and a notification daemon, and small readers for what X11 and the bus show. Every
// program runs in its own process group, so stopping it also ends whatever it started.
import {execFile, spawn} from 'node:child_process';
import {existsSync, readFileSync} from 'node:fs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, {timeout = 15000, every = 150, what = 'condition'} = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      if (e.fatal) throw e;
      last = e;
    }
    if (Date.now() > end)
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(every);
  }
}

// An error that ends a wait at once instead of being retried: the thing waited for can no longer happen.
export function fatal(message) {
  const e = new Error(message);
  e.fatal = true;
  return e;
}

// Runs a tool to its end and gives its standard output; a non-zero exit is an error with its stderr.
export function run(cmd, args, env, {timeout = 5000} = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, {env, timeout, maxBuffer : 4 << 20}, (err, stdout, stderr) => {
      if (err)
        reject(new Error(`${cmd} ${args.join(' ')}: ${err.message.trim()} ${String(stderr).trim()}`));
      else
        resolve(String(stdout));
    });
  });
}

// A started program: its own process group, its output kept for failure messages, its exit as a promise.
export class Child {
  constructor(name, cmd, args, {env, extraFds = 0} = {}) {
    this.name = name;
    this.output = '';
    const stdio = [ 'ignore', 'pipe', 'pipe' ];
    for (let i = 0; i < extraFds; i++)
      stdio.push('pipe');
    this.proc = spawn(cmd, args, {env, stdio, detached : true});
    this.pid = this.proc.pid;
    this.proc.stdout.on('data', (d) => (this.output += d));
    this.proc.stderr.on('data', (d) => (this.output += d));
    this.exit = null;
    this.exited = new Promise((resolve) => {
      this.proc.on('error', (e) => {
        this.output += `\n${e.message}`;
        this.exit = {code : null, signal : null, error : e};
        resolve(this.exit);
      });
      this.proc.on('exit', (code, signal) => {
        this.exit = {code, signal};
        resolve(this.exit);
      });
    });
  }

  // The first line written to one of the extra descriptors (3 is the first).
  line(fd, timeout = 10000) {
    const stream = this.proc.stdio[fd];
    return new Promise((resolve, reject) => {
      let text = '';
      const t = setTimeout(() => reject(new Error(`${this.name} wrote nothing on fd ${fd}\n${this.output}`)),
                           timeout);
      stream.on('data', (d) => {
        text += d;
        const nl = text.indexOf('\n');
        if (nl >= 0) {
          clearTimeout(t);
          resolve(text.slice(0, nl).trim());
        }
      });
      this.exited.then((x) => {
        clearTimeout(t);
        reject(new Error(
            `${this.name} ended (${JSON.stringify(x)}) before writing on fd ${fd}\n${this.output}`));
      });
    });
  }

  get running() { return this.exit === null; }

  // Asks the whole group to end, then forces it; the group may outlive its leader (a browser's helpers).
  async stop(grace = 2000) {
    signalGroup(this.pid, 'SIGTERM');
    await Promise.race([ this.exited, sleep(grace) ]);
    signalGroup(this.pid, 'SIGKILL');
    await Promise.race([ this.exited, sleep(1000) ]);
  }
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group is already gone
  }
}

// A process counts as alive until it is gone or a zombie: an orphan may wait a while to be reaped.
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// ---- X11 ------------------------------------------------------------------------------------------------

export async function clientList(env) {
  const out = await run('xprop', [ '-root', '_NET_CLIENT_LIST' ], env);
  return [...out.matchAll(/0x[0-9a-f]+/gi) ].map((m) => Number.parseInt(m[0], 16));
}

// The properties the launcher relies on, read the way any EWMH client sees them.
export async function windowInfo(env, id) {
  const out = await run('xprop', [ '-id', String(id), '_NET_WM_PID', '_NET_WM_NAME', '_NET_WM_STATE' ], env);
  const pid = /_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(out);
  const name = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(out);
  const state = /_NET_WM_STATE\(ATOM\) = (.*)/.exec(out);
  return {
    id,
    pid : pid ? Number(pid[1]) : 0,
    name : name ? name[1] : '',
    state : state ? state[1].split(',').map((s) => s.trim()) : [],
  };
}

export async function windows(env) {
  const ids = await clientList(env);
  const infos = [];
  for (const id of ids) {
    try {
      infos.push(await windowInfo(env, id));
    } catch {
      // destroyed between the two reads
    }
  }
  return infos;
}

// ---- session bus ----------------------------------------------------------------------------------------

export async function busNames(env) {
  const out = await run(
      'dbus-send',
      [
        '--session', '--dest=org.freedesktop.DBus', '--type=method_call', '--print-reply', '/',
        'org.freedesktop.DBus.ListNames'
      ],
      env,
  );
  return [...out.matchAll(/string "([^"]*)"/g) ].map((m) => m[1]);
}

export async function busCall(env, dest, path, method, ...args) {
  return run('dbus-send',
             [ '--session', `--dest=${dest}`, '--type=method_call', '--print-reply', path, method, ...args ],
             env);
}

// The watcher's list of items, each as "service" or "service/path" depending on how it was registered.
export async function trayItems(env) {
  const out = await busCall(
      env,
      'org.kde.StatusNotifierWatcher',
      '/StatusNotifierWatcher',
      'org.freedesktop.DBus.Properties.Get',
      'string:org.kde.StatusNotifierWatcher',
      'string:RegisteredStatusNotifierItems',
  );
  return [...out.matchAll(/string "([^"]*)"/g) ].map((m) => m[1]);
}

export function itemAddress(entry) {
  const slash = entry.indexOf('/');
  if (slash < 0) return {service : entry, path : '/StatusNotifierItem'};
  return {service : entry.slice(0, slash), path : entry.slice(slash)};
}

// Every notification the daemon was given, shown or already dismissed.
export async function notifications(env) {
  const shown = Number((await run('dunstctl', [ 'count', 'displayed' ], env)).trim());
  const waiting = Number((await run('dunstctl', [ 'count', 'waiting' ], env)).trim());
  // Closing moves them into the history, the one place that lists their texts.
  if (shown + waiting > 0) await run('dunstctl', [ 'close-all' ], env);
  if (waiting > 0) await run('dunstctl', [ 'set-paused', 'false' ], env);
  const history = JSON.parse(await run('dunstctl', [ 'history' ], env));
  return (history.data?.[0] ?? []).map((n) => ({summary : n.summary?.data ?? '', body : n.body?.data ?? ''}));
}

// ---- the desktop ----------------------------------------------------------------------------------------

// Starts the display, the window manager, the bus and the two bus services; stop() ends them all, also
// after a failed start. With `trayHost` a panel's host registers with the tray watcher, so icons count as
// seen; without it the watcher lists icons that nothing shows, as on a desktop without a tray.
export async function startDesktop(baseEnv, {trayHost = true} = {}) {
  const children = [];
  const desktop = {
    env : {...baseEnv},
    children,
    async stop() {
      for (const c of children.reverse())
        await c.stop(1000);
    },
    log() {
      return children
          .map((c) => `--- ${c.name} ${c.running ? 'running' : JSON.stringify(c.exit)}\n${c.output}`)
          .join('\n');
    },
  };
  const start = (name, cmd, args, opts = {}) => {
    const c = new Child(name, cmd, args, {env : desktop.env, ...opts});
    children.push(c);
    return c;
  };
  try {
    const xvfb = start('Xvfb', 'Xvfb',
                       [ '-displayfd', '3', '-noreset', '-screen', '0', '1280x800x24', '-nolisten', 'tcp' ],
                       {extraFds : 1});
    desktop.env.DISPLAY = `:${await xvfb.line(3)}`;
    await waitFor(() => run('xprop', [ '-root', '-notype', '_NET_SUPPORTED' ], desktop.env).then(() => true),
                  {what : 'the display'});

    const wm = start('openbox', 'openbox', [ '--sm-disable' ]);
    await waitFor(
        async () => wm.running && /window id # 0x/.test(await run(
                                      'xprop', [ '-root', '_NET_SUPPORTING_WM_CHECK' ], desktop.env)),
        {what : `the window manager\n${wm.output}`},
    );

    const bus = start('dbus-daemon', 'dbus-daemon',
                      [ '--session', '--nofork', '--nopidfile', '--print-address=3' ], {extraFds : 1});
    desktop.env.DBUS_SESSION_BUS_ADDRESS = await bus.line(3);

    const watcher = start('status-notifier-watcher', 'status-notifier-watcher', []);
    const dunst = start('dunst', 'dunst', []);
    await waitFor(
        async () => {
          if (!watcher.running || !dunst.running)
            throw new Error(`a bus service ended\n${watcher.output}\n${dunst.output}`);
          const names = await busNames(desktop.env);
          return names.includes('org.kde.StatusNotifierWatcher') &&
                 names.includes('org.freedesktop.Notifications');
        },
        {what : 'the tray watcher and the notification daemon on the bus'},
    );
    if (trayHost) {
      await busCall(desktop.env, 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
                    'org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost',
                    'string:org.kde.StatusNotifierHost-fy-e2e');
    }
    return desktop;
  } catch (e) {
    const log = desktop.log();
    await desktop.stop();
    throw new Error(`${e.message}\n${log}`);
  }
}

// Lines a file has, none when it does not exist yet.
export function lines(path) {
  return existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : [];
}

// Waits until nobody listens on a loopback port. The launcher's server allows sharing its port, and two
// launchers on one port split each other's requests, so ours must not start while another one has it.
export function portFree(port, {timeout = 30000} = {}) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const listening = () => ['/proc/net/tcp', '/proc/net/tcp6'].some(
      (f) => existsSync(f) && readFileSync(f, 'utf8').split('\n').some((l) => {
        const c = l.trim().split(/\s+/);
        return c[1]?.endsWith(`:${hex}`) && c[3] === '0A';
      }),
  );
  return waitFor(() => !listening(),
                 {timeout, every : 500, what : `port ${port} to be free (another program listens on it)`});
}
