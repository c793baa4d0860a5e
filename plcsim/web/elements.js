// The elements of an array of numbers, BOOLs or strings, each a row of its
// own: the router's table lists an array of structures element by element,
// but an array of scalars as one symbol whose value lists them all. Pure:
// no document, so that node tests it.

const ARRAY = /^ARRAY\s*\[([^\]]*)\]\s*OF\s+(.+)$/i;
const BOUNDS = /^\s*(-?\d+)\s*\.\.\s*(-?\d+)\s*$/;

// An array's type as {dims: [{low, count}], of}: the dimensions of its
// first brackets (ARRAY[1..2, 3..4] has two, its elements named [1,3]),
// each low bound a BigInt (bounds may lie anywhere in 64 bits), and the
// type of an element, itself an array for an array of arrays; null for
// any other type.
export function array_type(type) {
  const match = ARRAY.exec(type.trim());
  if (!match) {
    return null;
  }
  const dims = [];
  for (const text of match[1].split(',')) {
    const bounds = BOUNDS.exec(text);
    if (!bounds) {
      return null;
    }
    const low = BigInt(bounds[1]);
    const high = BigInt(bounds[2]);
    if (high < low) {
      return null;
    }
    dims.push({low, count: Number(high - low) + 1});
  }
  return {dims, of: match[2].trim()};
}

// The name of the i'th element of the first brackets: [2], or [1,3] in
// two dimensions, the last index running fastest.
function index_text(dims, i) {
  const index = [];
  for (let d = dims.length - 1; d >= 0; --d) {
    index.unshift(dims[d].low + BigInt(i % dims[d].count));
    i = Math.floor(i / dims[d].count);
  }
  return '[' + index.join(',') + ']';
}

// An element's value as a row shows it: an array's without the brackets
// it stands in within its array's value.
function as_row_value(text, type) {
  return array_type(type) && text.startsWith('[') && text.endsWith(']') ? text.slice(1, -1).trim()
                                                                          : text;
}

// A value of a list's text split at its own commas: not those within a
// string ('a, b' or "a, b", $' or $" escaping a quote) or within the
// brackets of a structure or array.
export function split_values(text) {
  const parts = [];
  let depth = 0;
  let quote = null;
  let from = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quote) {
      if (c === '$') {
        ++i;  // the escaped character, a quote among them
      } else if (c === quote) {
        quote = null;
      }
    } else if (c === "'" || c === '"') {
      quote = c;
    } else if (c === '(' || c === '[') {
      ++depth;
    } else if (c === ')' || c === ']') {
      --depth;
    } else if (c === ',' && depth === 0) {
      parts.push(text.slice(from, i).trim());
      from = i + 1;
    }
  }
  parts.push(text.slice(from).trim());
  return text.trim() === '' ? [] : parts;
}

// The rows of an array's elements, {name, type, value, parent}, each
// followed by its own elements when it is an array too; none where the
// value does not list as many as the bounds say.
export function element_rows(row) {
  const array = array_type(row.type);
  if (!array) {
    return [];
  }
  const count = array.dims.reduce((n, d) => n * d.count, 1);
  const values = split_values(row.value);
  if (values.length !== count) {
    return [];
  }
  const rows = [];
  values.forEach((value, i) => {
    const element = {name: row.name + index_text(array.dims, i), type: array.of,
                     value: as_row_value(value, array.of), parent: row.name};
    rows.push(element, ...element_rows(element));
  });
  return rows;
}

// The values of the elements, from the array's value now, in the order
// element_rows gave them; null where it does not list as many.
export function element_values(row, count) {
  const values = element_rows(row).map((e) => e.value);
  return values.length === count ? values : null;
}
