// The symbols' table: loaded once, in pages of TABLE_PAGE rows; then each
// poll asks only what changed since the version the page has. The rows
// are shown as the tree of tree.js, and only those in view are drawn: a
// table of 100 000 symbols costs the page what a screenful does.

import {api} from './api.js';
import {$, element, set_text} from './dom.js';
import {element_rows, element_values} from './elements.js';
import {keep_picked, take_samples} from './plot.js';
import {router_failed, serving} from './presence.js';
import {fill_detail, show_detail, start_detail} from './detail.js';
import {fill_line, note_change, on_row_answer, on_row_chosen, symbol_line} from './symbol_row.js';
import {build_tree, flatten} from './tree.js';

const TABLE_PAGE = 5000;
const ROW_HEIGHT = 30;  // px, as style.css gives each row of the table
const ROWS_AROUND = 10;  // drawn beyond the view, so a scroll shows no gap
const NUMERIC = /^(BOOL|BYTE|USINT|SINT|WORD|UINT|INT|DWORD|UDINT|DINT|LINT|ULINT|REAL|LREAL)$/;

// rows: the router's table, by its index; all: those and the elements of
// its arrays of scalars, which the page makes rows of from their arrays.
const table = {generation: null, version: 0, rows: [], all: [], byName: new Map(), tree: null};
const view = {filter: '', collapsed: new Set(), items: [], drawn: new Map()};

// A line that holds others folds them, or shows them again.
function fold(key) {
  if (view.collapsed.has(key)) {
    view.collapsed.delete(key);
  } else {
    view.collapsed.add(key);
  }
  show_lines();
}

// The lines the tree shows under the filter, drawn from the first.
function show_lines() {
  const {items, shown} = flatten(table.tree, view.filter, view.collapsed);
  view.items = items;
  // The router's symbols, and the elements the page made lines of apart.
  const elements = table.all.length - table.rows.length;
  const lines = elements ? ' lines' : ' symbols';
  $('symbols-more').textContent = !table.tree ? ''
      : view.filter ? shown + ' of ' + table.all.length + lines + ' match'
                    : table.rows.length + ' symbols' +
                          (elements ? ', ' + elements + ' elements of arrays' : '');
  draw_rows();
}

function group_line(item) {
  const tr = element('tr', 'group');
  const cell = element('td', 'name');
  cell.colSpan = 5;
  cell.style.setProperty('--depth', item.depth);  // style.css indents by it
  const toggle = element('button', 'toggle', (item.collapsed ? '▸ ' : '▾ ') + item.group.part);
  toggle.type = 'button';
  toggle.setAttribute('aria-expanded', String(!item.collapsed));
  toggle.addEventListener('click', () => fold(item.group.path));
  cell.append(toggle, element('span', 'note', ' ' + item.count));
  tr.append(cell);
  return tr;
}

// An array's elements, each its part of the array's value now.
function take_elements(row, at) {
  const values = element_values(row, row.elements.length);
  if (!values) {
    return;
  }
  row.elements.forEach((part, i) => {
    if (part.value !== values[i]) {
      part.value = values[i];
      note_change(part, at);
      redraw_row(part);
    }
  });
}

// What is forced now, as the router's status lists it: each symbol
// forced, and each structure or array that holds one (named by what is
// forced within it).
export function show_forced(forced) {
  const names = (forced || []).map((f) => f.name);
  const now = new Set(names);
  for (const row of table.all) {
    const is = now.has(row.name);
    const within = names.filter((name) => name.startsWith(row.name + '.') ||
                                          name.startsWith(row.name + '['));
    const was = (row.forcedWithin || []).join(' ');
    if (row.forced !== is || was !== within.join(' ')) {
      row.forced = is;
      row.forcedWithin = within.length ? within : null;
      redraw_row(row);
    }
  }
}

// A router serves again: a refusal for its absence no longer holds.
export function clear_row_refusals() {
  for (const row of table.all) {
    if (row.refusal && row.refusal.kind === 'refused') {
      row.refusal = {text: '', kind: ''};
      redraw_row(row);
    }
  }
  if ($('set-said').classList.contains('refused')) {
    $('set-said').textContent = '';
    $('set-said').classList.remove('refused');
  }
}

export function redraw_row(row) {
  const tr = view.drawn.get(row.name);
  if (tr) {
    fill_line(tr, row);
  }
}

