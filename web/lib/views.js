// The views: each names the snapshot keys it reads (its region redraws only when they change) and builds its
// content from them. Outside text always goes in as text.
import {emptyState as empty, fmtBytes, fmtTime, h, icon, tabList, tabPanel, viewHead as head} from './dom.js';
import {skinFigure, skinHead} from './skin.js';
import {modsView, updatesView} from './view-mods.js';
import {removeAdsDialog, settingsView} from './view-settings.js';
import {popularPanel} from './view-servers.js';
import {friendsView} from './view-friends.js';
import {clientoptsView, discordView, storeView} from './view-store.js';

export const NAV = [
  {key : 'home', label : 'Home', icon : 'home'},
  {key : 'servers', label : 'Servers', icon : 'server'},
  {key : 'friends', label : 'Friends', icon : 'user'},
  {key : 'mods', label : 'Mods', icon : 'puzzle'},
  {key : 'updates', label : 'Updates', icon : 'refresh'},
  {key : 'clientopts', label : 'Client options', icon : 'sliders'},
  {key : 'screenshots', label : 'Screenshots', icon : 'image'},
  {key : 'store', label : 'Store', icon : 'bag'},
  {key : 'discord', label : 'Discord', icon : 'chat'},
  {key : 'settings', label : 'Settings', icon : 'gear'},
];

const card = (cls, ...kids) => h('section', {class : `card ${cls || ''}`}, ...kids);

// ---- home ----

function greeting(name) {
  const hr = new Date().getHours();
  const part = hr < 5 ? 'Late night' : hr < 12 ? 'Good morning' : hr < 18 ? 'Good afternoon' : 'Good evening';
  return name ? `${part}, ${name}` : `${part}`;
}

function sparkline(hist) {
  if (hist.length < 2) return null;
  const ms = hist.map((p) => p.ms);
  const max = Math.max(...ms, 1);
  const pts =
      ms.map((v, i) => `${((i / (ms.length - 1)) * 100).toFixed(1)},${(30 - (v / max) * 26).toFixed(1)}`)
          .join(' ');
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 100 32');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('class', 'spark');
  svg.setAttribute('aria-hidden', 'true');
  const pl = document.createElementNS('http://www.w3.org/2000/svg', 'polyline');
  pl.setAttribute('points', pts);
  svg.append(pl);
  return svg;
}

