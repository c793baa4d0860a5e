// The page: the router's symbols, a plot of their values, faults
// on demand, the clients and the trace, all from plcsim web's JSON API.
// Each panel is a module of its own; this one wires them to the one state
// they share, whether a router serves.

import {every} from './api.js';
import {clear_refusals, counts_unknown, poll_status, start_faults} from './faults.js';
import {gap, lanes_drawn, samples_of, start_plot} from './plot.js';
import {on_presence} from './presence.js';
import {clear_row_refusals, draw_rows, poll_symbols, show_forced, start_table} from './table.js';
import {start_trace} from './trace.js';

const SYMBOL_POLL_MS = 250;
const STATUS_POLL_MS = 1000;

on_presence((up, was) => {
  if (!up && was !== false) {
    // What a router showed is old the moment it goes: the values greyed,
    // the clients' counts "–", a gap in the plot.
    document.body.classList.add('old');
    counts_unknown();
    gap();
  } else if (up) {
    // A router serves (again): every message about its absence no longer holds.
    document.body.classList.remove('old');
    if (was === false) {
      clear_row_refusals();
      clear_refusals();
    }
    poll_status();
  }
});

// What the browser tests read that a user sees only as pixels: the plot's
// samples and lanes; and the table drawn at once, not at the next frame.
window.pageProbe = Object.freeze({samples: samples_of, lanes: lanes_drawn, draw_rows});

start_table();
start_plot();
start_faults((status) => show_forced(status.forced));
start_trace();
every(poll_symbols, SYMBOL_POLL_MS);
every(poll_status, STATUS_POLL_MS);
