// The trace: the router's lines as a stream, a ring of those kept, the
// filter by client and group, pause, clear and export.

import {TOKEN, sleep} from './api.js';
import {$, element} from './dom.js';
import {GROUPS} from './groups.js';
import {take_events} from './stream.js';
import {client_of, line_pieces, line_shown, symbol_split, trace_json_line} from './trace_lines.js';

const TRACE_LINES_SHOWN = 400;
const TRACE_LINES_KEPT = 2000;

const trace = {
  kept: [],
  paused: false,
  heldWhilePaused: 0,
  lost: 0,
  clients: new Set(),  // those the client list offers
  raw: new WeakMap(),  // event -> its line as plcsim web sent it
};

function shown(e) {
  return line_shown(e, $('trace-client').value, $('trace-group').value);
}

function unbroken(text) {
  return line_pieces(text).map(([piece, whole]) => whole ? element('span', 'field', piece)
                                                         : document.createTextNode(piece));
}

// The line as the router renders it (plcsim trace prints the same), with
// the symbol's name marked where the router says it stands, so that the
// eye finds it.
function trace_item(e) {
  const li = element('li', e.status === 0 ? '' : 'refused');
  const split = symbol_split(e);
  if (split) {
    li.append(...unbroken(split[0]), element('span', 'symbol', split[1]), ...unbroken(split[2]));
  } else {
    li.append(...unbroken(e.line));
  }
  return li;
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
function on_trace_event(data) {
  let e;
  try {
    e = JSON.parse(data);
  } catch (error) {
    return;
  }
  if (e.event === 'lost') {
    count_lost(e.lines);
    return;
  }
  trace.kept.push(e);
  trace.raw.set(e, data);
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

// What the page keeps (every line, whatever the filter shows), as a file:
// JSON lines as plcsim trace --json prints them, or text as plcsim trace.
function export_trace(asJson) {
  const lines = trace.kept.map((e) => asJson ? trace_json_line(trace.raw.get(e), e) : e.line);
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
          const {events, rest} = take_events(pending + value);
          pending = rest;
          for (const event of events) {
            if (event.id !== null) {
              lastId = event.id;
            }
            if (event.data !== null) {
              on_trace_event(event.data);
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

export function start_trace() {
  for (const g of GROUPS) {
    $('trace-group-port').before(
        Object.assign(element('option', '', g.hex + ' ' + g.name), {value: String(g.number)}));
  }
  $('trace-pause').addEventListener('click', () => {
    trace.paused = !trace.paused;
    $('trace-pause').textContent = trace.paused ? 'Go on' : 'Pause';
    if (!trace.paused) {
      trace.heldWhilePaused = 0;
      $('trace-held').textContent = '';
      render_trace();
    }
  });
  $('trace-client').addEventListener('change', render_trace);
  $('trace-clear').addEventListener('click', clear_trace);
  $('trace-export-json').addEventListener('click', () => export_trace(true));
  $('trace-export-text').addEventListener('click', () => export_trace(false));
  $('trace-group').addEventListener('change', render_trace);
  open_trace();
}
