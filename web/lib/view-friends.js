// The Friends view: the Hub banner (not set up, connecting, offline, changed key, link or expired link,
// linked), the link dialog, the key confirmation and the friend list with presence. Which banner shows is
// pure and tested on its own (tests/web/friends-view.test.mjs).
import {emptyState as empty, h, icon, viewHead as head} from './dom.js';

const str = (v) => (typeof v === 'string' ? v : '');

// One of: 'unset', 'checking', 'key', 'offline', 'link', 'linked'. A changed key wins over everything but a
// missing Hub, because nothing else works until the player decides about it.
export function hubBanner(hub) {
  if (!hub || hub.configured !== true) return 'unset';
  if (hub.keyChanged === true) return 'key';
  if (hub.checking === true) return 'checking';
  if (hub.offline === true && hub.linked !== true) return 'offline';
  if (hub.linked !== true) return 'link';
  return hub.offline === true ? 'offline' : 'linked';
}

const ORDER = {game : 0, launcher : 1, away : 2, offline : 3};

// Friends in game first, then in the launcher, away and offline; by name within each.
export function sortFriends(list) {
  return [...list ].sort((a, b) => (ORDER[a.status] ?? 3) - (ORDER[b.status] ?? 3) ||
                                    a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
}

export function presenceText(f) {
  const where = str(f.where);
  switch (f.status) {
  case 'game':
    return where ? `In game · ${where}` : 'In game';
  case 'launcher':
    return 'In the launcher';
  case 'away':
    return 'Away';
  default:
    return where || 'Offline';
  }
}

function linkDialog(c) {
  const input = h('input', {
    id : 'hub-code',
    class : 'input',
    type : 'text',
    autocomplete : 'off',
    spellcheck : 'false',
    maxlength : '12',
    placeholder : 'ABCD23',
    'aria-label' : 'Link code'
  });
  c.modal({
    title : 'Link your account',
    body : [
      h('p', {text : 'Join the server, type /link in chat and enter the code it shows you here.'}),
      input,
    ],
    // Nothing here can be lost: the dialog opens on the code field.
    actions : [
      {label : 'Cancel'},
      {
        label : 'Link',
        kind : 'primary',
        run : () => {
          c.act('hub.link', {code : input.value});
        }
      },
    ],
  });
}

function keyDialog(c) {
  const input = h('textarea', {
    id : 'hub-pin',
    class : 'input',
    rows : '3',
    spellcheck : 'false',
    'aria-label' : 'New key pin',
    placeholder : 'sha256/…'
  });
  c.modal({
    title : 'Confirm the Hub’s new key',
    body : [
      h('p', {
        text : 'The Hub now answers with a security key this launcher doesn’t know. Only go on if staff told you ' +
                   'the key changed: ask them for the line that fyhub pin prints in the server console and paste it here.'
      }),
      input,
    ],
    actions : [
      {label : 'Cancel', safe : true},
      {label : 'Trust this key', kind : 'danger', run : () => {
         c.act('hub.trustKey', {text : input.value});
       }},
    ],
  });
}

function banner(c, hub) {
  const state = hubBanner(hub);
  const err = str(hub.error);
  const alert = (cls, ic, title, text, ...buttons) =>
      h('section', {class : `card hub-banner ${cls}`, role : 'status', 'data-hub' : state}, icon(ic),
        h('div', {class : 'grow'}, h('h2', {text : title}), text ? h('p', {text}) : null), ...buttons);
  const btn = (k, label, onclick, kind = 'ghost') =>
      h('button', {class : `btn ${kind} sm`, type : 'button', 'data-k' : k, text : label, onclick});
  switch (state) {
  case 'unset':
    return alert('muted', 'user', 'Friends need the Ferrowynd Hub',
                 err || 'This server doesn’t run the Hub plugin, so friends and messages aren’t available.');
  case 'checking':
    return alert('', 'refresh', 'Connecting to the Ferrowynd Hub…', '');
  case 'key':
    return alert('warn', 'alert', 'The Hub’s security key changed',
                 'The launcher won’t connect until you confirm the new key with staff.',
                 btn('hub-trust', 'Confirm new key…', () => keyDialog(c), 'danger'));
  case 'offline':
    return alert('warn', 'cloud-off', 'The Ferrowynd Hub is offline', err,
                 btn('hub-retry', 'Try again', () => c.act('hub.retry')));
  case 'link':
    return alert('', 'user', 'Link your account', err || 'Type /link in game to see your friends and their status here.',
                 btn('hub-link', 'Link account', () => linkDialog(c), 'primary'));
  default:
    return alert('ok', 'check', `Linked as ${str(hub.user)}`, '');
  }
}

function friendRow(f, unread) {
  const n = unread[f.name] || 0;
  return h('li', {class : `friend ${f.status}`, 'data-friend' : f.name},
           h('i', {class : `dot ${f.status}`, 'aria-hidden' : 'true'}),
           h('div', {class : 'grow'}, h('strong', {text : f.name}),
             h('p', {class : 'muted small', 'data-presence' : '', text : presenceText(f)})),
           n > 0 ? h('span', {class : 'badge', 'aria-label' : `${n} unread`, text : String(n)}) : null);
}

function draw(c) {
  const fr = c.ST.friends;
  const hub = fr.hub || {};
  const list = sortFriends(fr.list.filter((f) => f && typeof f.name === 'string'));
  const unread = fr.unread && typeof fr.unread === 'object' ? fr.unread : {};
  const online = list.filter((f) => f.status !== 'offline').length;
  return [
    head('Friends', 'See who is online and where they play.'),
    banner(c, hub),
    fr.incoming.length ? h('section', {class : 'card'}, h('h2', {text : 'Friend requests'}),
                           h('ul', {class : 'requests'}, fr.incoming.map((name) => h('li', {text : name}))))
                       : null,
    list.length ? h('section', {class : 'card'}, h('h2', {text : `Friends · ${online} online`}),
                    h('ul', {class : 'friend-list'}, list.map((f) => friendRow(f, unread))))
                : empty('user', 'No friends here yet', 'Friends you add in game show up here with what they are doing.'),
  ];
}

export const friendsView = {
  keys : [ 'friends' ],
  draw,
};
