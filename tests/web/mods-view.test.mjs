// The Mods and Updates views' logic without a browser: which lane a mod belongs in, the nav badge, the update
// check's state, and the preview backend's answers to the mods actions, in the launcher's shapes.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {demoAct, demoUpload, prettyName, sampleMods} from '../../web/lib/sample-mods.js';
import {checkState, groupMods, isModUpload, laneOf, modsBadge} from '../../web/lib/view-mods.js';

const MOD_KEYS = [
  'id', 'file', 'name', 'version', 'description', 'authors', 'mc', 'size', 'enabled', 'locked', 'lockReason',
  'source', 'warn', 'origin', 'project', 'updateTo'
];
const ALWAYS = [ 'id', 'file', 'name', 'size', 'enabled', 'locked', 'source' ];

const state = () =>
    ({...sampleMods(), game : {running : false, busy : false, busyLabel : '', optifine : {enabled : true}}});

describe('lanes', () => {
  const mk = (o) => ({
    id : o.file,
    file : 'x.jar',
    name : 'X',
    size : 1,
    enabled : true,
    locked : false,
    source : 'user',
    ...o
  });

  test('locked mods and the Forge row are core; the rest go by their switch', () => {
    assert.equal(laneOf(mk({locked : true, source : 'server'})), 'core');
    assert.equal(laneOf(mk({locked : true, source : 'core', enabled : false})), 'core');
    assert.equal(laneOf(mk({id : 'forge', source : 'loader', locked : true, enabled : false})), 'core');
    assert.equal(laneOf(mk({})), 'on');
    assert.equal(laneOf(mk({enabled : false})), 'off');
    assert.equal(laneOf(mk({source : 'optifine'})), 'on'); // OptiFine is not locked
  });

  test('grouping counts, filters, and follows where the player sent a mod', () => {
    const mods = [
      mk({file : 'a.jar', name : 'Alpha', locked : true, source : 'core'}),
      mk({file : 'b.jar', name : 'Beta', warn : 'Made for Minecraft 1.12.2 — it will probably crash 1.8.9.'}),
      mk({
        file : 'c.jar',
        name : 'Gamma',
        enabled : false,
        warn : 'Made for Minecraft 1.7.10 — it will probably crash 1.8.9.'
      }),
      mk({file : 'd.jar', name : 'Delta', authors : 'Someone'}),
    ];
    let g = groupMods(mods);
    assert.deepEqual([ g.core, g.on, g.off ].map((l) => l.map((m) => m.file)),
                     [ [ 'a.jar' ], [ 'b.jar', 'd.jar' ], [ 'c.jar' ] ]);
    assert.equal(g.total, 4);
    assert.equal(g.enabled, 3);
    assert.equal(g.warnings, 1, 'a warning on a switched-off mod does not count');

    g = groupMods(mods,
                  {moved : new Map([ [ 'b.jar', 'off' ], [ 'd.jar', 'trash' ], [ 'a.jar', 'trash' ] ])});
    assert.deepEqual([ g.core, g.on, g.off ].map((l) => l.map((m) => m.file)),
                     [ [ 'a.jar' ], [], [ 'b.jar', 'c.jar' ] ]);
    assert.equal(g.total, 3);
    assert.equal(g.warnings, 0);

    g = groupMods(mods, {filter : ' SOME'});
    assert.deepEqual(g.on.map((m) => m.file), [ 'd.jar' ]);
    assert.equal(g.shown, 1);
    assert.equal(g.total, 4, 'the filter hides cards, not mods');
  });

  test('grouping survives missing or odd lists', () => {
    assert.equal(groupMods(undefined).total, 0);
    assert.equal(groupMods([ null, 3, 'x' ]).total, 0);
  });
});

