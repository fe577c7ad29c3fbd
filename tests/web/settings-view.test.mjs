// The settings view's decisions without a browser: which tab opens, the JSON types sent for number fields,
// the sync skip list, what the page believes about the Hub and about removing ads, and the preview backend's
// answers to the settings actions.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {backupTime, demoAct, joinAnd, sampleSettings} from '../../web/lib/sample-settings.js';
import {currentTab, hubState, intOf, removeAdsSteps, skipAfter} from '../../web/lib/view-settings.js';

describe('settings view decisions', () => {
  test('the tab: the one chosen now, else the stored one, else general', () => {
    const cases = [
      [ 'sync', 'game', 'sync' ],
      [ undefined, 'client', 'client' ],
      [ undefined, 'bogus', 'general' ],
      [ 'bogus', undefined, 'general' ],
      [ 'bogus', 'more', 'more' ],
    ];
    for (const [ui, stored, want] of cases)
      assert.equal(currentTab(ui, stored), want, `${ui} / ${stored}`);
  });

  test('number fields are sent as JSON integers, never as text or NaN', () => {
    const cases = [
      [ '4', 4 ],
      [ ' 1920 ', 1920 ],
      [ '1600.4', 1600 ],
      [ 3072, 3072 ],
      [ '', 0 ],
      [ '  ', 0 ],
      [ 'abc', 0 ],
    ];
    for (const [v, want] of cases) {
      const got = intOf(v);
      assert.equal(got, want, JSON.stringify(v));
      assert.equal(JSON.stringify({n : got}), `{"n":${want}}`);
    }
  });

  test('switching one sync category keeps the others as they were', () => {
    const cats = [ {id : 'options', on : true}, {id : 'waypoints', on : false}, {id : 'history', on : true} ];
    assert.deepEqual(skipAfter(cats, 'history', false), [ 'waypoints', 'history' ]);
    assert.deepEqual(skipAfter(cats, 'waypoints', true), []);
    assert.deepEqual(skipAfter(cats, 'options', true), [ 'waypoints' ]);
  });

  test('the Hub state from whichever part of the snapshot reports it', () => {
    const cases = [
      [ {}, {}, {}, 'none' ], // today's launcher: the Hub parts report nothing
      [ {hubOn : false}, {hubOn : false}, {configured : false}, 'none' ],
      [ {hubOn : true, linked : false}, {}, {}, 'unlinked' ],
      [ {}, {hubOn : true, linked : true}, {}, 'linked' ],
      [ {}, {}, {configured : true, linked : true}, 'linked' ],
      [ {hubOn : 'yes', linked : 'yes'}, {}, {}, 'none' ],
    ];
    for (const [sync, ads, hub, want] of cases)
      assert.equal(hubState(sync, ads, hub), want, JSON.stringify([ sync, ads, hub ]));
  });

  test('removing ads: each step that cannot work here says why', () => {
    const buyNo = "The server's store isn't connected yet, so ask staff how to remove ads.";
    const noHub = 'Removing ads needs the Ferrowynd Hub on the server.';
    const noLink =
        'Link your account first (Friends → Link account), so the launcher knows the purchase is yours.';
    const cases = [
      [ {canBuy : true, hubOn : true, linked : true}, '', '' ],
      [ {canBuy : false, hubOn : true, linked : true}, buyNo, '' ],
      [ {canBuy : true, hubOn : false, linked : false}, '', noHub ],
      [ {canBuy : true, hubOn : true, linked : false}, '', noLink ],
      [ {}, buyNo, noHub ],
    ];
    for (const [ads, buy, check] of cases)
      assert.deepEqual(removeAdsSteps(ads), {buy, check}, JSON.stringify(ads));
  });
});

