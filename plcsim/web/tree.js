// The symbols as a tree, and the lines the table shows of it. A symbol
// that holds others (a structure's members, an array's elements, as each
// row's parent names it) is one line that folds them under it; the rest
// stand in groups by the dotted parts of their names (MAIN, GVL). Pure: no
// document, so that node tests it.

// The tree: each group holds, in the table's order, its sub-groups and
// its own symbols; each symbol's entry the symbols it holds. Each row is
// given its leaf, its name past its parent's (or its group's).
export function build_tree(rows) {
  const root = {path: '', part: '', children: new Map(), order: []};
  const entries = new Map();
  for (const row of rows) {
    const entry = {row, kids: []};
    entries.set(row.name, entry);
    const parent = row.parent ? entries.get(row.parent) : undefined;
    if (parent) {
      parent.kids.push(entry);
      row.leaf = row.name.startsWith(row.parent)
          ? row.name.slice(row.parent.length).replace(/^\./, '') : row.name;
      continue;
    }
    const parts = row.name.split('.');
    let node = root;
    for (let i = 0; i < parts.length - 1; ++i) {
      let child = node.children.get(parts[i]);
      if (!child) {
        const path = node.path ? node.path + '.' + parts[i] : parts[i];
        child = {path, part: parts[i], children: new Map(), order: []};
        node.children.set(parts[i], child);
        node.order.push({group: child});
      }
      node = child;
    }
    row.leaf = parts[parts.length - 1];
    node.order.push(entry);
  }
  return root;
}

// The lines the table shows: the groups and the symbols whose lower-case
// name holds the filter's (and those that hold one that does), in the
// tree's order, without what lies in a collapsed group or symbol (a set
// of paths and names). {items, shown}: each item {row, depth, within} or
// {group, depth, count, collapsed, within}, a row that holds others with
// fold {count, collapsed}; within names what the line lies in ("MAIN ›
// aMotors"); shown counts the symbols that match.
export function flatten(tree, filter, collapsed) {
  const needle = filter.toLowerCase();
  const items = [];
  const walk = (entries, depth, within) => {
    let matched = 0;
    for (const entry of entries) {
      if (entry.row && entry.kids.length === 0) {
        if (!needle || entry.row.lower.includes(needle)) {
          items.push({row: entry.row, depth, within});
          ++matched;
        }
        continue;
      }
      const at = items.length;
      items.push(null);  // the line, once its count is known
      const inner = within ? within + ' › ' : '';
      if (entry.row) {
        const count = walk(entry.kids, depth + 1, inner + entry.row.leaf);
        const self = !needle || entry.row.lower.includes(needle);
        if (!self && count === 0) {
          items.length = at;
          continue;
        }
        const folded = collapsed.has(entry.row.name);
        if (folded) {
          items.length = at + 1;
        }
        items[at] = {row: entry.row, depth, within, fold: {count, collapsed: folded}};
        matched += count + (self ? 1 : 0);
        continue;
      }
      const count = walk(entry.group.order, depth + 1, inner + entry.group.part);
      if (count === 0) {
        items.length = at;
        continue;
      }
      const folded = collapsed.has(entry.group.path);
      if (folded) {
        items.length = at + 1;
      }
      items[at] = {group: entry.group, depth, count, collapsed: folded, within};
      matched += count;
    }
    return matched;
  };
  const shown = tree ? walk(tree.order, 0, '') : 0;
  return {items, shown};
}
