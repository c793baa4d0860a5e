// The page's calls of plcsim web's JSON API, and the token that opens it.

// plcsim web prints the token in the address's fragment (#token=…), which
// a browser never sends anywhere; the page keeps it in this tab's
// sessionStorage (kept per tab and per origin, so per port: no page of
// another port reads it), where a reload finds it, and takes it out of
// the address bar at once. Every call sends it as `Authorization:
// Bearer`, which no browser adds by itself: no cookie.
export const TOKEN = (() => {
  const given = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (given) {
    sessionStorage.setItem('plcsim-web-token', given[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem('plcsim-web-token') || '';
})();

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One call of the API: the answer's JSON, or an Error that carries the
// API's words (or the network's) and the HTTP status.
export async function api(method, path, body) {
  const options = {method, cache: 'no-store', headers: {Authorization: 'Bearer ' + TOKEN}};
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    const error = new Error('plcsim web does not answer (has it stopped?)');
    error.status = 0;
    throw error;
  }
  let json = null;
  try {
    json = await response.json();
  } catch (e) {
    json = null;
  }
  if (!response.ok) {
    const error = new Error(json && json.error ? json.error : 'HTTP ' + response.status);
    error.status = response.status;
    throw error;
  }
  return json;
}

// Calls poll now and again ms after each call has ended, so that a slow
// answer never piles calls up.
export async function every(poll, ms) {
  await poll();
  setTimeout(() => every(poll, ms), ms);
}
