// The elements of an array of numbers, BOOLs or strings, each a row of its
// own: the router's table lists an array of structures element by element,
// but an array of scalars as one symbol whose value lists them all. Pure:
// no document, so that node tests it.

const ARRAY = /^ARRAY\s*\[\s*(-?\d+)\s*\.\.\s*(-?\d+)\s*\]\s*OF\s+(.+)$/i;

// An array's type as {low, high, of}; null for any other type (or an
// array of more than one dimension, whose value lists no elements apart).
export function array_type(type) {
  const match = ARRAY.exec(type.trim());
  return match ? {low: Number(match[1]), high: Number(match[2]), of: match[3].trim()} : null;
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

// The rows of an array's elements, {name, type, value, parent}, or none
// where its value does not list as many as its bounds say.
export function element_rows(row) {
  const array = array_type(row.type);
  if (!array || array.high < array.low) {
    return [];
  }
  const values = split_values(row.value);
  if (values.length !== array.high - array.low + 1) {
    return [];
  }
  return values.map((value, i) => ({name: row.name + '[' + (array.low + i) + ']', type: array.of,
                                    value, parent: row.name}));
}

// The values of the elements, from the array's value now; null where
// it does not list them as element_rows did.
export function element_values(row, count) {
  const values = split_values(row.value);
  return values.length === count ? values : null;
}
