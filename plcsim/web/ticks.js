// Round ticks for an axis: steps of 1, 2 or 5 times a power of ten, so
// that a reader takes a value off the plot at a glance. A pure function
// of the range, shared by the page and its unit test under node.

// Ticks for the values low..high, about `wanted` of them (at least 2):
// {low, high, step, ticks}, low and high widened out to whole steps. An
// empty range (low == high) is widened by one either side first.
export function round_ticks(low, high, wanted = 5) {
  if (!Number.isFinite(low) || !Number.isFinite(high)) {
    low = 0;
    high = 1;
  }
  if (low > high) {
    [low, high] = [high, low];
  }
  if (low === high) {
    const pad = low === 0 ? 1 : Math.abs(low) * 0.1;
    low -= pad;
    high += pad;
  }
  const rough = (high - low) / Math.max(wanted - 1, 1);
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  const fraction = rough / power;
  // The round step nearest the rough one, so that the count stays near wanted.
  const step = (fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10) * power;
  // Counted in whole steps, so that 0.1 + 0.2 never shows as 0.30000000000000004.
  const first = Math.floor(low / step + 1e-9);
  const last = Math.ceil(high / step - 1e-9);
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  const ticks = [];
  for (let i = first; i <= last; ++i) {
    ticks.push(Number((i * step).toFixed(decimals)));
  }
  return {low: ticks[0], high: ticks[ticks.length - 1], step, ticks};
}
