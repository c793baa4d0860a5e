// Faults on demand: the forms that fail or delay a group's answers, what
// is pending (each with its Cancel), and the clients' counts, from the
// router's status polled every second.

import {api} from './api.js';
import {$, element, set_text} from './dom.js';
import {GROUPS} from './groups.js';
import {router_failed} from './presence.js';

// The request groups' names by number, as wire/groups.h gives them.
const GROUP_NAMES = Object.fromEntries(GROUPS.map((g) => [g.number, g.name]));

let statusHeard = () => {};

export function hex_group(group) {
  return '0x' + Number(group).toString(16).toUpperCase().padStart(4, '0');
}

export function group_text(group) {
  const hex = hex_group(group);
  return GROUP_NAMES[group] ? hex + ' (' + GROUP_NAMES[group] + ')' : hex;
}

// The result of the last fault set from the page, while it holds: each
// result knows, from a status, whether what it says is still so.
const results = {'fail-result': null, 'delay-result': null, 'record-result': null};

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

// A router serves again: a refusal for its absence no longer holds.
export function clear_refusals() {
  for (const id of Object.keys(results)) {
    if ($(id).classList.contains('refused')) {
      clear_result(id);
    }
  }
}

// The pending faults' lines by kind and group. A line stays while its
// fault is pending, its words updated in place: a Cancel being pressed or
// focused is never swapped for another under the pointer.
const pendingLines = new Map();

// The Cancel of a pending fault; what it sends is read when it is
// pressed, as the line's latest status says.
function cancel_button(line) {
  const button = element('button', 'cancel', 'Cancel');
  button.type = 'button';
  button.addEventListener('click', async () => {
    const {path, body, said} = line.cancel;
    button.disabled = true;
    try {
      await api('POST', path, body);
      say_result(line.resultId, said, 'done', (status) => !line.pendingIn(status));
    } catch (error) {
      say_result(line.resultId, error.message, 'refused');
      button.disabled = false;
    }
    poll_status();
  });
  return button;
}

// What the status lists as pending, as lines {key, kind, text, title, cancel}.
function pending_of(status) {
  const lines = [];
  for (const f of status.failures) {
    lines.push({key: 'fail ' + f.group, kind: 'fail', resultId: 'fail-result',
                text: 'fail ' + group_text(f.group) + ': status ' + f.status + ', ' + f.count +
                      ' more ' + (f.count === 1 ? 'request' : 'requests'),
                title: 'cancel this failure (as plcsim fail ' + hex_group(f.group) + ' ' +
                       f.status + ' 0)',
                cancel: {path: '/api/fail', body: {group: f.group, status: f.status, count: 0},
                         said: 'failure of ' + group_text(f.group) + ' cancelled'},
                pendingIn: (s) => s.failures.some((p) => p.group === f.group)});
  }
  for (const d of status.delays) {
    const count = d.count === 'all' ? 'every request until lifted'
                                    : d.count + ' more ' + (d.count === 1 ? 'request' : 'requests');
    lines.push({key: 'delay ' + d.group, kind: 'delay', resultId: 'delay-result',
                text: 'delay ' + group_text(d.group) + ': ' + d.ms + ' ms, ' + count,
                title: 'cancel this delay (as plcsim delay ' + hex_group(d.group) + ' 0)',
                cancel: {path: '/api/delay', body: {group: d.group, ms: 0},
                         said: 'delay of ' + group_text(d.group) + ' lifted'},
                pendingIn: (s) => s.delays.some((p) => p.group === d.group)});
  }
  // A cut, a drop or a garble, in the words plcsim status has for it.
  for (const f of status.faults || []) {
    const count = f.count === 'all' ? 'every request until lifted'
                                    : f.count + ' more ' + (f.count === 1 ? 'request' : 'requests');
    const chance = f.chance === f.out_of ? '' : ', each by a chance of ' + f.chance + ' in ' +
                                                    f.out_of;
    lines.push({key: f.kind + ' ' + f.group, kind: f.kind, resultId: 'record-result',
                text: f.kind + ' ' + group_text(f.group) + ': ' + count + chance,
                title: 'cancel this fault (as plcsim ' + f.kind + ' ' + hex_group(f.group) + ' 0)',
                cancel: {path: '/api/fault', body: {kind: f.kind, group: f.group, count: 0},
                         said: f.kind + ' of ' + group_text(f.group) + ' lifted'},
                pendingIn: (s) => (s.faults || []).some((p) => p.kind === f.kind &&
                                                               p.group === f.group)});
  }
  return lines;
}

