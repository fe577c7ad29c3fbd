// The preview samples against the written shape of the launcher's view records, for the parts a launcher
// does not fill yet; and the check itself, on small cases of drift.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {sampleState} from '../../web/lib/sample.js';
import {partErrors, shapeErrors, SHAPES} from './snapshot-shapes.mjs';

describe('preview samples and the launcher’s records', () => {
  test('every sampled part has the shape the launcher will send', () => {
    const sample = sampleState();
    for (const part of Object.keys(SHAPES)) assert.deepEqual(partErrors(part, sample[part]), [], part);
  });

  test('the check finds what drifted and lets through what the records allow', () => {
    const shape = {name : 'string', 'icon?' : 'string', tags : [ 'string' ], rank : {tier : 'number'},
                   counts : {$map : 'number'}, featured : {$orNull : {id : 'string'}}};
    const good = {name : 'a', tags : [], rank : {tier : 1}, counts : {}, featured : null};
    const cases = [
      [ good, [] ],
      [ {...good, icon : 'x.png', counts : {a : 1}, featured : {id : 'f'}}, [] ],
      [ {...good, rank : ''}, [ '.rank: string, not an object' ] ],
      [ {...good, name : undefined}, [ '.name: undefined, not string' ] ],
      [ (({name, ...rest}) => rest)(good), [ '.name: missing' ] ],
      [ {...good, extra : 1}, [ '.extra: not in the launcher\'s record' ] ],
      [ {...good, tags : [ 'a', 2 ]}, [ '.tags[1]: number, not string' ] ],
      [ {...good, counts : {a : '1'}}, [ '.counts.a: string, not number' ] ],
      [ {...good, featured : {}}, [ '.featured.id: missing' ] ],
      [ {...good, icon : null}, [ '.icon: null, not string' ] ],
    ];
    for (const [value, want] of cases) assert.deepEqual(shapeErrors(value, shape), want, JSON.stringify(value));
  });

  test('a part may be empty as a whole, but not in its pieces', () => {
    assert.deepEqual(partErrors('owner', {}), []);
    assert.ok(partErrors('friends', {hub : {}, list : [], incoming : [], outgoing : [], unread : {}}).length > 0);
  });
});
