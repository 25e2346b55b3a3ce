// For page_switch_memory.mjs --script (a page script, not a module). The grid stays;
// its cells are made anew from their markup at every switch, inline styles included: flat.

(() => {
  const grid = document.querySelector('.auto-grid');
  const tpl = document.createElement('template');
  tpl.innerHTML = grid.innerHTML;
  const html = tpl.innerHTML;
  let left = COUNT;
  window.__switchesLeft = left;
  const timer = setInterval(() => {
    grid.innerHTML = html;
    window.__switchesLeft = --left;
    if (left <= 0) clearInterval(timer);
  }, 150);
  return html.length;
})()