function show_pending(status) {
  const pending = $('pending');
  const lines = pending_of(status);
  const wanted = new Set(lines.map((l) => l.key));
  for (const [key, line] of pendingLines) {
    if (!wanted.has(key)) {
      line.li.remove();
      pendingLines.delete(key);
    }
  }
  let nothing = pending.querySelector('li.nothing');
  if (lines.length === 0 && !nothing) {
    nothing = element('li', 'note nothing', 'nothing pending');
    pending.append(nothing);
  } else if (lines.length > 0 && nothing) {
    nothing.remove();
  }
  let before = null;  // the lines in the status's order, none moved that stands right
  for (const line of lines.reverse()) {
    let kept = pendingLines.get(line.key);
    if (!kept) {
      kept = line;
      kept.li = element('li', 'pending-' + (line.kind === 'fail' ? 'failure'
                                            : line.kind === 'delay' ? 'delay' : 'fault'));
      kept.words = element('span', 'words');
      kept.button = cancel_button(kept);
      kept.li.append(kept.words, kept.button);
      pendingLines.set(line.key, kept);
    }
    kept.cancel = line.cancel;
    kept.pendingIn = line.pendingIn;
    set_text(kept.words, line.text);
    if (kept.button.title !== line.title) {
      kept.button.title = line.title;
    }
    if (kept.li.nextElementSibling !== before || kept.li.parentNode !== pending) {
      pending.insertBefore(kept.li, before);
    }
    before = kept.li;
  }
}

function show_status(status) {
  statusHeard(status);
  $('ports').textContent = status.ports;
  $('handles').textContent = status.handles;
  show_pending(status);
  for (const [id, holds] of Object.entries(results)) {
    if (holds && !holds(status)) {
      clear_result(id);
    }
  }
}

export async function poll_status() {
  try {
    show_status(await api('GET', '/api/status'));
  } catch (error) {
    router_failed(error);
  }
}

// The router gone: its counts are no longer known.
export function counts_unknown() {
  $('ports').textContent = '–';
  $('handles').textContent = '–';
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

// The forms wired, the groups offered; heard(status) for each status.
export function start_faults(heard) {
  statusHeard = heard;
  for (const g of GROUPS) {
    $('groups').append(Object.assign(element('option', '', g.name), {value: g.hex}));
  }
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
  start_recording();
}

// The Record button: the session from its press to the next, as a
// scenario file the browser saves (plcsim run FILE replays it).
function start_recording() {
  let recording = false;
  $('record-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = $('record-button');
    button.disabled = true;
    try {
      if (!recording) {
        const expect = $('record-expect').value.trim();
        await api('POST', '/api/record', expect ? {expect} : {});
        recording = true;
        button.textContent = 'Stop and save';
        say_result('record-result', 'recording the changes clients make', 'done');
      } else {
        const {scenario} = await api('DELETE', '/api/record', {});
        recording = false;
        button.textContent = 'Record';
        const link = element('a', '', '');
        link.href = URL.createObjectURL(new Blob([scenario], {type: 'text/plain'}));
        link.download = 'session.scenario';
        link.click();
        URL.revokeObjectURL(link.href);
        say_result('record-result', 'saved as session.scenario', 'done');
      }
    } catch (error) {
      say_result('record-result', error.message, 'refused');
    }
    button.disabled = false;
  });
}
