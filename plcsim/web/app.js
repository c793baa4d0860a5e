// The workbench page: the router's symbols, a plot of their values, faults
// on demand, the clients and the trace, all from plcsim web's JSON API.
// Whatever the router or its clients send is put on the page as text
// (textContent), never as markup.
'use strict';

const SYMBOL_POLL_MS = 250;
const STATUS_POLL_MS = 1000;
const PLOT_SPAN_MS = 60000;
const TRACE_LINES_SHOWN = 400;
const TRACE_LINES_KEPT = 2000;
const CHANGE_MARK_MS = 1200;  // at most; less for a value that changes more often
const NUMERIC = /^(BOOL|BYTE|USINT|SINT|WORD|UINT|INT|DWORD|UDINT|DINT|LINT|ULINT|REAL|LREAL)$/;
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
                 '#17becf'];
// The request groups' names by number. GROUPS comes before this script in
// the one the page loads: the build takes it from wire/groups.h, the list
// the router itself is built from.
const GROUP_NAMES = Object.fromEntries(GROUPS.map((g) => [g.number, g.name]));

const $ = (id) => document.getElementById(id);

// The token that opens the API. plcsim web prints it in the address's
// fragment (#token=…), which a browser never sends anywhere; the page
// keeps it in this tab's sessionStorage (kept per tab and per origin, so
// per port: no page of another port reads it), where a reload finds it,
// and takes it out of the address bar at once. Every call sends it as
// `Authorization: Bearer`, which no browser adds by itself: no cookie.
const TOKEN = (() => {
  const given = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (given) {
    sessionStorage.setItem('plcsim-workbench-token', given[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem('plcsim-workbench-token') || '';
})();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) {
    e.className = className;
  }
  if (text !== undefined) {
    e.textContent = text;
  }
  return e;
}

// One call of the API: the answer's JSON, or an Error that carries the
// API's words (or the network's) and the HTTP status.
async function api(method, path, body) {
  const options = {method, cache: 'no-store', headers: {Authorization: 'Bearer ' + TOKEN}};
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    const error = new Error('plcsim web does not answer (has it stopped?)');
    error.status = 0;
    throw error;
  }
  let json = null;
  try {
    json = await response.json();
  } catch (e) {
    json = null;
  }
  if (!response.ok) {
    const error = new Error(json && json.error ? json.error : 'HTTP ' + response.status);
    error.status = response.status;
    throw error;
  }
  return json;
}

// The banner that says whether a router serves.
const router = {
  up: null,
  show(up, text) {
    const state = $('router-state');
    state.textContent = text;
    state.classList.toggle('down', !up);
    state.classList.toggle('up', up);
    const was = this.up;
    this.up = up;
    if (was !== false && !up) {
      went_old();
    } else if (was === false && up) {
      came_back();
    }
  },
  failed(error) {
    if (error.status === 401) {
      this.show(false, error.message);
    } else {
      this.show(false, 'No router: ' + error.message + '. The page carries on when one serves.');
    }
  },
};

// What a router showed is old the moment it goes: the values greyed, the
// clients' counts "–", a gap in the plot.
function went_old() {
  document.body.classList.add('old');
  $('ports').textContent = '–';
  $('handles').textContent = '–';
  for (const list of samples.values()) {
    list.push([Date.now(), null]);  // a gap up to the next value
  }
  draw_plot();
}

// A router serves again: every message about its absence no longer holds.
function came_back() {
  document.body.classList.remove('old');
  for (const row of table.rows) {
    if (row.refusal && row.refusal.kind === 'refused') {
      row.refusal = {text: '', kind: ''};
      redraw_row(row);
    }
  }
  if ($('set-said').classList.contains('refused')) {
    $('set-said').textContent = '';
    $('set-said').classList.remove('refused');
  }
  for (const id of ['fail-result', 'delay-result']) {
    if ($(id).classList.contains('refused')) {
      clear_result(id);
    }
  }
}

// A value that just changed is marked, for CHANGE_MARK_MS or half the time
// since its change before, whichever is less: a value that counts up each
// second blinks once a change, never stays lit.
function note_change(row, at) {
  const since = row.changedAt ? at - row.changedAt : Infinity;
  row.markMs = Math.min(CHANGE_MARK_MS, since / 2);
  row.changedAt = at;
}

// ---- symbols ---------------------------------------------------------------

// The table comes once, in pages of TABLE_PAGE rows; then each poll asks
// only what changed since the version the page has. The rows are shown as
// a tree by the parts of their dotted names, and only those in view are
// drawn: a table of 100 000 symbols costs the page what a screenful does.
const TABLE_PAGE = 5000;
const ROW_HEIGHT = 30;  // px, as style.css gives each row of the table
const ROWS_AROUND = 10;  // drawn beyond the view, so a scroll shows no gap

