// The symbols as a tree by the parts of their dotted names, and the lines
// the table shows of it. Pure: no document, so that node tests it.

// The tree of the dotted names: each node holds, in the table's order,
// its sub-groups and its own symbols. Each row is given its leaf, the
// last part of its name.
export function build_tree(rows) {
  const root = {path: '', part: '', children: new Map(), order: []};
  for (const row of rows) {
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
    node.order.push({row});
  }
  return root;
}

// The lines the table shows: the groups and the symbols whose lower-case
// name holds the filter's, in the tree's order, without what lies in a
// collapsed group (a set of paths). {items, shown}: each item
// {row, depth} or {group, depth, count, collapsed}; shown counts the
// symbols that match.
export function flatten(tree, filter, collapsed) {
  const needle = filter.toLowerCase();
  const items = [];
  const walk = (node, depth) => {
    let matched = 0;
    for (const entry of node.order) {
      if (entry.row) {
        if (!needle || entry.row.lower.includes(needle)) {
          items.push({row: entry.row, depth});
          ++matched;
        }
        continue;
      }
      const at = items.length;
      items.push(null);  // the group's line, once its count is known
      const count = walk(entry.group, depth + 1);
      const folded = collapsed.has(entry.group.path);
      if (count === 0) {
        items.length = at;
        continue;
      }
      if (folded) {
        items.length = at + 1;
      }
      items[at] = {group: entry.group, depth, count, collapsed: folded};
      matched += count;
    }
    return matched;
  };
  const shown = tree ? walk(tree, 0) : 0;
  return {items, shown};
}
