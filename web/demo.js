// The preview backend: answers the page's calls from sample data, so the interface can be opened and
// designed without a launcher. The page decides when to use it.
import {demoAct as modsAct, demoUpload} from './lib/sample-mods.js';
import {demoAct as settingsAct} from './lib/sample-settings.js';
import {demoAct as storeAct} from './lib/sample-store.js';
import {sampleFriend, sampleState} from './lib/sample.js';

const listeners = new Set();
let st = sampleState();

function emit(name, data) {
  for (const fn of listeners)
    fn(name, data);
}
// Like the launcher, state events leave the log's lines out: those come only with the first snapshot.
function pushState() {
  const s = structuredClone(st);
  delete s.log.lines;
  emit('state', s);
}

const validName = (n) => /^[A-Za-z0-9_]{3,16}$/.test(n);

// The mods, store and settings samples answer their own actions; a reply may ask for a toast now and for
// later work (the launcher's background tasks), after which the state is pushed again.
function partAct(type, p) {
  for (const part of [ modsAct, storeAct, settingsAct ]) {
    const r = part(st, type, p);
    if (r === undefined) continue;
    const {toast, then, ...reply} = r;
    if (reply.ok !== false) queueMicrotask(pushState);
    if (toast) queueMicrotask(() => emit('toast', toast));
    if (then)
      setTimeout(() => {
        const later = then.run(st);
        pushState();
        if (later) emit('toast', later);
      }, then.ms);
    return reply;
  }
  return undefined;
}

function act(type, p) {
  const mine = partAct(type, p);
  if (mine) return mine;
  const ok = (extra = {}) => {
    queueMicrotask(pushState);
    return {ok : true, ...extra};
  };
  const no = (error) => ({ok : false, error});
  switch (type) {
  case 'setSettings':
    Object.assign(st.settings, p.patch || {});
    return ok();
  case 'profile.add':
    if (!validName(p.name || '')) return no('use 3–16 letters, numbers or underscores');
    if (st.account.profiles.some((x) => x.name.toLowerCase() === p.name.toLowerCase()))
      return no('you already have that profile');
    st.account.profiles.push({name : p.name, uuid : crypto.randomUUID()});
    st.account.active = p.name;
    return ok();
  case 'profile.select':
    st.account.active = p.name;
    return ok();
  case 'profile.remove':
    st.account.profiles = st.account.profiles.filter((x) => x.name !== p.name);
    if (st.account.active === p.name) st.account.active = st.account.profiles[0]?.name || '';
    return ok();
  case 'servers.add': {
    const [host, port] = String(p.address || '').split(':');
    if (!host) return no('enter the server address');
    st.servers.push({
      id : `d${Date.now()}`,
      name : p.name || host,
      host,
      port : Number(port) || 25565,
      address : p.address,
      featured : false,
      status : {online : false, motd : '', players : 0, max : 0, ping : 0, version : '', favicon : ''}
    });
    return ok();
  }
  case 'popular.interests':
    st.popular.interests = (p.ids || []).filter((x) => st.popular.categories.includes(x));
    return ok();
  case 'popular.add': {
    const row = st.popular.servers.find((r) => r.id === p.id);
    if (!row) return no('that server isn\'t in the list any more');
    row.saved = true;
    st.servers.push({id : `d${Date.now()}`, name : row.name, host : row.address, port : 25565, address : row.address,
                     featured : false, status : {...row.status}});
    return ok();
  }
  case 'servers.remove':
    st.servers = st.servers.filter((s) => s.id !== p.id);
    return ok();
  case 'launch':
    simulateLaunch();
    return ok();
  case 'cancel':
    clearInterval(timer);
    st.game.busy = false;
    st.game.busyLabel = '';
    return ok();
  case 'stopGame':
    st.game.running = false;
    return ok();
  case 'link.take':
    return {ok : true};
  case 'dismissCrash':
  case 'dismissStatus':
    st.crash = null;
    return ok();
  case 'configAllow':
  case 'configKeep':
    delete st.configPrompt;
    return ok();
  case 'news.read':
    for (const n of st.news.items)
      if ((p.ids || []).includes(n.id)) n.read = true;
    st.news.unread = st.news.items.filter((n) => !n.read).length;
    return ok();
  case 'friends.accept':
    st.friends.incoming = st.friends.incoming.filter((n) => n !== p.name);
    st.friends.list.push(sampleFriend(p.name, 'launcher'));
    return ok();
  default:
    return {ok : true};
  }
}

let timer = 0;
function simulateLaunch() {
  st.game.busy = true;
  st.game.busyLabel = 'Downloading libraries';
  pushState();
  let done = 0;
  const total = 42;
  timer = setInterval(() => {
    done += 3;
    emit('progress', {stage : 'Downloading libraries', done : Math.min(done, total), total});
    if (done >= total) {
      clearInterval(timer);
      Object.assign(st.game, {busy : false, busyLabel : '', running : true, installed : true});
      pushState();
      emit('log', {
        reset : true,
        lines : [
          '[Client thread/INFO]: Setting user: ' + st.account.active,
          '[Client thread/INFO]: LWJGL Version: 2.9.4',
          '[Client thread/WARN]: Skipping bad option: lastServer:'
        ]
      });
    }
  }, 250);
}

window.FYDemo = {
  state : async () => structuredClone(st),
  act : async (type, payload = {}) => act(type, payload),
  on(fn) {
    listeners.add(fn);
    queueMicrotask(pushState);
    return () => listeners.delete(fn);
  },
  upload : async (file) => {
    const r = demoUpload(st, file?.name, file?.size || 0);
    if (!r.ok) throw new Error(r.error);
    queueMicrotask(pushState);
    return r;
  },
  uploadSkin : async () => ({ok : true}),
  emit, // lets a designer (and the browser tests) play any event into the page
};