const table = {generation: null, version: 0, rows: [], byName: new Map(), tree: null};
const view = {filter: '', collapsed: new Set(), items: [], drawn: new Map()};
const samples = new Map();  // name -> [[time, number]...]
const picked = new Set();

function numeric_value(type, text) {
  if (type === 'BOOL') {
    return text === 'TRUE' ? 1 : 0;
  }
  // A bit string (BYTE, WORD ...) comes as 16#hex.
  const n = Number(text.startsWith('16#') ? '0x' + text.slice(3) : text);
  return Number.isFinite(n) ? n : null;
}

// The tree of the dotted names: each node holds, in the table's order,
// its sub-groups and its own symbols.
function build_tree(rows) {
  const root = {path: '', part: '', children: new Map(), order: []};
  for (const row of rows) {
    const parts = row.name.split('.');
    let node = root;
    for (let i = 0; i < parts.length - 1; ++i) {
      let child = node.children.get(parts[i]);
      if (!child) {
        const path = node.path ? node.path + '.' + parts[i] : parts[i];
        child = {path, part: parts[i], children: new Map(), order: []};
        node.children.set(parts[i], child);
        node.order.push({group: child});
      }
      node = child;
    }
    row.leaf = parts[parts.length - 1];
    node.order.push({row});
  }
  return root;
}

// The lines the table shows: the groups and the symbols that match the
// filter, in the tree's order, without what lies in a collapsed group.
function flatten() {
  const needle = view.filter.toLowerCase();
  const items = [];
  const walk = (node, depth) => {
    let matched = 0;
    for (const entry of node.order) {
      if (entry.row) {
        if (!needle || entry.row.lower.includes(needle)) {
          items.push({row: entry.row, depth});
          ++matched;
        }
        continue;
      }
      const at = items.length;
      items.push(null);  // the group's line, once its count is known
      const count = walk(entry.group, depth + 1);
      const collapsed = view.collapsed.has(entry.group.path);
      if (count === 0) {
        items.length = at;
        continue;
      }
      if (collapsed) {
        items.length = at + 1;
      }
      items[at] = {group: entry.group, depth, count, collapsed};
      matched += count;
    }
    return matched;
  };
  const shown = table.tree ? walk(table.tree, 0) : 0;
  view.items = items;
  $('symbols-more').textContent = !table.tree ? ''
      : needle ? shown + ' of ' + table.rows.length + ' symbols match'
               : table.rows.length + ' symbols';
  view.drawn.forEach((tr) => tr.remove());
  view.drawn.clear();
  draw_rows();
}

async function set_value(row, input) {
  row.refusal = {text: '', kind: ''};
  try {
    const now = await api('PUT', '/api/symbols/' + encodeURIComponent(row.name),
                          {value: input.value});
    row.refusal = {text: 'set to ' + now.value, kind: 'done'};
    row.draft = '';
    input.value = '';
    if (row.value !== now.value) {
      row.value = now.value;
      note_change(row, Date.now());
    }
  } catch (error) {
    row.refusal = {text: error.message, kind: 'refused'};
  }
  redraw_row(row);
  say_set(row);
}

// The last set's result in full under the table, where a phone, whose
// table has no room beside the field, shows it.
function say_set(row) {
  const said = $('set-said');
  const kind = row.refusal.kind;
  said.textContent = kind ? row.name + ': ' + row.refusal.text : '';
  said.classList.toggle('done', kind === 'done');
  said.classList.toggle('refused', kind === 'refused');
}

function group_line(item) {
  const tr = element('tr', 'group');
  const cell = element('td', 'name');
  cell.colSpan = 5;
  cell.style.setProperty('--depth', item.depth);  // style.css indents by it
  const toggle = element('button', 'toggle', (item.collapsed ? '▸ ' : '▾ ') + item.group.part);
  toggle.type = 'button';
  toggle.setAttribute('aria-expanded', String(!item.collapsed));
  toggle.addEventListener('click', () => {
    if (view.collapsed.has(item.group.path)) {
      view.collapsed.delete(item.group.path);
    } else {
      view.collapsed.add(item.group.path);
    }
    flatten();
  });
  cell.append(toggle, element('span', 'note', ' ' + item.count));
  tr.append(cell);
  return tr;
}

