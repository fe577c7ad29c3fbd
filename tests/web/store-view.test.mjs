// The store basket, prices and picture checks, and the preview's answers to the store and client-option
// actions, without a browser.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {demoAct, sampleStore} from '../../web/lib/sample-store.js';
import {
  cartTotal,
  fmtPrice,
  normCart,
  OPTION_DEFS,
  optionValue,
  pruneCart,
  safeImage,
  storeItems
} from '../../web/lib/view-store.js';

describe('store helpers', () => {
  test('pictures only from the embedded art or https', () => {
    const cases = [
      [ 'assets/art/news2.jpg', 'assets/art/news2.jpg' ],
      [ 'assets/art/../../secret.png', '' ],
      [ 'https://cdn.example.net/a.png', 'https://cdn.example.net/a.png' ],
      [ 'http://cdn.example.net/a.png', '' ],
      [ 'javascript:alert(1)', '' ],
      [ 'data:image/png;base64,AAAA', '' ],
      [ '/api/skin/x', '' ],
      [ 'https://', '' ],
      [ 42, '' ],
    ];
    for (const [src, want] of cases)
      assert.equal(safeImage(src), want, String(src));
  });

  test('prices carry their currency, and an unknown code does not break them', () => {
    const cases = [
      [ 4.99, 'USD', '$4.99' ],
      [ 8, 'usd', '$8.00' ],
      [ 1234.5, 'EUR', '€1,234.50' ],
      [ 2.5, '', '2.50' ],
      [ 2.5, 'GOLD', '2.50 GOLD' ],
      [ NaN, 'USD', '' ],
      [ '4.99', 'USD', '' ],
    ];
    for (const [amount, cur, want] of cases)
      assert.equal(fmtPrice(amount, cur, 'en-US'), want, `${amount} ${cur}`);
  });

  test('the stored basket is cleaned, and pruned against the items the store still has', () => {
    assert.deepEqual(normCart([ 'a', 'a', 7, '', null, {}, 'x'.repeat(65), 'b' ]), [ 'a', '7', 'b' ]);
    assert.deepEqual(normCart('not a list'), []);
    assert.equal(normCart(Array.from({length : 40}, (_, i) => `i${i}`)).length, 30);

    const items = storeItems({
      categories : [
        {id : 'c', name : 'C', items : [ {id : 'one', price : 1}, {id : 42, price : 2}, null ]}, {id : 'd'}
      ],
      featured : {id : 'feat', price : 3},
    });
    assert.deepEqual([...items.keys() ], [ 'one', '42', 'feat' ]);
    assert.deepEqual(pruneCart([ 'one', 'gone', '42', 'feat' ], items), [ 'one', '42', 'feat' ]);
  });

  test('the basket total adds cents, and gives up on mixed currencies', () => {
    const items = storeItems({
      currency : 'USD',
      categories : [ {
        items : [
          {id : 'a', price : 0.1}, {id : 'b', price : 0.2}, {id : 'e', price : 5, currency : 'EUR'},
          {id : 'n'}
        ]
      } ],
    });
    assert.deepEqual(cartTotal([ 'a', 'b' ], items, 'USD'), {amount : 0.3, currency : 'USD'});
    assert.equal(cartTotal([ 'a', 'e' ], items, 'USD'), null);
    assert.equal(cartTotal([ 'a', 'n' ], items, 'USD'), null);
  });

  test('option values the controls show', () => {
    const def = (section, key) => OPTION_DEFS.find((d) => d.section === section && d.key === key);
    const cases = [
      [ def('crosshair', 'color'), 'ff8800', '#FF8800' ],
      [ def('crosshair', 'color'), '#ff88', '#FFFFFF' ],
      [ def('crosshair', 'size'), 40, 12 ],
      [ def('crosshair', 'size'), '7', 5 ],
      [ def('crosshair', 'style'), 'Cross', 'vanilla' ],
      [ def('minimap', 'enabled'), 'false', true ],
    ];
    for (const [d, v, want] of cases)
      assert.equal(optionValue(d, v), want, `${d.key} ${v}`);
    assert.equal(OPTION_DEFS.length, 29);
  });
});

