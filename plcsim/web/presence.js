// Whether a router serves: one state, which the banner shows and each
// panel that cares subscribes to. `up` is null until the first answer.

import {$} from './dom.js';

const listeners = [];
let up = null;

export function router_up() {
  return up;
}

// fn(up, was) on every change of presence, was null at the first.
export function on_presence(fn) {
  listeners.push(fn);
}

export function show_presence(now, text) {
  const state = $('router-state');
  state.textContent = text;
  state.classList.toggle('down', !now);
  state.classList.toggle('up', now);
  const was = up;
  up = now;
  if (was !== now) {
    for (const fn of listeners) {
      fn(now, was);
    }
  }
}

export function serving() {
  if (up !== true) {
    show_presence(true, 'Router serving');
  }
}

export function router_failed(error) {
  if (error.status === 401) {
    show_presence(false, error.message);
  } else {
    show_presence(false, 'No router: ' + error.message + '. The page carries on when one serves.');
  }
}