function symbol_line(item) {
  const row = item.row;
  const tr = element('tr');
  tr.dataset.name = row.name;
  const plotCell = element('td');
  if (row.numeric) {
    const box = element('input', 'pick');
    box.type = 'checkbox';
    box.title = 'Plot ' + row.name;
    box.checked = picked.has(row.name);
    box.addEventListener('change', () => {
      if (box.checked) {
        picked.add(row.name);
      } else {
        picked.delete(row.name);
        samples.delete(row.name);
      }
      draw_legend();
      draw_plot();
    });
    plotCell.append(box);
  }
  const name = element('td', 'name', row.leaf);
  name.title = row.name + ' (' + row.type + ')';
  name.style.setProperty('--depth', item.depth);
  const setCell = element('td', 'set');
  const form = element('form');
  const input = element('input', 'set-value');
  input.placeholder = 'new value';
  input.value = row.draft || '';
  input.setAttribute('aria-label', 'new value of ' + row.name);
  input.addEventListener('input', () => {
    row.draft = input.value;
  });
  const button = element('button', 'set-button', 'Set');
  button.type = 'submit';
  // A force holds the value typed whatever the program and its clients
  // do, until it is let go; a constant takes neither.
  const force = element('button', 'force-button', 'Force');
  force.type = 'button';
  force.title = 'hold ' + row.name + ' at the value typed, as plcsim force does';
  force.addEventListener('click', () => force_value(row, input));
  const unforce = element('button', 'unforce-button', 'Unforce');
  unforce.type = 'button';
  unforce.title = 'let ' + row.name + ' go, as plcsim unforce does';
  unforce.addEventListener('click', () => unforce_value(row));
  form.append(input, button, force, unforce, element('span', 'refusal'));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    set_value(row, input);
  });
  if (row.constant) {
    for (const control of [input, button, force, unforce]) {
      control.disabled = true;
    }
    input.placeholder = 'a constant';
    input.title = row.name + ' is a constant: no client may write it';
  }
  setCell.append(form);
  const type = element('td', 'type', row.type);
  if (row.constant) {
    type.append(element('span', 'mark constant', ' constant'));
  }
  if (row.moves) {
    type.append(element('span', 'mark moves', ' ' + row.moves));
  }
  tr.append(plotCell, name, type, element('td', 'value'), setCell);
  fill_line(tr, row);
  return tr;
}

// What of a symbol's line changes: its value, whether it just changed,
// and what became of the last set.
function fill_line(tr, row) {
  const value = tr.querySelector('td.value');
  if (value.textContent !== row.value) {
    value.textContent = row.value;
  }
  value.classList.toggle('forced', row.forced);
  value.title = row.forced ? 'forced: held at this value until it is let go' : '';
  tr.querySelector('.unforce-button').hidden = !row.forced;
  value.classList.toggle('changed', Date.now() - (row.changedAt || 0) < (row.markMs || 0));
  const refusal = tr.querySelector('.refusal');
  const said = row.refusal || {text: '', kind: ''};
  if (refusal.textContent !== said.text) {
    refusal.textContent = said.text;
    refusal.title = said.text;
  }
  refusal.classList.toggle('refused', said.kind === 'refused');
  refusal.classList.toggle('done', said.kind === 'done');
}

async function force_value(row, input) {
  try {
    const now = await api('PUT', '/api/forces/' + encodeURIComponent(row.name),
                          {value: input.value});
    row.refusal = {text: 'forced at ' + now.value, kind: 'done'};
    row.forced = now.forced;
    row.value = now.value;
    row.changedAt = Date.now();
    row.draft = '';
    input.value = '';
  } catch (error) {
    row.refusal = {text: error.message, kind: 'refused'};
  }
  redraw_row(row);
}

async function unforce_value(row) {
  try {
    const now = await api('DELETE', '/api/forces/' + encodeURIComponent(row.name), {});
    row.refusal = {text: 'let go at ' + now.value, kind: 'done'};
    row.forced = now.forced;
  } catch (error) {
    row.refusal = {text: error.message, kind: 'refused'};
  }
  redraw_row(row);
}

// What is forced now, as the router's status lists it.
function show_forced(forced) {
  const now = new Set((forced || []).map((f) => f.name));
  for (const row of table.rows) {
    const is = now.has(row.name);
    if (row.forced !== is) {
      row.forced = is;
      redraw_row(row);
    }
  }
}

function redraw_row(row) {
  const tr = view.drawn.get(row.name);
  if (tr) {
    fill_line(tr, row);
  }
}