function home(c) {
  const {ST} = c;
  const g = ST.game;
  const s = ST.server;
  const alert = ST.crash
                    ? h(
                          'div',
                          {class : 'alert err', role : 'alert'},
                          icon('alert'),
                          h('div', null, h('strong', {text : 'Minecraft crashed'}),
                            h('p', {text : ST.crash.summary || ''})),
                          h('button', {'data-k' : 'crash-copy', 
                            class : 'btn ghost sm',
                            type : 'button',
                            text : 'Copy report',
                            onclick : async () => {
                              const r = await c.act('copyCrash');
                              if (r.ok && r.text)
                                navigator.clipboard?.writeText(r.text).then(
                                    () => c.toast({kind : 'ok', text : 'Crash report copied.'}),
                                    () => c.toast({kind : 'err', text : 'Could not reach the clipboard.'}));
                            }
                          }),
                          h('button', {'data-k' : 'crash-open', 
                            class : 'btn ghost sm',
                            type : 'button',
                            text : 'Open report',
                            onclick : () => c.act('openPath', {which : 'crash'})
                          }),
                          h('button', {'data-k' : 'crash-dismiss', 
                            class : 'icon-btn sm',
                            type : 'button',
                            'aria-label' : 'Dismiss',
                            onclick : () => c.act('dismissCrash')
                          },
                            icon('x')),
                          )
                : ST.status.kind === 'err' || ST.status.kind === 'warn'
                    ? h('div', {class : `alert ${ST.status.kind}`, role : 'status'}, icon('alert'),
                        h('p', {text : ST.status.text || ''}),
                        h(
                            'button', {'data-k' : 'status-dismiss', 
                              class : 'icon-btn sm',
                              type : 'button',
                              'aria-label' : 'Dismiss',
                              onclick : () => c.act('dismissStatus')
                            },
                            icon('x')))
                    : null;

  const setupCard = (key, title, text, ic) => h('button', {
    class : `setup-opt${ST.settings.setup === key ? ' on' : ''}`,
    type : 'button',
    'aria-pressed' : String(ST.settings.setup === key),
    'data-k' : `setup-${key}`,
    onclick : () => c.act('setSettings', {patch : {setup : key}})
  },
                                                icon(ic), h('strong', {text : title}), h('small', {text}));

  const main = [
    h('p', {class : 'greeting', text : greeting(ST.account.active)}),
    alert,
    h(
        'section',
        {class : 'hero'},
        h('div', {class : 'hero-text'},
          ST.hero.kicker ? h('span', {class : 'kicker', text : ST.hero.kicker}) : null,
          h('h1', {text : ST.app.tagline || `Minecraft ${ST.app.minecraft || '1.8.9'}`}),
          ST.hero.text ? h('p', {text : ST.hero.text}) : null,
          h('div', {class : 'row'},
            h('button', {
              class : 'btn primary lg',
              type : 'button',
              'data-k' : 'hero-join',
              onclick : () => c.launch('featured'),
              disabled : g.busy || g.running
            },
              icon('play'), g.running ? 'In game' : 'Quick join'),
            h('button', {'data-k' : 'hero-servers', 
              class : 'btn ghost lg',
              type : 'button',
              text : 'Servers',
              onclick : () => c.goView('servers')
            }))),
        skinFigure(ST.account.active, 'assets/hero-figure.svg'),
        ),
    h(
        'div',
        {class : 'grid3'},
        card(
            'setup',
            h('h2', {text : 'Game setup'}),
            h('div', {class : 'setup-opts'}, setupCard('ferrowynd', 'Ferrowynd', 'Our mods and HUD', 'flame'),
              setupCard('shaders', 'Shaders', 'OptiFine and a shader pack', 'sun'),
              setupCard('vanilla', 'Vanilla', 'Plain Forge, no extras', 'cube')),
            h('p', {class : 'muted small'},
              g.installed ? 'Installed and ready.' : 'The game installs the first time you press Play.'),
            h('div', {class : 'of-row'},
              h('div', {class : 'grow'}, h('strong', {text : 'OptiFine'}),
                h('small', {
                  class : 'muted',
                  text : g.optifine.waiting       ? 'Waiting for the download to finish…'
                         : g.optifine.installed ? `${g.optifine.label || 'Installed'} · zoom with C`
                                                : 'Not installed yet: switching it on shows where to get it.'
                })),
              h('label', {class : 'switch'}, h('input', {
                  type : 'checkbox',
                  'data-k' : 'optifine',
                  checked : !!g.optifine.enabled,
                  disabled : g.busy || g.running,
                  'aria-label' : 'OptiFine',
                  // A refused switch goes back: the state does not change, so no redraw would do it.
                  onchange : async (e) => {
                    const r = await c.act('optifine.toggle');
                    if (!r.ok) e.target.checked = !!g.optifine.enabled;
                  }
                }),
                h('i'))),
            ),
        card(
            'widget',
            h('h2', {text : 'Memory'}),
            h('p', {class : 'big-num'}, h('span', {text : (ST.settings.ramMB / 1024).toFixed(1)}),
              h('small', {text : ' GB'})),
            h('div', {
              class : 'meter',
              role : 'img',
              'aria-label' : `${ST.settings.ramMB} of ${ST.settings.ramMaxMB} MB`
            },
              h('i', {
                style : {width : `${Math.min(100, (100 * ST.settings.ramMB) / (ST.settings.ramMaxMB || 1))}%`}
              })),
            h('p', {
              class : 'muted small',
              text : `of ${(ST.settings.ramMaxMB / 1024).toFixed(1)} GB the game may use`
            }),
            h('button', {'data-k' : 'mem-change', 
              class : 'btn ghost sm',
              type : 'button',
              text : 'Change',
              onclick : () => c.goView('settings')
            }),
            ),
        card(
            'widget',
            h('h2', {text : 'Ping'}),
            h('p', {class : 'big-num'}, h('span', {text : s.online ? String(s.ping) : '—'}),
              h('small', {text : ' ms'})),
            sparkline(ST.server.history) || h('div', {class : 'spark-empty'}),
            h('p', {
              class : 'muted small',
              text : s.online ? `${s.players} of ${s.max} players online` : 'No answer from the server'
            }),
            ),
        ),
    h('div', {class : 'grid2'}, newsCard(c), patchCard(c)),
  ];
  return h('div', {class : 'home-grid'}, h('div', {class : 'home-main'}, main),
           h('aside', {class : 'home-rail', 'aria-label' : 'At a glance'}, rail(c)));
}