describe('badge and update check', () => {
  test('the Mods badge is enabled mods with a warning plus available updates', () => {
    const st = state();
    assert.equal(modsBadge(st), 1 + 2);
    assert.equal(modsBadge({mods : [], discover : {}}), 0);
    assert.equal(modsBadge({}), 0);
    assert.equal(modsBadge({
                   mods : [ {enabled : false, warn : 'x'}, {enabled : true, warn : ''} ],
                   discover : {updates : [ {} ]}
                 }),
                 1);
  });

  test('never checked, checking, checked', () => {
    assert.equal(checkState({}), 'never');
    assert.equal(checkState(undefined), 'never');
    assert.equal(checkState({checked : ''}, true), 'checking');
    assert.equal(checkState({checking : true, checked : '2026-01-02T10:00:00Z'}), 'checking');
    assert.equal(checkState({checked : '2026-01-02T10:00:00Z'}), 'checked');
  });

  test('the drop zone takes .jar and .zip files', () => {
    assert.ok(isModUpload('Patcher-1.8.9.JAR'));
    assert.ok(isModUpload('pack.zip'));
    assert.ok(!isModUpload('notes.txt'));
    assert.ok(!isModUpload('mod.jar.disabled'));
    assert.ok(!isModUpload(undefined));
  });
});

describe('sample data', () => {
  test('mods, modules and updates have the launcher’s shapes', () => {
    const {mods, modules, discover} = sampleMods();
    assert.ok(mods.length >= 12);
    assert.equal(mods[0].id, 'forge');
    assert.equal(mods[0].source, 'loader');
    for (const m of mods) {
      for (const k of Object.keys(m))
        assert.ok(MOD_KEYS.includes(k), `unknown ModView key ${k}`);
      for (const k of ALWAYS)
        assert.ok(k in m, `${m.file} lacks ${k}`);
      for (const [k, v] of Object.entries(m))
        assert.notEqual(v, '', `${m.file}: empty ${k} is left out`);
      assert.equal(m.id === 'forge' || m.id === (m.enabled ? m.file : `${m.file}.disabled`), true, m.id);
      assert.equal(!!m.lockReason, m.locked, `${m.file}: locked mods carry their reason`);
    }
    // The launcher's order after the Forge row: locked first, then by name.
    const rest = mods.slice(1);
    const sorted = [...rest ].sort((a, b) => (a.locked !== b.locked ? (a.locked ? -1 : 1)
                                              : a.name.toLowerCase() < b.name.toLowerCase() ? -1
                                                                                            : 1));
    assert.deepEqual(rest.map((m) => m.file), sorted.map((m) => m.file));
    assert.ok(mods.some((m) => m.source === 'core' && m.name === 'Ferrowynd Core'));
    assert.equal(mods.filter((m) => m.warn).length, 1);
    assert.match(mods.find((m) => m.warn).warn,
                 /^Made for Minecraft 1\.12\.2 — it will probably crash 1\.8\.9\.$/);

    for (const m of modules) {
      assert.deepEqual(Object.keys(m).filter((k) => !['locked', 'key'].includes(k)),
                       [ 'id', 'name', 'description', 'category', 'enabled' ]);
      if ('locked' in m) assert.equal(m.locked, true, 'locked is left out when false');
    }
    assert.deepEqual(Object.keys(discover), [ 'curseforge', 'updates', 'checking', 'checked', 'categories' ]);
    assert.equal(discover.updates.length, 2);
    for (const u of discover.updates) {
      assert.deepEqual(Object.keys(u),
                       [ 'file', 'title', 'source', 'project', 'from', 'to', 'versionId', 'type' ]);
      const m = mods.find((x) => x.file === u.file);
      assert.equal(m?.updateTo, u.to, 'the mod list is annotated with the update');
    }
    assert.equal(discover.checked, '', 'never checked, so the page checks by itself');
  });

  test('prettyName as the launcher gives it', () => {
    assert.equal(prettyName('Better_Sprint-v2.1.0.jar'), 'Better Sprint');
    assert.equal(prettyName('JourneyMap-1.8.9-5.1.4.jar.disabled'), 'JourneyMap');
    assert.equal(prettyName('1.8.9-thing.jar'), '1.8.9 thing');
  });
});