// The lines in view and a few around them; the rest are two spacers of
// their height, so the box scrolls as if every line were there.
function draw_rows() {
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
    wanted.set(item.row ? item.row.name : 'group:' + item.group.path, item);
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
    lines.push(tr);
  }
  const above = element('tr', 'spacer');
  above.style.height = first * ROW_HEIGHT + 'px';
  const below = element('tr', 'spacer');
  below.style.height = (view.items.length - last) * ROW_HEIGHT + 'px';
  // Kept in place where they stand already, so that a field being typed
  // in keeps its focus.
  const current = [...body.children].filter((tr) => !tr.classList.contains('spacer'));
  if (current.length !== lines.length || current.some((tr, i) => tr !== lines[i])) {
    body.replaceChildren(above, ...lines, below);
  } else {
    body.firstElementChild.replaceWith(above);
    body.lastElementChild.replaceWith(below);
  }
}

let drawPending = false;
function draw_soon() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      draw_rows();
    });
  }
}

function take_samples(at) {
  for (const name of picked) {
    const row = table.byName.get(name);
    const v = row ? numeric_value(row.type, row.value) : null;
    if (v === null) {
      continue;
    }
    let list = samples.get(name);
    if (!list) {
      list = [];
      samples.set(name, list);
    }
    list.push([at, v]);
    // A paused plot keeps what it shows until it goes on.
    const from = (plot.pausedAt !== null ? plot.pausedAt : at) - PLOT_SPAN_MS;
    while (list.length > 1 && list[1][0] < from) {
      list.shift();
    }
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
  const rows = symbols.map((s, index) => ({
    index, name: s.name, lower: s.name.toLowerCase(), type: s.type, value: s.value,
    numeric: NUMERIC.test(s.type), changedAt: 0, markMs: 0, constant: Boolean(s.constant),
    forced: Boolean(s.forced), moves: s.moves || '',
  }));
  const keep = new Set([...picked].filter((name) => rows.some((r) => r.name === name)));
  picked.clear();
  keep.forEach((name) => picked.add(name));
  for (const name of [...samples.keys()]) {
    if (!picked.has(name)) {
      samples.delete(name);
    }
  }
  table.generation = first.generation;
  table.version = first.version;
  table.rows = rows;
  table.byName = new Map(rows.map((r) => [r.name, r]));
  table.tree = build_tree(rows);
  flatten();
  draw_legend();
}

async function poll_symbols() {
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
          }
        }
      }
    }
    if (router.up !== true) {
      router.show(true, 'Router serving');
      poll_status();
    }
    take_samples(Date.now());
    draw_rows();
  } catch (error) {
    router.failed(error);
  }
}

// ---- the plot --------------------------------------------------------------

function colour_of(name) {
  const names = [...picked];
  return COLOURS[names.indexOf(name) % COLOURS.length];
}

function draw_legend() {
  const legend = $('legend');
  legend.replaceChildren();
  for (const name of picked) {
    const item = element('li');
    const swatch = element('span', 'swatch');
    swatch.style.backgroundColor = colour_of(name);
    item.dataset.name = name;
    item.append(swatch, document.createTextNode(name), element('span', 'range note'));
    legend.append(item);
  }
  if (picked.size === 0) {
    legend.append(element('li', 'note', 'Tick a number under Plot to draw it here.'));
  }
}

// The plot's state: paused at a moment (null: it follows now), the scale
// (one for all, or each symbol its own range), the pointer's x if over it.
const plot = {pausedAt: null, scale: 'one', pointerX: null};