// The news as a row of cards; a card opens the article (and marks it read).
function newsCard(c) {
  const items = c.ST.news.items;
  return card(
      'news', h('h2', null, 'News', c.ST.news.unread ? h('span', {class : 'badge', text : c.ST.news.unread}) : null),
      items.length
          ? h('ul', {class : 'news-strip', 'data-scroll' : 'news', 'aria-label' : 'News articles'},
              items.slice(0, 12).map((n) => h('li', null, h(
                                         'button', {
                                           class : `news-card${n.read ? '' : ' unread'}`,
                                           type : 'button',
                                           'data-k' : `news-${n.id}`,
                                           onclick : () => c.newsDialog(n)
                                         },
                                         n.image ? c.picture(n.image, 'news-thumb') : null,
                                         h('span', {class : 'news-meta', text : [ n.tag, n.date ].filter(Boolean).join(' · ')}),
                                         h('strong', {text : n.title || ''}),
                                         h('small', {class : 'muted', text : n.summary || ''})))))
          : h('p', {class : 'muted', text : 'No news yet. Announcements from the server appear here.'}));
}

const PATCH_KIND = {new : 'New', fix : 'Fix', sec : 'Security', perf : 'Speed'};

function patchCard(c) {
  const notes = c.ST.patches;
  return card('patches', h('h2', {text : 'Patch notes'}),
              notes.length ? h('ul', {class : 'patch-list'},
                               notes.slice(0, 8).map((p) => h('li', null,
                                                              h('span', {class : `patch-kind ${PATCH_KIND[p.kind] ? p.kind : 'new'}`,
                                                                         text : PATCH_KIND[p.kind] || 'New'}),
                                                              h('div', null, h('strong', {text : p.title || ''}),
                                                                h('small', {class : 'muted', text : p.text || ''})))))
                           : h('p', {class : 'muted', text : 'What changed in each update shows here.'}));
}

// The side rail: the server, friends online, Discord, an ad and the store, each only when it has something.
function rail(c) {
  const {ST, UI} = c;
  const s = ST.server;
  const out = [];
  out.push(card('srv', h('h2', {text : 'Server'}), h('p', {class : 'srv-name', text : s.label || ''}),
                s.motd ? h('p', {class : 'motd', text : s.motd}) : null,
                h('p', {class : `pill ${s.online ? 'on' : 'off'}`,
                        text : s.checking ? 'Checking…' : s.online ? `Online · ${s.players}/${s.max}` : 'Offline'}),
                s.sample.length ? h('p', {class : 'muted small', text : `Playing now: ${s.sample.slice(0, 5).join(', ')}`}) : null));

  const fr = ST.friends;
  if (fr.hub.linked) {
    const on = fr.list.filter((f) => f.status && f.status !== 'offline');
    out.push(card(
        'friends-rail', h('h2', {text : `Friends online · ${on.length}`}),
        fr.incoming.slice(0, 3).map((name) => h('div', {class : 'rail-row'}, skinHead(name, 'head sm'),
                                                  h('span', {class : 'grow', text : `${name} wants to be friends`}),
                                                  h('button', {
                                                    class : 'btn primary sm',
                                                    type : 'button',
                                                    'data-k' : `rail-accept-${name}`,
                                                    text : 'Accept',
                                                    onclick : () => c.act('friends.accept', {name})
                                                  }))),
        on.length ? on.slice(0, 6).map((f) => h('div', {class : 'rail-row'}, skinHead(f.name, 'head sm'),
                                                 h('div', {class : 'grow'}, h('strong', {text : f.name}),
                                                   h('small', {class : `muted presence ${f.status}`,
                                                               text : f.status === 'game' ? (f.where ? `Playing · ${f.where}` : 'Playing')
                                                                      : f.status === 'away' ? 'Away' : 'In the launcher'}))))
                  : h('p', {class : 'muted small', text : 'None of your friends are on right now.'})));
  }

  const d = ST.discord;
  const invite = typeof d.invite === 'string' ? d.invite : '';
  if (d.name || invite)
    out.push(card('discord-rail', h('h2', {text : 'Discord'}),
                  d.name ? h('p', {class : 'srv-name', text : d.name}) : null,
                  d.configured ? h('p', {class : 'muted small', text : `${d.online || 0} online`}) : null,
                  invite ? h('button', {class : 'btn ghost sm', type : 'button', 'data-k' : 'rail-discord',
                                        text : 'Join the Discord', onclick : () => c.act('open', {url : invite})})
                         : null));

  const ads = ST.ads;
  if (ads.show && ads.items.length && ST.site.features.ads !== false) {
    const i = (UI.adIndex || 0) % ads.items.length;
    const ad = ads.items[i];
    out.push(h('section', {class : 'card ad-card', 'data-ad' : String(i)},
               ad.image ? c.picture(ad.image, 'ad-art') : null,
               ad.tag ? h('span', {class : 'kicker', text : ad.tag}) : null,
               h('strong', {text : ad.title || ''}), h('p', {class : 'muted small', text : ad.text || ''}),
               ad.url && c.canFollow(ad.url) ? h('button', {class : 'btn primary sm', type : 'button', 'data-k' : 'rail-ad',
                                     text : ad.cta || 'Open', onclick : () => c.followSiteLink(ad.url)})
                      : null,
               h('small', {class : 'muted ad-note', text : 'Ad'}),
               ads.canBuy || ads.price ? h('button', {class : 'linkish small', type : 'button', 'data-k' : 'rail-noads',
                                                      text : 'Remove ads', onclick : () => removeAdsDialog(c)})
                                       : null));
  }

  const f = ST.store.featured;
  if (f && typeof f === 'object' && f.name)
    out.push(card('store-rail', h('h2', {text : 'Store'}), h('strong', {text : f.name}),
                  f.description ? h('p', {class : 'muted small', text : f.description}) : null,
                  h('button', {class : 'btn ghost sm', type : 'button', 'data-k' : 'rail-store',
                               text : 'Open the store', onclick : () => c.goView('store')})));
  return out;
}

