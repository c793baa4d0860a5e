// The plot: the last minute of the values ticked under Plot, one scale for
// all or each its own range, and the values under the pointer.

import {$, element} from './dom.js';
import {router_up} from './presence.js';
import {round_ticks} from './ticks.js';
import {numeric_value} from './values.js';

const PLOT_SPAN_MS = 60000;
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
                 '#17becf'];

export const picked = new Set();
const samples = new Map();  // name -> [[time, number]...]
const bools = new Set();  // the picked that are BOOLs, each drawn in a band of its own
const BOOL_BAND = 34;  // px

// The plot's state: paused at a moment (null: it follows now), the scale
// (one for all, or each symbol its own range), the pointer's x if over it.
const plot = {pausedAt: null, scale: 'one', pointerX: null};

// A name ticked or unticked under Plot.
export function pick(name, on, isBool) {
  if (on) {
    picked.add(name);
    if (isBool) {
      bools.add(name);
    }
  } else {
    picked.delete(name);
    bools.delete(name);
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
      bools.delete(name);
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

// The range of the samples of the names given, as about wanted round ticks.
function ticks_of(names, wanted) {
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
  return round_ticks(low, high, wanted);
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

// Where each picked value is drawn: a lane {name, top, bottom, range,
// labels}. A BOOL has a band of its own at the foot; the numbers share the
// rest, on one scale (one lane of the round ticks of them all) or each in
// a lane of its own with its own ticks. Kept, as drawn, for the tests.
let lanes = [];

export function lanes_drawn() {
  return lanes.map(({name, top, bottom, labels}) => ({name, top, bottom, labels}));
}

function lay_out(top, bottom, each) {
  const numbers = [...picked].filter((name) => !bools.has(name));
  const flags = [...picked].filter((name) => bools.has(name));
  const foot = bottom - flags.length * BOOL_BAND;
  const out = [];
  flags.forEach((name, i) => {
    const laneTop = foot + i * BOOL_BAND;
    out.push({name, top: laneTop + 4, bottom: laneTop + BOOL_BAND - 4, bool: true,
              range: {low: 0, high: 1, ticks: [0, 1]}, labels: ['FALSE', 'TRUE']});
  });
  if (numbers.length === 0) {
    return out;
  }
  if (!each) {
    const range = ticks_of(numbers, Math.max(2, Math.floor((foot - top) / 40)));
    for (const name of numbers) {
      out.push({name, top, bottom: foot, range, shared: true,
                labels: range.ticks.map(String)});
    }
    return out;
  }
  const height = (foot - top) / numbers.length;
  numbers.forEach((name, i) => {
    const range = ticks_of([name], Math.max(2, Math.floor(height / 30)));
    out.push({name, top: top + i * height + 4, bottom: top + (i + 1) * height - 4, range,
              labels: range.ticks.map(String)});
  });
  return out;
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
  const left = 64;
  const right = 10;
  const top = 10;
  const bottom = 24;
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px sans-serif';
  ctx.lineWidth = 1;
  const now = plot.pausedAt !== null ? plot.pausedAt : Date.now();
  lanes = lay_out(top, height - bottom, each);
  if (lanes.length === 0) {  // nothing picked: the one scale's grid of 0..1
    lanes = [{name: '', top, bottom: height - bottom, range: round_ticks(0, 1, 5),
              labels: round_ticks(0, 1, 5).ticks.map(String)}];
  }
  const x = (t) => left + (width - left - right) * (1 - (now - t) / PLOT_SPAN_MS);
  const y = (v, lane) => lane.top + (lane.bottom - lane.top) *
                                        (1 - (v - lane.range.low) / (lane.range.high - lane.range.low));
  // Across: each lane's ticks and their numbers (a shared scale's once),
  // in the colour of its value where a lane is its own.
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  const grid = css_colour('--plot-grid');
  const text = css_colour('--plot-text');
  let sharedDrawn = false;
  for (const lane of lanes) {
    if (lane.shared && sharedDrawn) {
      continue;
    }
    sharedDrawn = sharedDrawn || Boolean(lane.shared);
    const lastTick = lane.range.ticks.length - 1;
    lane.range.ticks.forEach((v, i) => {
      const at = y(v, lane);
      // A lane's end numbers stand inside it, clear of the next lane's.
      ctx.textBaseline = lane.shared ? 'middle' : i === 0 ? 'bottom' : i === lastTick ? 'top'
                                                                                   : 'middle';
      ctx.strokeStyle = grid;
      ctx.beginPath();
      ctx.moveTo(left, at);
      ctx.lineTo(width - right, at);
      ctx.stroke();
      ctx.fillStyle = lane.shared || !lane.name ? text : colour_of(lane.name);
      ctx.fillText(lane.labels[i], left - 6, at);
    });
  }
  ctx.fillStyle = text;
  ctx.strokeStyle = grid;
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
  for (const lane of lanes) {
    if (!lane.name) {
      continue;
    }
    const list = samples.get(lane.name) || [];
    ctx.strokeStyle = colour_of(lane.name);
    ctx.beginPath();
    let last = null;  // a value holds until the next one; a gap holds nothing
    for (const [t, v] of list) {
      if (t > now) {
        break;
      }
      if (v === null) {
        if (last !== null) {
          ctx.lineTo(x(t), y(last, lane));
        }
      } else if (last === null) {
        ctx.moveTo(x(t), y(v, lane));
      } else {
        ctx.lineTo(x(t), y(last, lane));
        ctx.lineTo(x(t), y(v, lane));
      }
      last = v;
    }
    if (last !== null && (plot.pausedAt !== null || router_up())) {
      ctx.lineTo(x(now), y(last, lane));
    }
    ctx.stroke();
  }
  ctx.restore();
  draw_readout(ctx, x, now, top, height - bottom);
  for (const lane of lanes) {
    const span = document.querySelector('#legend li[data-name="' + CSS.escape(lane.name) +
                                        '"] .range');
    if (span) {
      span.textContent = each && !lane.bool ? ' ' + lane.range.low + ' … ' + lane.range.high : '';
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