function css_colour(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// The range of the samples of the names given, as round ticks.
function ticks_of(names) {
  let low = Infinity;
  let high = -Infinity;
  for (const name of names) {
    for (const [, v] of samples.get(name) || []) {
      if (v !== null) {
        low = Math.min(low, v);
        high = Math.max(high, v);
      }
    }
  }
  return round_ticks(low, high, 5);
}

// The value a symbol held at time t: its last sample at or before t
// (null in a gap, undefined before its first).
function value_at(name, t) {
  let held;
  for (const [at, v] of samples.get(name) || []) {
    if (at > t) {
      break;
    }
    held = v;
  }
  return held;
}

function draw_plot() {
  const canvas = $('plot');
  // Drawn at the size it is shown, in the screen's pixels.
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(canvas.clientWidth, 100);
  const height = Math.max(canvas.clientHeight, 100);
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const each = plot.scale === 'each';
  const left = each ? 24 : 64;
  const right = 10;
  const top = 10;
  const bottom = 24;
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px sans-serif';
  ctx.fillStyle = css_colour('--plot-text');
  ctx.strokeStyle = css_colour('--plot-grid');
  ctx.lineWidth = 1;
  const now = plot.pausedAt !== null ? plot.pausedAt : Date.now();
  const one = ticks_of(picked);
  const ranges = new Map([...picked].map((name) => [name, each ? ticks_of([name]) : one]));
  const x = (t) => left + (width - left - right) * (1 - (now - t) / PLOT_SPAN_MS);
  const y = (v, range) => top + (height - top - bottom) * (1 - (v - range.low) /
                                                              (range.high - range.low));
  // Across: the round ticks of the one scale, or quarters of each range
  // (their values in the legend). Up: a line every ten seconds.
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  const across = each ? [0, 0.25, 0.5, 0.75, 1].map((f) => ({low: 0, high: 1, v: f}))
                      : one.ticks.map((v) => ({low: one.low, high: one.high, v}));
  for (const line of across) {
    const at = y(line.v, line);
    ctx.beginPath();
    ctx.moveTo(left, at);
    ctx.lineTo(width - right, at);
    ctx.stroke();
    if (!each) {
      ctx.fillText(String(line.v), left - 6, at);
    }
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (let s = 0; s <= 60; s += 10) {
    const t = now - s * 1000;
    ctx.beginPath();
    ctx.moveTo(x(t), top);
    ctx.lineTo(x(t), height - bottom);
    ctx.stroke();
    ctx.fillText(s === 0 ? (plot.pausedAt !== null ? 'paused' : 'now') : '-' + s + ' s', x(t),
                 height - bottom + 6);
  }
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, 0, width - left - right, height);
  ctx.clip();
  ctx.lineWidth = 2;
  for (const name of picked) {
    const list = samples.get(name) || [];
    const range = ranges.get(name);
    ctx.strokeStyle = colour_of(name);
    ctx.beginPath();
    let last = null;  // a value holds until the next one; a gap holds nothing
    for (const [t, v] of list) {
      if (t > now) {
        break;
      }
      if (v === null) {
        if (last !== null) {
          ctx.lineTo(x(t), y(last, range));
        }
      } else if (last === null) {
        ctx.moveTo(x(t), y(v, range));
      } else {
        ctx.lineTo(x(t), y(last, range));
        ctx.lineTo(x(t), y(v, range));
      }
      last = v;
    }
    if (last !== null && (plot.pausedAt !== null || router.up)) {
      ctx.lineTo(x(now), y(last, range));
    }
    ctx.stroke();
  }
  ctx.restore();
  draw_readout(ctx, x, now, top, height - bottom);
  for (const [name, range] of ranges) {
    const span = document.querySelector('#legend li[data-name="' + CSS.escape(name) + '"] .range');
    if (span) {
      span.textContent = each ? ' ' + range.low + ' … ' + range.high : '';
    }
  }
}

// Under the pointer: a line at its moment and, below the plot, every
// plotted value then.
function draw_readout(ctx, x, now, top, bottom) {
  const readout = $('plot-readout');
  if (plot.pointerX === null || picked.size === 0) {
    readout.textContent = picked.size ? 'Point at the plot to read its values.' : '';
    return;
  }
  const left = x(now - PLOT_SPAN_MS);
  const right = x(now);
  const px = Math.min(Math.max(plot.pointerX, left), right);
  const t = now - PLOT_SPAN_MS * (right - px) / (right - left);
  ctx.lineWidth = 1;
  ctx.strokeStyle = css_colour('--plot-text');
  ctx.beginPath();
  ctx.moveTo(px, top);
  ctx.lineTo(px, bottom);
  ctx.stroke();
  const parts = [];
  for (const name of picked) {
    const v = value_at(name, t);
    parts.push(name + ' ' + (v === undefined ? '–' : v === null ? 'no router' : v));
  }
  readout.textContent = ((t - now) / 1000).toFixed(1) + ' s: ' + parts.join(', ');
}

// ---- faults and clients ----------------------------------------------------

function hex_group(group) {
  return '0x' + Number(group).toString(16).toUpperCase().padStart(4, '0');
}

function group_text(group) {
  const hex = hex_group(group);
  return GROUP_NAMES[group] ? hex + ' (' + GROUP_NAMES[group] + ')' : hex;
}

// The result of the last fault set from the page, while it holds: each
// result knows, from a status, whether what it says is still so.
const results = {'fail-result': null, 'delay-result': null};

function say_result(id, text, kind, holds) {
  const result = $(id);
  result.textContent = text;
  result.classList.toggle('done', kind === 'done');
  result.classList.toggle('refused', kind === 'refused');
  results[id] = holds || null;
}

function clear_result(id) {
  say_result(id, '', '', null);
}

function cancel_button(label, path, body, resultId, said) {
  const button = element('button', 'cancel', 'Cancel');
  button.type = 'button';
  button.title = label;
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await api('POST', path, body);
      say_result(resultId, said, 'done',
                 (status) => !status[path === '/api/fail' ? 'failures' : 'delays'].some(
                     (f) => f.group === body.group));
    } catch (error) {
      say_result(resultId, error.message, 'refused');
    }
    poll_status();
  });
  return button;
}