describe('preview answers for the settings actions', () => {
  const fresh = () => ({
    ...sampleSettings(),
    game : {running : false, busy : false, java : {ok : true, version : '1.8.0_402'}, optifine : {}},
    settings : {},
  });

  test('refusals carry the launcher’s messages', () => {
    const cases = [
      [
        'not linked', (st) => (st.sync.linked = st.ads.linked = false), 'sync.now', {},
        'settings sync needs your account linked to the Ferrowynd Hub (Friends page)'
      ],
      [
        'playing', (st) => (st.game.running = true), 'sync.now', {},
        'settings sync waits until Minecraft closes'
      ],
      [ 'odd direction', () => {}, 'sync.now', {which : 'sideways'}, 'unknown sync direction' ],
      [ 'no backups', (st) => (st.sync.backups = 0), 'sync.restore', {}, "there's no backup yet" ],
      [ 'bad patch', () => {}, 'sync.options', {patch : [ 1 ]}, 'bad sync options' ],
      [
        'no stock folder', (st) => (st.sync.minecraft = false), 'import.minecraft', {ids : [ 'options' ]},
        "couldn't find the Minecraft Launcher's folder (.minecraft)"
      ],
      [
        'busy', (st) => (st.game.busy = true), 'installJava', {},
        'the launcher is busy — wait for the current task to finish'
      ],
      [
        'store off', (st) => (st.ads.canBuy = false), 'ads.buy', {},
        "the server's store isn't connected yet, so ask staff how to remove ads"
      ],
      [
        'no Hub', (st) => (st.ads.hubOn = false), 'ads.check', {},
        'removing ads needs the Ferrowynd Hub on the server'
      ],
    ];
    for (const [what, prep, type, payload, error] of cases) {
      const st = fresh();
      prep(st);
      assert.deepEqual(demoAct(st, type, payload), {ok : false, error}, what);
    }
    assert.equal(demoAct(fresh(), 'launch', {}), undefined,
                 'other actions are left to the rest of the preview');
  });

  test('sync options change only what the patch names', () => {
    const st = fresh();
    const before = structuredClone(st.sync);
    assert.deepEqual(demoAct(st, 'sync.options', {patch : {skip : [ 'history', 'nonsense' ]}}), {ok : true});
    assert.deepEqual(st.sync.categories.filter((c) => !c.on).map((c) => c.id), [ 'history' ]);
    assert.equal(st.sync.on, before.on);
    demoAct(st, 'sync.options', {patch : {device : `  ${'x'.repeat(60)} `, share : false}});
    assert.equal(st.sync.device, 'x'.repeat(40));
    assert.equal(st.sync.share, false);
    demoAct(st, 'sync.options', {patch : {device : '   '}});
    assert.equal(st.sync.device, 'This PC');
  });

  test('ads: not ad-free until the store was opened, then the cards go', () => {
    const st = fresh();
    assert.deepEqual(demoAct(st, 'ads.check', {}), {ok : true, adFree : false});
    assert.equal(st.ads.show, true);
    assert.deepEqual(demoAct(st, 'ads.buy', {}), {ok : true});
    assert.deepEqual(demoAct(st, 'ads.check', {}), {ok : true, adFree : true});
    assert.equal(st.ads.show, false);
    assert.deepEqual(st.ads.items, []);
    // Another sample state has bought nothing.
    assert.deepEqual(demoAct(fresh(), 'ads.check', {}), {ok : true, adFree : false});
  });

  test('signing out everywhere unlinks this PC', () => {
    const st = fresh();
    st.friends = {hub : {configured : true, linked : true, user : 'Emberfox'}};
    assert.deepEqual(demoAct(st, 'account.signOutAll', {}), {ok : true});
    assert.equal(hubState(st.sync, st.ads, st.friends.hub), 'unlinked');
    assert.equal(demoAct(st, 'account.signOutAll', {}).error,
                 'link your account first: type /link in game and enter the code');
  });

  test('texts are built the way the launcher builds them', () => {
    assert.equal(joinAnd([]), '');
    assert.equal(joinAnd([ '12 options' ]), '12 options');
    assert.equal(joinAnd([ '12 options', '3 servers', '2 resource packs' ]),
                 '12 options, 3 servers and 2 resource packs');
    assert.equal(backupTime(new Date(2025, 2, 4, 9, 5)), '4 Mar 09:05');
    assert.equal(backupTime(new Date(2025, 8, 30, 23, 59)), '30 Sep 23:59');
  });
});