describe('preview answers', () => {
  const fresh = () => ({account : {active : 'Emberfox'}, ...structuredClone(sampleStore())});

  test('buying and checking out follow the launcher’s rules', () => {
    const st = fresh();
    assert.deepEqual(demoAct(st, 'store.buy', {id : 'premium'}), {ok : true, opened : true});
    const cases = [
      [ 'store.buy', {id : 'nope'}, 'that item isn\'t in the store any more' ],
      [ 'store.checkout', {ids : []}, 'your cart is empty' ],
      [
        'store.checkout', {ids : Array.from({length : 31}, () => 'premium')},
        'that\'s too many items for one checkout'
      ],
      [
        'store.checkout', {ids : [ 'premium', 'gone' ]}, 'something in your cart isn\'t in the store any more'
      ],
    ];
    for (const [type, p, error] of cases)
      assert.deepEqual(demoAct(st, type, p), {ok : false, error}, JSON.stringify(p));
    st.account.active = 'x';
    assert.match(demoAct(st, 'store.checkout', {ids : [ 'premium' ]}).error, /^pick a profile first/);
    st.store.configured = false;
    assert.match(demoAct(st, 'store.buy', {id : 'premium'}).error, /isn't open yet/);
  });

  test('client options are checked, rounded and reset like the launcher does', () => {
    const st = fresh();
    const set = (section, key, value) => demoAct(st, 'clientOptions.set', {patch : {section, key, value}});
    assert.deepEqual(set('crosshair', 'size', 7.6), {ok : true});
    assert.equal(st.clientOptions.crosshair.size, 8);
    assert.deepEqual(set('minimap', 'size', 107), {ok : true});
    assert.equal(st.clientOptions.minimap.size, 108);
    assert.deepEqual(set('crosshair', 'color', 'ff8800'), {ok : true});
    assert.equal(st.clientOptions.crosshair.color, '#FF8800');
    const refused = [
      [ 'crosshair', 'size', 13, 'size must be between 1 and 12' ],
      [ 'crosshair', 'size', '7', 'that value isn\'t valid for size' ],
      [
        'minimap', 'position', 'custom',
        'a custom position is set by dragging the minimap in game (Right Shift)'
      ],
      [ 'crosshair', 'nope', 1, 'unknown option' ],
    ];
    for (const [section, key, value, error] of refused)
      assert.deepEqual(set(section, key, value), {ok : false, error}, `${key} ${value}`);
    assert.deepEqual(demoAct(st, 'clientOptions.set', {patch : {section : 'crosshair', key : 'size'}}),
                     {ok : false, error : 'bad option'});

    st.clientOptions.minimap.position = 'custom';
    st.clientOptions.minimapPlace.x = 0.5;
    assert.deepEqual(demoAct(st, 'clientOptions.reset', {which : 'minimap'}), {ok : true});
    assert.equal(st.clientOptions.minimap.position, 'top-right');
    assert.equal(st.clientOptions.minimapPlace.x, 0.99);
    assert.equal(st.clientOptions.crosshair.size, 8, 'other sections stay');
    assert.deepEqual(demoAct(st, 'clientOptions.reset', {which : 'hud'}),
                     {ok : false, error : 'unknown options'});
  });

  test('modules switch, except the locked ones', () => {
    const st = fresh();
    assert.deepEqual(demoAct(st, 'modules.toggle', {id : 'fps', enabled : false}), {ok : true});
    assert.equal(st.modules.find((m) => m.id === 'fps').enabled, false);
    assert.deepEqual(demoAct(st, 'modules.toggle', {id : 'autosprint', enabled : false}),
                     {ok : false, error : 'Auto Sprint is part of Ferrowynd Core and always stays on'});
    assert.deepEqual(demoAct(st, 'modules.toggle', {id : 'fps'}), {ok : false, error : 'missing state'});
    assert.equal(demoAct(st, 'launch', {}), undefined);
  });
});
