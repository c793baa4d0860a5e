// The page's pure modules under node: the trace stream cut into events
// however it arrives, the tree of dotted names and its lines under a
// filter and folds, the trace's lines filtered and exported. Run by node:
// node page_modules_test.mjs
import assert from 'node:assert';
import {build_tree, flatten} from '../plcsim/web/tree.js';
import {element_rows, split_values} from '../plcsim/web/elements.js';
import {numeric_value} from '../plcsim/web/values.js';
import {take_events} from '../plcsim/web/stream.js';
import {line_pieces, line_shown, symbol_split, trace_json_line} from '../plcsim/web/trace_lines.js';

let failed = 0;
function check(what, test) {
  try {
    test();
    console.log('ok ' + what);
  } catch (error) {
    ++failed;
    console.log('FAILED ' + what + ': ' + error.message);
  }
}

// The stream: the same events whatever the pieces it comes in.
const stream = 'id: 1\ndata: {"a":1}\n\n: keep-alive\n\nid: 2\ndata: x\ndata: y\n\n';
for (const cut of [1, 3, 7, 19, stream.length]) {
  check(`the stream in pieces of ${cut}`, () => {
    const got = [];
    let pending = '';
    for (let at = 0; at < stream.length; at += cut) {
      const {events, rest} = take_events(pending + stream.slice(at, at + cut));
      got.push(...events);
      pending = rest;
    }
    assert.deepStrictEqual(got, [{id: '1', data: '{"a":1}'}, {id: null, data: null},
                                 {id: '2', data: 'x\ny'}]);
    assert.strictEqual(pending, '');
  });
}

// The tree: a line per group and symbol, as a filter and the folds leave them.
const names = ['MAIN.a', 'MAIN.st.x', 'MAIN.st.y', 'GVL.b', 'top'];
const rows = names.map((name) => ({name, lower: name.toLowerCase()}));
const tree = build_tree(rows);
const lines = (filter, folded) => flatten(tree, filter, new Set(folded)).items.map(
    (i) => (i.row ? i.row.name : '+' + i.group.path + ' ' + i.count + (i.collapsed ? ' folded' : '')) +
           '@' + i.depth);
for (const [filter, folded, expected] of [
  ['', [], ['+MAIN 3@0', 'MAIN.a@1', '+MAIN.st 2@1', 'MAIN.st.x@2', 'MAIN.st.y@2', '+GVL 1@0',
            'GVL.b@1', 'top@0']],
  ['ST.Y', [], ['+MAIN 1@0', '+MAIN.st 1@1', 'MAIN.st.y@2']],
  ['', ['MAIN.st'], ['+MAIN 3@0', 'MAIN.a@1', '+MAIN.st 2 folded@1', '+GVL 1@0', 'GVL.b@1',
                     'top@0']],
  ['zzz', [], []],
  ['b', ['GVL'], ['+GVL 1 folded@0']],
]) {
  check(`the tree filtered by '${filter}', folded at [${folded}]`,
        () => assert.deepStrictEqual(lines(filter, folded), expected));
}
check('each row knows its leaf', () => assert.strictEqual(rows[1].leaf, 'x'));

// A symbol that holds others is one line that folds them: a structure,
// an array of structures and its elements, each under what holds it.
const held = [
  ['MAIN.st', null], ['MAIN.st.x', 'MAIN.st'], ['MAIN.a', null], ['MAIN.a[1]', 'MAIN.a'],
  ['MAIN.a[1].on', 'MAIN.a[1]'], ['MAIN.a[2]', 'MAIN.a'], ['MAIN.a[2].on', 'MAIN.a[2]'],
].map(([name, parent]) => ({name, parent, lower: name.toLowerCase()}));
const heldTree = build_tree(held);
const heldLines = (filter, folded) => flatten(heldTree, filter, new Set(folded)).items.map(
    (i) => (i.group ? '+' + i.group.path : (i.fold ? (i.fold.collapsed ? '>' : 'v') : '') +
            i.row.leaf) + '@' + i.depth + (i.within ? ' in ' + i.within : ''));
for (const [filter, folded, expected] of [
  ['', [], ['+MAIN@0', 'vst@1 in MAIN', 'x@2 in MAIN › st', 'va@1 in MAIN',
            'v[1]@2 in MAIN › a', 'on@3 in MAIN › a › [1]', 'v[2]@2 in MAIN › a',
            'on@3 in MAIN › a › [2]']],
  ['', ['MAIN.a'], ['+MAIN@0', 'vst@1 in MAIN', 'x@2 in MAIN › st', '>a@1 in MAIN']],
  ['a[2]', [], ['+MAIN@0', 'va@1 in MAIN', 'v[2]@2 in MAIN › a', 'on@3 in MAIN › a › [2]']],
]) {
  check(`what holds others folded at [${folded}], filtered by '${filter}'`,
        () => assert.deepStrictEqual(heldLines(filter, folded), expected));
}
check('a structure is one line, counted once with what it holds', () =>
  assert.strictEqual(flatten(heldTree, 'st', new Set()).shown, 2));

