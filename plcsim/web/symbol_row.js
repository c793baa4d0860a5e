// A symbol's line of the table: plot box, name, type, value, and the
// field with Set, Force and Unforce; what became of the last of them.

import {api} from './api.js';
import {$, element, set_text} from './dom.js';
import {pick, picked} from './plot.js';

const CHANGE_MARK_MS = 1200;  // at most; less for a value that changes more often
const LONG_VALUE = 24;  // characters: one longer may be cut short in its cell

let redraw = () => {};
let chosen = () => {};

// fn(row) when a symbol's name is pressed.
export function on_row_chosen(fn) {
  chosen = fn;
}

// fn(row) redraws a row's line where it is drawn, once one of its
// actions has an answer.
export function on_row_answer(fn) {
  redraw = fn;
}

// A value that just changed is marked, for CHANGE_MARK_MS or half the time
// since its change before, whichever is less: a value that counts up each
// second blinks once a change, never stays lit.
export function note_change(row, at) {
  const since = row.changedAt ? at - row.changedAt : Infinity;
  row.markMs = Math.min(CHANGE_MARK_MS, since / 2);
  row.changedAt = at;
}

export async function set_value(row, input) {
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
  redraw(row);
  say_set(row);
}

export async function force_value(row, input) {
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
  redraw(row);
  say_set(row);
}

export async function unforce_value(row) {
  try {
    const now = await api('DELETE', '/api/forces/' + encodeURIComponent(row.name), {});
    row.refusal = {text: 'let go at ' + now.value, kind: 'done'};
    row.forced = now.forced;
  } catch (error) {
    row.refusal = {text: error.message, kind: 'refused'};
  }
  redraw(row);
  say_set(row);
}

// The last set's (or force's) result in full under the table, where a phone, whose
// table has no room beside the field, shows it.
export function say_set(row) {
  const said = $('set-said');
  const kind = row.refusal.kind;
  // Named once: a refusal of the router's names the symbol itself.
  const text = row.refusal.text;
  said.textContent = !kind ? '' : text.includes(row.name) ? text : row.name + ': ' + text;
  said.classList.toggle('done', kind === 'done');
  said.classList.toggle('refused', kind === 'refused');
}

// The line of item {row, depth}.
export function symbol_line(item) {
  const row = item.row;
  const tr = element('tr');
  tr.dataset.name = row.name;
  const plotCell = element('td');
  if (row.numeric) {
    const box = element('input', 'pick');
    box.type = 'checkbox';
    box.title = 'Plot ' + row.name;
    box.checked = picked.has(row.name);
    box.addEventListener('change', () => pick(row.name, box.checked, row.type === 'BOOL'));
    plotCell.append(box);
  }
  // The name opens the symbol's detail: its whole value, Force and
  // Unforce where a phone's line has no room for them.
  const name = element('td', 'name');
  const open = element('button', 'name-button', row.leaf);
  open.type = 'button';
  open.title = row.name + ' (' + row.type + '): show it whole';
  open.addEventListener('click', () => chosen(row));
  name.append(open);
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
export function fill_line(tr, row) {
  const value = tr.querySelector('td.value');
  set_text(value, row.value);
  value.classList.toggle('forced', row.forced);
  value.classList.toggle('forced-within', !row.forced && Boolean(row.forcedWithin));
  value.title = row.forced ? 'forced: held at this value until it is let go'
      : row.forcedWithin ? 'a part forced: ' + row.forcedWithin.join(', ')
      : row.value.length > LONG_VALUE ? row.value : '';  // a value cut short, whole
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