describe('preview actions', () => {
  test('switching a mod renames it and refuses required ones', () => {
    const st = state();
    const nei = st.mods.find((m) => m.name === 'Not Enough Items');
    assert.deepEqual(demoAct(st, 'mods.toggle', {id : nei.id, enabled : true}), {ok : true});
    assert.equal(nei.id, nei.file);
    assert.equal(nei.enabled, true);
    assert.equal(demoAct(st, 'mods.toggle', {id : nei.id}).error, 'missing state');
    assert.match(demoAct(st, 'mods.toggle', {id : 'forge', enabled : false}).error, /required mod/);
    const opti = st.mods.find((m) => m.source === 'optifine');
    demoAct(st, 'mods.toggle', {id : opti.id, enabled : false});
    assert.equal(st.game.optifine.enabled, false);
    st.game.running = true;
    assert.match(demoAct(st, 'mods.toggle', {id : nei.id, enabled : false}).error, /^close Minecraft first/);
  });

  test('removing toasts an Undo that restores the mod once', () => {
    const st = state();
    const m = st.mods.find((x) => x.name === 'ToggleChat');
    const r = demoAct(st, 'mods.remove', {id : m.id});
    assert.equal(r.ok, true);
    assert.deepEqual(
        r.toast, {kind : 'info', text : 'ToggleChat removed.', undo : {type : 'mods.restore', id : m.id}});
    assert.ok(!st.mods.includes(m));
    assert.equal(demoAct(st, r.toast.undo.type, {id : r.toast.undo.id}).ok, true);
    assert.ok(st.mods.some((x) => x.file === m.file));
    assert.equal(demoAct(st, 'mods.restore', {id : m.id}).error, 'nothing to undo');
    const opti = st.mods.find((x) => x.source === 'optifine');
    assert.match(demoAct(st, 'mods.remove', {id : opti.id}).error, /^switch OptiFine off instead/);
  });

  test('modules switch, except the locked ones', () => {
    const st = state();
    assert.equal(demoAct(st, 'modules.toggle', {id : 'ping', enabled : true}).ok, true);
    assert.equal(st.modules.find((m) => m.id === 'ping').enabled, true);
    assert.equal(demoAct(st, 'modules.toggle', {id : 'autosprint', enabled : false}).error,
                 'Auto Sprint is part of Ferrowynd Core and always stays on');
    assert.equal(demoAct(st, 'modules.toggle', {id : 'nope', enabled : false}).error, 'unknown module');
    st.game.running = true;
    assert.equal(demoAct(st, 'modules.toggle', {id : 'ping', enabled : false}).toast.text,
                 'Saved. In game, press Right Shift to change modules live.');
  });

  test('a check runs in the background and reports as the launcher does', () => {
    const st = state();
    const r = demoAct(st, 'discover.check');
    assert.equal(st.discover.checking, true);
    assert.deepEqual(demoAct(st, 'discover.check'), {ok : true},
                     'a second check while one runs says nothing');
    assert.deepEqual(r.then.run(st), {kind : 'info', text : '2 mod updates available.'});
    assert.equal(st.discover.checking, false);
    assert.match(st.discover.checked, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    st.discover.updates = [];
    assert.deepEqual(demoAct(st, 'discover.check').then.run(st),
                     {kind : 'ok', text : 'Your downloaded mods are up to date.'});
  });

  test('updating one by file name in any case, then all with an empty list', () => {
    const st = state();
    const r = demoAct(st, 'discover.update', {ids : [ 'betterfps-1.4.4.JAR' ]});
    assert.equal(r.ok, true);
    assert.equal(st.game.busy, true);
    assert.match(demoAct(st, 'discover.update', {ids : []}).error, /busy/);
    assert.deepEqual(r.then.run(st), {kind : 'ok', text : 'Updated BetterFps.'});
    assert.deepEqual(st.discover.updates.map((u) => u.title), [ 'Chatting' ]);
    const fps = st.mods.find((m) => m.name === 'BetterFps');
    assert.equal(fps.version, '1.4.8');
    assert.ok(!('updateTo' in fps));
    demoAct(st, 'discover.update', {ids : []}).then.run(st);
    assert.equal(st.discover.updates.length, 0);
    assert.equal(demoAct(st, 'discover.update', {ids : []}).error, 'no updates to install');
  });

  test('uploads follow AddMod\'s name rules', () => {
    const st = state();
    assert.deepEqual(demoUpload(st, 'Cool_Mod-1.2.jar', 10), {ok : true, name : 'Cool Mod'});
    assert.match(demoUpload(st, 'Cool_Mod-1.2.jar').error, /already installed/);
    assert.match(demoUpload(st, '.hidden.jar').error, /^Only \.jar or \.zip/);
    assert.match(demoUpload(st, 'x.exe').error, /^Only \.jar or \.zip/);
    assert.equal(demoUpload(st, '../evil.jar').ok, true);
    assert.ok(st.mods.some((m) => m.file === 'evil.jar'));
  });

  test('other actions are left to the rest of the preview backend',
       () => { assert.equal(demoAct(state(), 'setSettings', {}), undefined); });
});
