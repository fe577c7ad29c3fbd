// The Popular tab's ranking and filters.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {filterPopular, recommendedScore, sortPopular} from '../../web/lib/view-servers.js';

const row = (id, over = {}) => ({
  id,
  name : id,
  address : `${id}.example`,
  categories : [],
  description : '',
  access : 'unknown',
  lang : '',
  status : {online : true, motd : '', players : 0, max : 100, ping : 30, version : '1.8.9', favicon : ''},
  icon : false,
  checked : true,
  old : false,
  saved : false,
  ...over,
});
const online = (players) => ({online : true, motd : '', players, max : 1000, ping : 30, version : '', favicon : ''});
const offline = {online : false, motd : '', players : 0, max : 0, ping : 0, version : '', favicon : ''};

describe('popular servers', () => {
  test('the recommended score adds up its parts', () => {
    const cases = [
      [ row('a', {access : 'premium', status : online(0)}), 0 ],
      [ row('a', {access : 'cracked', status : online(0)}), 400 ],
      [ row('a', {access : 'unknown', status : online(0)}), 120 ],
      [ row('a', {access : 'premium', status : online(999)}), 360 ],
      [ row('a', {access : 'premium', status : offline}), -2500 ],
      [ row('a', {access : 'premium', status : offline, checked : false}), 0 ],
      [ row('a', {access : 'premium', status : online(0), old : true}), -300 ],
      [ row('a', {access : 'premium', status : online(0), lang : 'pt'}), 150 ],
      [ row('a', {access : 'premium', status : online(0), categories : [ 'BedWars', 'SkyWars', 'Prison' ]}), 2000 ],
    ];
    for (const [r, want] of cases)
      assert.ok(Math.abs(recommendedScore(r, [ 'BedWars', 'Prison' ], 'pt-BR') - want) < 1e-9, JSON.stringify(r));
  });

  test('the liked, joinable, online server sorts first; ties go by name', () => {
    const rows = [
      row('Big', {access : 'premium', status : online(9000), categories : [ 'BedWars' ]}),
      row('down', {access : 'cracked', status : offline, categories : [ 'BedWars' ]}),
      row('liked', {access : 'cracked', status : online(10), categories : [ 'BedWars' ]}),
      row('newer', {access : 'cracked', status : online(500), categories : [ 'BedWars' ], old : true}),
      row('plain', {access : 'cracked', status : online(5000)}),
      row('alpha', {access : 'unknown', status : online(0)}),
      row('Beta', {access : 'unknown', status : online(0)}),
    ];
    const order = (sort) => sortPopular(rows, sort, [ 'BedWars' ], 'en-GB').map((r) => r.id);
    assert.deepEqual(order('recommended'), [ 'liked', 'Big', 'newer', 'plain', 'alpha', 'Beta', 'down' ]);
    assert.deepEqual(order('players'), [ 'Big', 'plain', 'newer', 'liked', 'alpha', 'Beta', 'down' ]);
    assert.deepEqual(order('az'), [ 'alpha', 'Beta', 'Big', 'down', 'liked', 'newer', 'plain' ]);
    assert.deepEqual(order('za'), [ 'plain', 'newer', 'liked', 'down', 'Big', 'Beta', 'alpha' ]);
  });

  test('filters: a category, the liked ones, and joinable with any account', () => {
    const rows = [
      row('a', {access : 'cracked', categories : [ 'BedWars' ]}),
      row('b', {access : 'premium', categories : [ 'BedWars', 'Prison' ]}),
      row('c', {access : 'unknown', categories : [ 'Survival' ]}),
    ];
    const ids = (opts) => filterPopular(rows, {interests : [ 'Prison' ], ...opts}).map((r) => r.id);
    assert.deepEqual(ids({}), [ 'a', 'b', 'c' ]);
    assert.deepEqual(ids({cat : 'BedWars'}), [ 'a', 'b' ]);
    assert.deepEqual(ids({cat : 'foryou'}), [ 'b' ]);
    assert.deepEqual(ids({joinable : true}), [ 'a' ]);
    assert.deepEqual(ids({cat : 'BedWars', joinable : true}), [ 'a' ]);
  });
});
