// The plot: the last minute of the values ticked under Plot, one scale for
// all or each its own range, and the values under the pointer.

import {$, element} from './dom.js';
import {router_up} from './presence.js';
import {round_ticks} from './ticks.js';

const PLOT_SPAN_MS = 60000;
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
                 '#17becf'];

export const picked = new Set();
const samples = new Map();  // name -> [[time, number]...]

// The plot's state: paused at a moment (null: it follows now), the scale
// (one for all, or each symbol its own range), the pointer's x if over it.
const plot = {pausedAt: null, scale: 'one', pointerX: null};

export function numeric_value(type, text) {
  if (type === 'BOOL') {
    return text === 'TRUE' ? 1 : 0;
  }
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// A name ticked or unticked under Plot.
export function pick(name, on) {
  if (on) {
    picked.add(name);
  } else {
    picked.delete(name);
    samples.delete(name);
  }
  draw_legend();
  draw_plot();
}

// Only the names still in a new table stay picked.
export function keep_picked(has) {
  for (const name of [...picked]) {
    if (!has(name)) {
      picked.delete(name);
    }
  }
  for (const name of [...samples.keys()]) {
    if (!picked.has(name)) {
      samples.delete(name);
    }
  }
  draw_legend();
}

// A sample of each picked value now; row_of(name) gives its row.
export function take_samples(at, row_of) {
  for (const name of picked) {
    const row = row_of(name);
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

// The samples of a name, [[time, number or null]...], as the plot holds them.
export function samples_of(name) {
  return samples.get(name) || [];
}

// The router gone: a gap up to the next value.
export function gap() {
  for (const list of samples.values()) {
    list.push([Date.now(), null]);
  }
  draw_plot();
}

function colour_of(name) {
  const names = [...picked];
  return COLOURS[names.indexOf(name) % COLOURS.length];
}

export function draw_legend() {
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

export function draw_plot() {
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
    if (last !== null && (plot.pausedAt !== null || router_up())) {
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

// The plot's controls: pause, scale, the pointer's readout.
export function start_plot() {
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
  draw_legend();
  setInterval(draw_plot, 500);
}
