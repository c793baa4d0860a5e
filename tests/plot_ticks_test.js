// The plot's ticks on the page: round steps (1, 2, 5 x 10^n) that cover
// the range, for a table of ranges. Run by node: node plot_ticks_test.js
'use strict';
const assert = require('assert');
const path = require('path');
const {pathToFileURL} = require('url');

// ticks.js is one of the page's ES modules.
import(pathToFileURL(path.join(__dirname, '..', 'plcsim', 'web', 'ticks.js')).href)
    .then(({round_ticks}) => {

  const cases = [
    // low, high, the ticks
    [0, 1, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    [18.8125, 41.25, [15, 20, 25, 30, 35, 40, 45]],
    [0, 100, [0, 20, 40, 60, 80, 100]],
    [-3, 7, [-4, -2, 0, 2, 4, 6, 8]],
    [0.1, 0.3, [0.1, 0.15, 0.2, 0.25, 0.3]],
    [1000000, 1000010, [1000000, 1000002, 1000004, 1000006, 1000008, 1000010]],
    [5, 5, [4.4, 4.6, 4.8, 5, 5.2, 5.4, 5.6]],  // a flat value: widened either side
    [0, 0, [-1, -0.5, 0, 0.5, 1]],
    [-250, -10, [-250, -200, -150, -100, -50, 0]],
    [0, 4294967295, [0, 1e9, 2e9, 3e9, 4e9, 5e9]],
    [1e-6, 3e-6, [1e-6, 1.5e-6, 2e-6, 2.5e-6, 3e-6]],
  ];

  let failed = 0;
  for (const [low, high, expected] of cases) {
    const got = round_ticks(low, high);
    try {
      assert.deepStrictEqual(got.ticks, expected);
      assert.ok(got.low <= low && got.high >= high, 'the ticks cover the range');
      const mantissa = got.step / Math.pow(10, Math.floor(Math.log10(got.step) + 1e-9));
      assert.ok([1, 2, 5].some((m) => Math.abs(mantissa - m) < 1e-9), 'a round step: ' + got.step);
      console.log(`ok ${low}..${high}: ${got.ticks.join(' ')}`);
    } catch (error) {
      ++failed;
      console.log(`FAILED ${low}..${high}: got ${got.ticks.join(' ')}: ${error.message}`);
    }
  }
  process.exit(failed ? 1 : 0);
});
