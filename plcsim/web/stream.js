// A text/event-stream read in pieces, as a fetch stream hands them over.
// Pure: no document, so that node tests it.

// One event of the stream: its id and its data, or null where it has
// none (a comment that only keeps the stream alive).
export function stream_event(block) {
  let id = null;
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('id: ')) {
      id = line.slice(4);
    } else if (line.startsWith('data: ')) {
      data.push(line.slice(6));
    }
  }
  return {id, data: data.length ? data.join('\n') : null};
}

// The whole events in what has come so far, and the rest, an event cut
// short that the next piece completes.
export function take_events(pending) {
  const events = [];
  let end;
  while ((end = pending.indexOf('\n\n')) >= 0) {
    events.push(stream_event(pending.slice(0, end)));
    pending = pending.slice(end + 2);
  }
  return {events, rest: pending};
}