function show_status(status) {
  show_forced(status.forced);
  $('ports').textContent = status.ports;
  $('handles').textContent = status.handles;
  const pending = $('pending');
  pending.replaceChildren();
  for (const f of status.failures) {
    const item = element('li', 'pending-failure',
                         'fail ' + group_text(f.group) + ': status ' + f.status + ', ' +
                             f.count + ' more ' + (f.count === 1 ? 'request' : 'requests'));
    item.append(cancel_button('cancel this failure (as plcsim fail ' + hex_group(f.group) + ' ' +
                                  f.status + ' 0)',
                              '/api/fail', {group: f.group, status: f.status, count: 0},
                              'fail-result', 'failure of ' + group_text(f.group) + ' cancelled'));
    pending.append(item);
  }
  for (const d of status.delays) {
    const count = d.count === 'all' ? 'every request until lifted'
                                    : d.count + ' more ' + (d.count === 1 ? 'request' : 'requests');
    const item = element('li', 'pending-delay',
                         'delay ' + group_text(d.group) + ': ' + d.ms + ' ms, ' + count);
    item.append(cancel_button('cancel this delay (as plcsim delay ' + hex_group(d.group) + ' 0)',
                              '/api/delay', {group: d.group, ms: 0},
                              'delay-result', 'delay of ' + group_text(d.group) + ' lifted'));
    pending.append(item);
  }
  if (pending.children.length === 0) {
    pending.append(element('li', 'note', 'nothing pending'));
  }
  for (const [id, holds] of Object.entries(results)) {
    if (holds && !holds(status)) {
      clear_result(id);
    }
  }
}

async function poll_status() {
  try {
    show_status(await api('GET', '/api/status'));
  } catch (error) {
    router.failed(error);
  }
}

// A form that sets a fault; its result says what was set and holds while
// the status shows it pending.
function fault_form(formId, path, fields, resultId, describe, holds) {
  $(formId).addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = {};
    for (const [key, id] of Object.entries(fields)) {
      body[key] = $(id).value.trim();
    }
    try {
      const answer = await api('POST', path, body);
      say_result(resultId, describe(answer), 'done', (status) => holds(answer, status));
    } catch (error) {
      say_result(resultId, error.message, 'refused');
    }
    poll_status();
  });
}

// ---- the trace -------------------------------------------------------------

const trace = {
  kept: [],
  paused: false,
  heldWhilePaused: 0,
  lost: 0,
  clients: new Set(),  // those the client list offers
  raw: new WeakMap(),  // event -> its line as plcsim web sent it
};

function client_of(e) {
  return e.pid + ':' + e.port;
}

function shown(e) {
  const client = $('trace-client').value;
  const group = $('trace-group').value;
  if (client && client_of(e) !== client) {
    return false;
  }
  if (group === 'port') {
    return e.event !== 'request';
  }
  return !group || (e.event === 'request' && String(e.group) === group);
}

// The line as the router renders it (plcsim trace prints the same), with
// the symbol's name marked where the router says it stands, so that the
// eye finds it.
function trace_item(e) {
  const li = element('li', e.status === 0 ? '' : 'refused');
  const line = e.line;
  const [at, length] = e.symbol_at || [0, 0];
  if (length > 0 && line.slice(at, at + length) === e.symbol) {
    li.append(...unbroken(line.slice(0, at)), element('span', 'symbol', line.slice(at, at + length)),
              ...unbroken(line.slice(at + length)));
  } else {
    li.append(...unbroken(line));
  }
  return li;
}

const FIELD_KEPT_WHOLE = 40;  // characters

// A line's text with its bracketed fields ("[09 00 00 00]", "(value by
// handle)", "(4.6 us)") as spans that a narrow screen does not break.
function unbroken(text) {
  const nodes = [];
  let from = 0;
  for (const match of text.matchAll(/\[[^\]]*\]|\([^)]*\)/g)) {
    if (match.index > from) {
      nodes.push(document.createTextNode(text.slice(from, match.index)));
    }
    // One longer than a phone's line is left to break at its spaces.
    nodes.push(match[0].length <= FIELD_KEPT_WHOLE ? element('span', 'field', match[0])
                                                  : document.createTextNode(match[0]));
    from = match.index + match[0].length;
  }
  if (from < text.length) {
    nodes.push(document.createTextNode(text.slice(from)));
  }
  return nodes;
}