// The lines in view and a few around them; the rest are two spacers of
// their height, so the box scrolls as if every line were there.
export function draw_rows() {
  const box = $('symbols-box');
  const body = $('symbol-rows');
  const shown = Math.ceil(box.clientHeight / ROW_HEIGHT) + 2 * ROWS_AROUND;
  // Never past the end: the lines may have become fewer than the scroll
  // the box still stands at.
  const first = Math.max(0, Math.min(Math.floor(box.scrollTop / ROW_HEIGHT) - ROWS_AROUND,
                                     view.items.length - shown));
  const last = Math.min(view.items.length, first + shown);
  const wanted = new Map();
  for (let i = first; i < last; ++i) {
    const item = view.items[i];
    // A group's line is drawn anew when what it says changes.
    wanted.set(item.row ? item.row.name
                        : 'group ' + item.count + (item.collapsed ? ' folded ' : ' ') +
                              item.group.path,
               item);
  }
  for (const [key, tr] of view.drawn) {
    if (!wanted.has(key)) {
      tr.remove();
      view.drawn.delete(key);
    }
  }
  const lines = [];
  for (const [key, item] of wanted) {
    let tr = view.drawn.get(key);
    if (!tr) {
      tr = item.row ? symbol_line(item) : group_line(item);
      view.drawn.set(key, tr);
    } else if (item.row) {
      fill_line(tr, item.row);
    }
    if (item.fold) {
      show_fold(tr, item);
    }
    lines.push(tr);
  }
  // What the first line in view lies in, above the lines.
  // (the line more than half in view, under the table's head).
  const top = view.items[Math.min(Math.round(box.scrollTop / ROW_HEIGHT), view.items.length - 1)];
  set_text($('symbols-path'), top && top.within ? 'in ' + top.within : '');
  const {above, below} = spacers(body);
  above.style.height = first * ROW_HEIGHT + 'px';
  below.style.height = (view.items.length - last) * ROW_HEIGHT + 'px';
  // Each line put in its place without moving those that stand right
  // already: a line moved is taken out and put back, which loses the
  // focus of a field typed in and the press of a button held down.
  let at = above.nextElementSibling;
  for (const tr of lines) {
    if (at === tr) {
      at = tr.nextElementSibling;
    } else {
      body.insertBefore(tr, at);
    }
  }
}

// A line that holds others: its fold's state and count.
function show_fold(tr, item) {
  let toggle = tr.querySelector('button.fold');
  if (!toggle) {
    toggle = element('button', 'fold');
    toggle.type = 'button';
    toggle.addEventListener('click', () => fold(item.row.name));
    const count = element('span', 'note fold-count');
    const name = tr.querySelector('td.name');
    name.prepend(toggle);
    name.append(count);
  }
  set_text(toggle, item.fold.collapsed ? '▸' : '▾');
  toggle.setAttribute('aria-expanded', String(!item.fold.collapsed));
  toggle.title = (item.fold.collapsed ? 'show the ' : 'fold the ') + item.fold.count + ' within';
  set_text(tr.querySelector('.fold-count'), ' ' + item.fold.count);
}

// The two spacers of the body, made once: the lines drawn lie between them.
function spacers(body) {
  if (!view.above) {
    view.above = element('tr', 'spacer');
    view.below = element('tr', 'spacer');
    body.replaceChildren(view.above, view.below);
  }
  return {above: view.above, below: view.below};
}

let drawPending = false;
export function draw_soon() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      draw_rows();
    });
  }
}

// The whole table, a page at a time; its version is that of the first
// page, so that the changes asked next cover every page.
async function load_table() {
  const first = await api('GET', '/api/symbols?first=0&count=' + TABLE_PAGE);
  let symbols = first.symbols;
  while (symbols.length < first.total) {
    const next = await api('GET', '/api/symbols?first=' + symbols.length + '&count=' + TABLE_PAGE);
    if (next.generation !== first.generation || next.symbols.length === 0) {
      return load_table();  // another router's table meanwhile
    }
    symbols = symbols.concat(next.symbols);
  }
  const row_of = (s) => ({
    name: s.name, lower: s.name.toLowerCase(), type: s.type, value: s.value,
    numeric: NUMERIC.test(s.type), changedAt: 0, markMs: 0, constant: Boolean(s.constant),
    forced: Boolean(s.forced), moves: s.moves || '', parent: s.parent || null,
  });
  const rows = symbols.map(row_of);
  const names = new Set(rows.map((r) => r.name));
  const all = [];
  for (const row of rows) {
    all.push(row);
    // An array whose elements the router's table does not list: each
    // element a row of its own under it, its value taken from the array's.
    const elements = element_rows(row);
    if (elements.length && !names.has(elements[0].name)) {
      row.elements = elements.map((e) => Object.assign(row_of(e), {constant: row.constant}));
      all.push(...row.elements);
    }
  }
  table.generation = first.generation;
  table.version = first.version;
  table.rows = rows;
  table.all = all;
  table.byName = new Map(all.map((r) => [r.name, r]));
  table.tree = build_tree(all);
  view.drawn.forEach((tr) => tr.remove());  // the old table's rows
  view.drawn.clear();
  keep_picked((name) => table.byName.has(name));
  show_lines();
}

export async function poll_symbols() {
  try {
    if (table.generation === null) {
      await load_table();
    } else {
      const answer = await api('GET', '/api/values?generation=' + table.generation +
                                      '&version=' + table.version);
      if (answer.reload) {
        await load_table();
      } else {
        table.version = answer.version;
        const at = Date.now();
        for (const [index, value] of answer.changed) {
          const row = table.rows[index];
          if (row && row.value !== value) {
            row.value = value;
            note_change(row, at);
            if (row.elements) {
              take_elements(row, at);
            }
          }
        }
      }
    }
    serving();
    take_samples(Date.now(), (name) => table.byName.get(name));
    draw_rows();
    fill_detail((name) => table.byName.get(name));
  } catch (error) {
    router_failed(error);
  }
}

export function start_table() {
  on_row_answer(redraw_row);
  on_row_chosen(show_detail);
  start_detail(redraw_row);
  $('symbols-box').addEventListener('scroll', draw_soon);
  window.addEventListener('resize', draw_soon);
  $('symbol-filter').addEventListener('input', () => {
    view.filter = $('symbol-filter').value.trim();
    $('symbols-box').scrollTop = 0;  // what matches, from its first line
    show_lines();
  });
}
