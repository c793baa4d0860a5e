// The detail of one symbol, under the table: its whole name, type and
// value however long, and its field with Set, Force and Unforce, which a
// phone's line has no room for. Its parts are made once and filled anew,
// so that a field typed in keeps its focus.

import {$, set_text} from './dom.js';
import {force_value, set_value, unforce_value} from './symbol_row.js';

let shown = null;  // the row shown, or null

export function show_detail(row) {
  shown = row;
  $('symbol-detail').hidden = false;
  $('detail-input').value = '';
  fill_detail();
  $('symbol-detail').scrollIntoView({block: 'nearest'});
}

// The row shown filled from what the table holds now; a row of a table
// gone (another router's) closes it.
export function fill_detail(row_of) {
  if (!shown) {
    return;
  }
  if (row_of && row_of(shown.name) !== shown) {
    const now = row_of(shown.name);
    if (!now) {
      close_detail();
      return;
    }
    shown = now;
  }
  const row = shown;
  set_text($('detail-name'), row.name);
  set_text($('detail-type'), row.type + (row.constant ? ', a constant' : '') +
                                 (row.moves ? ', ' + row.moves : '') +
                                 (row.forced ? ', forced' : ''));
  set_text($('detail-value'), row.value);
  $('detail-value').classList.toggle('forced', Boolean(row.forced));
  for (const id of ['detail-input', 'detail-set', 'detail-force', 'detail-unforce']) {
    $(id).disabled = row.constant;
  }
  $('detail-unforce').hidden = !row.forced;
}

function close_detail() {
  shown = null;
  $('symbol-detail').hidden = true;
}

export function start_detail(changed) {
  const act = async (action) => {
    if (shown) {
      const row = shown;
      await action(row, $('detail-input'));
      changed(row);
      fill_detail();
    }
  };
  $('detail-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act(set_value);
  });
  $('detail-force').addEventListener('click', () => act(force_value));
  $('detail-unforce').addEventListener('click', () => act((row) => unforce_value(row)));
  $('detail-close').addEventListener('click', close_detail);
}
