// What the trace does with its lines, apart from the document: which a
// filter shows, a line as plcsim trace --json prints it, the fields a
// narrow screen keeps whole. Pure, so that node tests it.

export function client_of(e) {
  return e.pid + ':' + e.port;
}

// Whether the filter shows the line: client '' or 'pid:port', group ''
// (all), 'port' (port open, address, disconnect), 'change' (a set, a force
// or a fault that plcsim's commands, the page or a scenario made) or a
// group's number.
export function line_shown(e, client, group) {
  if (client && client_of(e) !== client) {
    return false;
  }
  if (group === 'port') {
    return e.event !== 'request' && e.event !== 'change';
  }
  if (group === 'change') {
    return e.event === 'change';
  }
  return !group || (e.event === 'request' && String(e.group) === group);
}

// A line as plcsim trace --json prints it: the line plcsim web sent
// (raw) without the two fields it adds for the page, line and symbol_at,
// which come last. ',"line":"' stands in a line's JSON only as that key:
// within a string every quote is escaped.
export function trace_json_line(raw, e) {
  const at = raw ? raw.indexOf(',"line":"') : -1;
  if (at >= 0) {
    return raw.slice(0, at) + '}';
  }
  const {line, symbol_at: symbolAt, ...fields} = e;  // eslint-disable-line no-unused-vars
  return JSON.stringify(fields);
}

export const FIELD_KEPT_WHOLE = 40;  // characters

// A line's text cut into pieces [text, whole]: its bracketed fields
// ("[09 00 00 00]", "(value by handle)", "(4.6 us)") whole, so that a
// narrow screen does not break them; one longer than a phone's line is
// left to break at its spaces.
export function line_pieces(text) {
  const pieces = [];
  let from = 0;
  for (const match of text.matchAll(/\[[^\]]*\]|\([^)]*\)/g)) {
    if (match.index > from) {
      pieces.push([text.slice(from, match.index), false]);
    }
    pieces.push([match[0], match[0].length <= FIELD_KEPT_WHOLE]);
    from = match.index + match[0].length;
  }
  if (from < text.length) {
    pieces.push([text.slice(from), false]);
  }
  return pieces;
}

// The line with the symbol's name apart where the router says it stands
// (symbol_at [at, length]), so that the eye finds it: [before, symbol,
// after], or null where it stands nowhere or not as said.
export function symbol_split(e) {
  const [at, length] = e.symbol_at || [0, 0];
  if (length > 0 && e.line.slice(at, at + length) === e.symbol) {
    return [e.line.slice(0, at), e.symbol, e.line.slice(at + length)];
  }
  return null;
}
