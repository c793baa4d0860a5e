// The page's small helpers of the document. Whatever the router or its
// clients send is put on the page as text (textContent), never as markup.

export const $ = (id) => document.getElementById(id);

export function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) {
    e.className = className;
  }
  if (text !== undefined) {
    e.textContent = text;
  }
  return e;
}

// Sets a node's text only where it differs, so that an unchanged line
// is left as it is (and the browser lays nothing out again).
export function set_text(node, text) {
  if (node.textContent !== text) {
    node.textContent = text;
  }
}