function render_trace() {
  const list = $('trace');
  const items = trace.kept.filter(shown).slice(-TRACE_LINES_SHOWN).map(trace_item);
  list.replaceChildren(...items);
  list.scrollTop = list.scrollHeight;
}

function note_client(e) {
  if (e.event === 'request' || e.event === 'open' || e.event === 'address') {
    if (!trace.clients.has(client_of(e)) && e.port !== 0) {
      list_clients();
    }
  } else if (e.event === 'disconnect') {
    list_clients();
  }
}

function count_lost(lines) {
  trace.lost += lines;
  $('trace-lost').textContent = 'lines lost: ' + trace.lost;
  $('trace-lost').classList.toggle('refused', trace.lost > 0);
}

let renderPending = false;
function on_trace_event(message) {
  let e;
  try {
    e = JSON.parse(message.data);
  } catch (error) {
    return;
  }
  if (e.event === 'lost') {
    count_lost(e.lines);
    return;
  }
  trace.kept.push(e);
  trace.raw.set(e, message.data);
  if (trace.kept.length > TRACE_LINES_KEPT) {
    trace.kept.splice(0, trace.kept.length - TRACE_LINES_KEPT);
    list_clients_soon();  // a client may have left the lines kept
  }
  note_client(e);
  if (trace.paused) {
    trace.heldWhilePaused += 1;
    $('trace-held').textContent = trace.heldWhilePaused + ' new while paused';
    return;
  }
  if (!renderPending) {  // one redraw for a burst of lines
    renderPending = true;
    requestAnimationFrame(() => {
      renderPending = false;
      render_trace();
    });
  }
}

// ---- what the trace keeps: its clients, clear, export --------------------