// ---- servers ----

function servers(c) {
  const {ST, UI} = c;
  const add = async () => {
    const name = document.getElementById('srv-name').value.trim();
    const address = document.getElementById('srv-addr').value.trim();
    if (!address) return c.toast({kind : 'err', text : 'Enter the server address.'});
    const r = await c.act('servers.add', {name, address}, 'Server added.');
    if (r.ok) {
      document.getElementById('srv-name').value = '';
      document.getElementById('srv-addr').value = '';
    }
  };
  const row = (r) => h(
      'li',
      {class : `srv-row${r.featured ? ' featured' : ''}`},
      r.status.favicon ? h('img', {class : 'srv-icon', alt : '', src : r.status.favicon})
                       : h('span', {class : 'srv-icon blank'}, icon('server')),
      h('div', {class : 'srv-main'}, h('strong', {class : 'srv-title', text : r.name}),
        h('small', {class : 'muted', text : r.address}),
        r.status.motd ? h('p', {class : 'motd', text : r.status.motd}) : null),
      h('span', {
        class : `pill ${r.status.online ? 'on' : 'off'}`,
        text : r.status.online ? `${r.status.players}/${r.status.max} · ${r.status.ping} ms` : 'Offline'
      }),
      h('button', {
        class : 'btn primary sm',
        type : 'button',
        text : 'Join',
        'data-k' : `srv-join-${r.id}`,
        'aria-label' : `Join ${r.name}`,
        disabled : ST.game.busy || ST.game.running,
        onclick : () => c.launch(r.id)
      }),
      r.featured
          ? h('span', {class : 'tag', text : 'Featured'})
          : h('button', {
              class : 'icon-btn sm',
              type : 'button',
              'data-k' : `srv-remove-${r.id}`,
              'aria-label' : `Remove ${r.name}`,
              onclick : () => c.confirmModal('Remove server?', `${r.name} (${r.address}) leaves your list.`,
                                             'Remove', () => c.act('servers.remove', {id : r.id}))
            },
              icon('trash')),
  );
  // The popular directory shows unless the community's site configuration turns it off.
  const popularOn = ST.site.features.popularServers !== false && Array.isArray(ST.popular.servers);
  const tab = popularOn ? (UI.srvTab ??= c.store.get('srvTab', 'popular')) : 'mine';
  const tabs = popularOn ? tabList({
    id : 'srv',
    label : 'Server lists',
    tabs : [ [ 'popular', 'Popular' ], [ 'mine', 'My servers' ] ],
    selected : tab,
    choose : (k) => ((UI.srvTab = k), c.store.set('srvTab', k), c.render()),
  })
                         : null;
  if (tab === 'popular')
    return [
      head('Servers', 'Popular servers that work with this launcher’s 1.8 client.'), tabs,
      tabPanel('srv', tab, {class : 'srv-panel'}, popularPanel(c))
    ];
  return [
    head('Servers', 'Your own list. Join any of them with this launcher’s mods.',
         h('button', {class : 'btn ghost', type : 'button', 'data-k' : 'srv-refresh', onclick : () => c.act('servers.refresh')},
           icon('refresh'), 'Refresh')),
    tabs,
    h('ul', {class : 'srv-list', id : popularOn ? 'srv-panel' : null, role : popularOn ? 'tabpanel' : null},
      ST.servers.map(row)),
    card(
        'add-srv',
        h('h2', {text : 'Add a server'}),
        h(
            'form',
            {class : 'row wrap', onsubmit : (e) => (e.preventDefault(), add())},
            h('label', {class : 'field grow'}, h('span', {text : 'Name'}), h('input', {
                id : 'srv-name',
                'data-k' : 'srv-name',
                type : 'text',
                maxlength : '48',
                placeholder : 'My server',
                autocomplete : 'off'
              })),
            h('label', {class : 'field grow'}, h('span', {text : 'Address'}), h('input', {
                id : 'srv-addr',
                'data-k' : 'srv-addr',
                type : 'text',
                maxlength : '253',
                placeholder : 'play.example.net:25565',
                autocomplete : 'off',
                spellcheck : 'false'
              })),
            h('button', {class : 'btn primary', type : 'submit', 'data-k' : 'srv-add'}, icon('plus'), 'Add'),
            ),
        ),
  ];
}