// The elements of an array of scalars, split at the list's own commas.
for (const [text, expected] of [
  ['10, 20, 30', ['10', '20', '30']],
  ["'a, b', 'it$'s', \"x,y\"", ["'a, b'", "'it$'s'", '"x,y"']],
  ['(a := 1, b := [1, 2]), (a := 2, b := [3, 4])', ['(a := 1, b := [1, 2])', '(a := 2, b := [3, 4])']],
  ['', []],
]) {
  check(`the list ${text} split`, () => assert.deepStrictEqual(split_values(text), expected));
}
check('an array of BOOLs: a row for each element, by its bounds', () => {
  assert.deepStrictEqual(
      element_rows({name: 'GVL.aAlarms', type: 'ARRAY[97..99] OF BOOL', value: 'FALSE, TRUE, FALSE'}),
      [{name: 'GVL.aAlarms[97]', type: 'BOOL', value: 'FALSE', parent: 'GVL.aAlarms'},
       {name: 'GVL.aAlarms[98]', type: 'BOOL', value: 'TRUE', parent: 'GVL.aAlarms'},
       {name: 'GVL.aAlarms[99]', type: 'BOOL', value: 'FALSE', parent: 'GVL.aAlarms'}]);
  assert.deepStrictEqual(element_rows({name: 'x', type: 'ARRAY[0..2] OF INT', value: '1, 2'}), []);
  // Two dimensions in one list, the last index running fastest.
  assert.deepStrictEqual(
      element_rows({name: 'm', type: 'ARRAY[1..2, -1..0] OF SINT', value: '1, 2, 3, 4'})
          .map((e) => e.name + '=' + e.value),
      ['m[1,-1]=1', 'm[1,0]=2', 'm[2,-1]=3', 'm[2,0]=4']);
  // An array of arrays: each element an array of its own, its elements under it.
  assert.deepStrictEqual(
      element_rows({name: 'a', type: 'ARRAY[1..2] OF ARRAY[3..4] OF INT', value: '[1, 2], [3, 4]'})
          .map((e) => e.name + ':' + e.type + '=' + e.value + '<' + e.parent),
      ['a[1]:ARRAY[3..4] OF INT=1, 2<a', 'a[1][3]:INT=1<a[1]', 'a[1][4]:INT=2<a[1]',
       'a[2]:ARRAY[3..4] OF INT=3, 4<a', 'a[2][3]:INT=3<a[2]', 'a[2][4]:INT=4<a[2]']);
  // Bounds past what a double holds exactly name their elements exactly.
  assert.deepStrictEqual(
      element_rows({name: 'b', type: 'ARRAY[9007199254740993..9007199254740994] OF BYTE',
                    value: '16#01, 16#02'}).map((e) => e.name),
      ['b[9007199254740993]', 'b[9007199254740994]']);
  assert.deepStrictEqual(element_rows({name: 'x', type: 'INT', value: '1'}), []);
});

// A value as the number plotted, in any form IEC 61131-3 writes one.
for (const [type, text, expected] of [
  ['WORD', '16#0003', 3], ['DWORD', '16#DEAD_BEEF', 0xdeadbeef], ['BYTE', '2#1010', 10],
  ['BYTE', '8#17', 15], ['WORD', 'WORD#16#00FF', 255], ['INT', '-40', -40], ['REAL', '21.5', 21.5],
  ['DINT', '1_000', 1000], ['BOOL', 'TRUE', 1], ['BOOL', 'FALSE', 0], ['STRING(8)', "'in'", null],
  ['INT', '', null], ['WORD', '16#', null],
]) {
  check(`${type} ${text} plotted as ${expected}`,
        () => assert.strictEqual(numeric_value(type, text), expected));
}

// The trace's lines.
const request = {event: 'request', pid: 7, port: 3, group: 61445, status: 0,
                 line: 'read MAIN.x [09 00] (4.6 us)', symbol: 'MAIN.x', symbol_at: [5, 6]};
for (const [client, group, expected] of [
  ['', '', true], ['7:3', '', true], ['7:4', '', false], ['', '61445', true],
  ['', '61446', false], ['', 'port', false],
]) {
  check(`a request shown for client '${client}' group '${group}'`,
        () => assert.strictEqual(line_shown(request, client, group), expected));
}
check('a port line is shown under port', () =>
  assert.ok(line_shown({event: 'open', pid: 1, port: 2}, '', 'port')));
check('a change is shown under changes alone, whoever made it', () => {
  const change = {event: 'change', pid: 7, port: 0, change: 'set MAIN.x 1'};
  assert.ok(line_shown(change, '', 'change'));
  assert.ok(line_shown(change, '7:0', 'change'));
  assert.ok(!line_shown(change, '', 'port'));
  assert.ok(!line_shown(change, '', '61445'));
  assert.ok(!line_shown({event: 'request', pid: 1, port: 2, group: 61445}, '', 'change'));
});
check('an exported line drops what the page was given beside it', () => {
  const raw = '{"event":"request","text":"a \\",\\"line\\":\\"","line":"read","symbol_at":[0,0]}';
  assert.strictEqual(trace_json_line(raw, {}), '{"event":"request","text":"a \\",\\"line\\":\\""}');
  assert.strictEqual(trace_json_line(undefined, {event: 'open', line: 'x', symbol_at: [0, 0]}),
                     '{"event":"open"}');
});
check('fields kept whole, one too long left to break', () => {
  assert.deepStrictEqual(line_pieces('read MAIN.x [09 00] (4.6 us)'),
                         [['read MAIN.x ', false], ['[09 00]', true], [' ', false],
                          ['(4.6 us)', true]]);
  const long = '(' + 'x'.repeat(45) + ')';
  assert.deepStrictEqual(line_pieces(long), [[long, false]]);
});
check('the symbol marked where it stands, and only there', () => {
  assert.deepStrictEqual(symbol_split(request), ['read ', 'MAIN.x', ' [09 00] (4.6 us)']);
  assert.strictEqual(symbol_split({...request, symbol_at: [4, 6]}), null);
});
process.exit(failed ? 1 : 0);
