// The Friends view's pure parts: which Hub banner shows, the order of the list and the presence line.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {hubBanner, presenceText, sortFriends} from '../../web/lib/view-friends.js';

const hub = (over = {}) => ({configured : true, connected : true, linked : true, checking : false, offline : false,
                             keyChanged : false, ...over});

test('the banner follows the Hub state, a changed key first', () => {
  const cases = [
    [ 'no snapshot yet', undefined, 'unset' ],
    [ 'not configured', hub({configured : false, keyChanged : true}), 'unset' ],
    [ 'first check', hub({checking : true, linked : false}), 'checking' ],
    [ 'key changed while checking', hub({checking : true, keyChanged : true}), 'key' ],
    [ 'key changed', hub({connected : false, keyChanged : true}), 'key' ],
    [ 'offline, not linked', hub({connected : false, offline : true, linked : false}), 'offline' ],
    [ 'offline, linked', hub({connected : false, offline : true}), 'offline' ],
    [ 'not linked', hub({linked : false}), 'link' ],
    [ 'expired', hub({linked : false, error : 'Your link to the Ferrowynd Hub expired.'}), 'link' ],
    [ 'linked', hub(), 'linked' ],
  ];
  for (const [name, h, want] of cases) assert.equal(hubBanner(h), want, name);
});

test('friends in game come first, then launcher, away and offline, by name', () => {
  const list = [
    {name : 'zed', status : 'offline'}, {name : 'Amy', status : 'away'}, {name : 'bob', status : 'game'},
    {name : 'Al', status : 'game'}, {name : 'Cy', status : 'launcher'}, {name : 'Odd', status : 'dancing'},
  ];
  assert.deepEqual(sortFriends(list).map((f) => f.name), [ 'Al', 'bob', 'Cy', 'Amy', 'Odd', 'zed' ]);
});

test('the presence line says where a friend is', () => {
  assert.equal(presenceText({status : 'game', where : 'BedWars'}), 'In game · BedWars');
  assert.equal(presenceText({status : 'game', where : ''}), 'In game');
  assert.equal(presenceText({status : 'launcher', where : 'x'}), 'In the launcher');
  assert.equal(presenceText({status : 'away'}), 'Away');
  assert.equal(presenceText({status : 'offline', where : 'Not on Ferrowynd right now'}), 'Not on Ferrowynd right now');
  assert.equal(presenceText({status : 'offline'}), 'Offline');
});