// The clients the filter offers: those connected now (opened and not yet
// disconnected, as far as the lines kept tell) and those still in the
// lines kept; the one chosen stays while it is chosen.
function list_clients() {
  const live = new Map();
  const inLines = new Map();
  for (const e of trace.kept) {
    if (e.port === 0) {
      continue;
    }
    const key = client_of(e);
    if (e.event === 'disconnect') {
      live.delete(key);
    } else {
      live.set(key, e);
    }
    inLines.set(key, e);
  }
  const select = $('trace-client');
  const chosen = select.value;
  const keys = new Set([...live.keys(), ...inLines.keys()]);
  if (chosen) {
    keys.add(chosen);
  }
  trace.clients = keys;
  const options = [select.options[0]];
  for (const key of [...keys].sort()) {
    const [pid, port] = key.split(':');
    const option = element('option', '', 'pid ' + pid + ' port ' + port +
                                             (live.has(key) ? '' : ' (gone)'));
    option.value = key;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = chosen;
}

// At most once a second, however fast lines drop out of those kept.
let clientsPending = false;
function list_clients_soon() {
  if (!clientsPending) {
    clientsPending = true;
    setTimeout(() => {
      clientsPending = false;
      list_clients();
    }, 1000);
  }
}

function clear_trace() {
  trace.kept = [];
  trace.heldWhilePaused = 0;
  $('trace-held').textContent = '';
  list_clients();
  render_trace();
}

// A line kept as plcsim trace --json prints it: the line plcsim web sent
// without the two fields it adds for the page, line and symbol_at, which
// come last. ',"line":"' stands in a line's JSON only as that key: within
// a string every quote is escaped.
function trace_json_line(e) {
  const raw = trace.raw.get(e);
  const at = raw ? raw.indexOf(',"line":"') : -1;
  if (at >= 0) {
    return raw.slice(0, at) + '}';
  }
  const {line, symbol_at: symbolAt, ...fields} = e;  // eslint-disable-line no-unused-vars
  return JSON.stringify(fields);
}

// What the page keeps (every line, whatever the filter shows), as a file:
// JSON lines as plcsim trace --json prints them, or text as plcsim trace.
function export_trace(asJson) {
  const lines = trace.kept.map((e) => asJson ? trace_json_line(e) : e.line);
  const blob = new Blob(lines.map((line) => line + '\n'),
                        {type: asJson ? 'application/x-ndjson' : 'text/plain'});
  const link = element('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'plcsim-trace.' + (asJson ? 'jsonl' : 'txt');
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// One event of a text/event-stream: its id and its data, or null where
// it has none (a comment that only keeps the stream alive).
function stream_event(block) {
  let id = null;
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('id: ')) {
      id = line.slice(4);
    } else if (line.startsWith('data: ')) {
      data.push(line.slice(6));
    }
  }
  return {id, data: data.length ? data.join('\n') : null};
}

// The trace as a fetch stream (EventSource sends no Authorization): read
// for as long as it lasts, then again a little later, going on after the
// last event seen.
async function open_trace() {
  let lastId = null;
  for (;;) {
    try {
      const headers = {Authorization: 'Bearer ' + TOKEN};
      if (lastId !== null) {
        headers['Last-Event-ID'] = lastId;
      }
      const response = await fetch('/api/trace', {headers, cache: 'no-store'});
      if (response.ok) {
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let pending = '';
        for (;;) {
          const {value, done} = await reader.read();
          if (done) {
            break;
          }
          pending += value;
          let end;
          while ((end = pending.indexOf('\n\n')) >= 0) {
            const event = stream_event(pending.slice(0, end));
            pending = pending.slice(end + 2);
            if (event.id !== null) {
              lastId = event.id;
            }
            if (event.data !== null) {
              on_trace_event({data: event.data});
            }
          }
        }
      }
    } catch (error) {
      // plcsim web gone or the stream cut: try again below.
    }
    await sleep(2000);
  }
}

// ---- start -----------------------------------------------------------------

// Calls poll now and again ms after each call has ended, so that a slow
// answer never piles calls up.
async function every(poll, ms) {
  await poll();
  setTimeout(() => every(poll, ms), ms);
}

// The groups the faults' field offers and the trace's filter names.
function list_groups() {
  for (const g of GROUPS) {
    $('groups').append(Object.assign(element('option', '', g.name), {value: g.hex}));
    $('trace-group-port').before(
        Object.assign(element('option', '', g.hex + ' ' + g.name), {value: String(g.number)}));
  }
}

function start() {
  list_groups();
  fault_form('fail-form', '/api/fail', {group: 'fail-group', status: 'fail-status',
                                        count: 'fail-count'},
             'fail-result', (a) => a.count === 0 ? 'failure of ' + group_text(a.group) + ' cancelled'
                 : 'the next ' + a.count + ' of ' + group_text(a.group) + ' answer ' + a.status,
             (a, status) => status.failures.some((f) => f.group === a.group) === (a.count !== 0));
  fault_form('delay-form', '/api/delay', {group: 'delay-group', ms: 'delay-ms',
                                          count: 'delay-count'},
             'delay-result', (a) => a.ms === 0 ? 'delay of ' + group_text(a.group) + ' lifted'
                 : (a.count === 'all' ? 'every answer' : 'the next ' + a.count) + ' of ' +
                     group_text(a.group) + ' ' + a.ms + ' ms late',
             (a, status) => status.delays.some((d) => d.group === a.group) === (a.ms !== 0));
  $('trace-pause').addEventListener('click', () => {
    trace.paused = !trace.paused;
    $('trace-pause').textContent = trace.paused ? 'Go on' : 'Pause';
    if (!trace.paused) {
      trace.heldWhilePaused = 0;
      $('trace-held').textContent = '';
      render_trace();
    }
  });
  $('plot-pause').addEventListener('click', () => {
    plot.pausedAt = plot.pausedAt === null ? Date.now() : null;
    $('plot-pause').textContent = plot.pausedAt !== null ? 'Go on' : 'Pause';
    draw_plot();
  });
  $('plot-scale').addEventListener('change', () => {
    plot.scale = $('plot-scale').value;
    draw_plot();
  });
  $('plot').addEventListener('pointermove', (event) => {
    plot.pointerX = event.offsetX;
    draw_plot();
  });
  $('plot').addEventListener('pointerleave', () => {
    plot.pointerX = null;
    draw_plot();
  });
  $('trace-client').addEventListener('change', render_trace);
  $('trace-clear').addEventListener('click', clear_trace);
  $('trace-export-json').addEventListener('click', () => export_trace(true));
  $('trace-export-text').addEventListener('click', () => export_trace(false));
  $('trace-group').addEventListener('change', render_trace);
  $('symbols-box').addEventListener('scroll', draw_soon);
  window.addEventListener('resize', draw_soon);
  $('symbol-filter').addEventListener('input', () => {
    view.filter = $('symbol-filter').value.trim();
    $('symbols-box').scrollTop = 0;  // what matches, from its first line
    flatten();
  });
  draw_legend();
  every(poll_symbols, SYMBOL_POLL_MS);
  every(poll_status, STATUS_POLL_MS);
  setInterval(draw_plot, 500);
  open_trace();
}

start();