// ---- screenshots ----

function screenshots(c) {
  const list = c.ST.screenshots;
  const open = (i) => lightbox(c, i);
  return [
    head('Screenshots',
         list.length ? `${list.length} picture${list.length === 1 ? '' : 's'} from your game`
                     : 'Press F2 in game to take one.',
         h('button',
           {'data-k' : 'shots-folder', class : 'btn ghost', type : 'button', onclick : () => c.act('openPath', {which : 'screenshots'})},
           icon('folder'), 'Open folder')),
    list.length ? h('div', {class : 'shots'},
                    list.map((s, i) => h('button', {'data-k' : `shot-${s.name}`, 
                               class : 'shot',
                               type : 'button',
                               'aria-label' : `Open ${s.name}`,
                               onclick : () => open(i)
                             },
                                         h('img', {
                                           alt : '',
                                           loading : 'lazy',
                                           src : `/api/screenshots/${encodeURIComponent(s.name)}?thumb=1`
                                         }),
                                         h('span', {class : 'shot-cap', text : fmtTime(s.time)}))))
                : empty('image', 'No screenshots yet',
                        'Your screenshots show up here as soon as you take them in game.'),
  ];
}

// The lightbox pages in place, so the button pressed keeps the focus; deleting asks first, and going back
// from that question returns to the same picture.
function lightbox(c, i) {
  const list = c.ST.screenshots;
  if (!list[i]) return;
  const img = h('img', {class : 'lightbox-img', alt : ''});
  const cap = h('p', {class : 'muted small'});
  const show = () => {
    const s = list[i];
    img.src = `/api/screenshots/${encodeURIComponent(s.name)}`;
    img.alt = s.name;
    cap.textContent = `${fmtTime(s.time)} · ${fmtBytes(s.size)}`;
    m.box.querySelector('header h2').textContent = s.name;
  };
  const go = (d) => {
    i = (i + d + list.length) % list.length;
    show();
  };
  const remove = () => {
    const {name} = list[i];
    c.confirmModal('Delete this screenshot?', `${name} moves to the Trash.`, 'Delete',
                   () => c.act('screenshots.delete', {name}), () => lightbox(c, i));
  };
  const m = c.modal({
    title : list[i].name,
    wide : true,
    body : [ img, cap ],
    actions : [
      {label : 'Previous', kind : 'ghost', run : () => (go(-1), false)},
      {label : 'Next', kind : 'ghost', safe : true, run : () => (go(1), false)},
      {label : 'Open', kind : 'ghost', run : () => (c.act('screenshots.open', {name : list[i].name}), false)},
      {label : 'Delete', kind : 'danger', run : () => (remove(), false)}, // the question replaces this dialog
    ],
  });
  show();
  m.box.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') go(-1);
    if (e.key === 'ArrowRight') go(1);
  });
}

export const VIEWS = {
  home : {
    keys : [
      'app', 'hero', 'status', 'crash', 'game', 'server', 'news', 'patches', 'friends', 'discord', 'ads', 'store',
      'site', 'settings', 'account'
    ],
    draw : home,
    local : (c) => c.UI.adIndex || 0,
  },
  servers : {
    keys : [ 'servers', 'game', 'popular', 'site' ],
    draw : servers,
    local : (c) => [c.UI.srvTab, c.store.get('popSort', ''), c.store.get('popCat', ''), c.store.get('popJoinable', true),
                    c.store.get('popAsked', false)],
  },
  mods : modsView,
  updates : updatesView,
  clientopts : clientoptsView,
  screenshots : {keys : [ 'screenshots' ], draw : screenshots},
  store : storeView,
  discord : discordView,
  friends : friendsView,
  settings : settingsView,
};
