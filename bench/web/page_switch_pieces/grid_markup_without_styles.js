// For page_switch_memory.mjs --script/--prelude (a page script, not a module).
(() => {
  const grid = document.querySelector('.grid-area');
  const tpl = document.createElement('template'); tpl.innerHTML = grid.innerHTML; const c = tpl.content; c.querySelectorAll('[style]').forEach((e) => e.removeAttribute('style')); const html = tpl.innerHTML;
  let left = COUNT;
  window.__switchesLeft = left;
  let box = null;
  const timer = setInterval(() => {
    box?.remove();
    box = document.createElement('div');
    box.style.cssText = 'position:absolute;inset:0';
    box.innerHTML = html;
    grid.appendChild(box);
    window.__switchesLeft = --left;
    if (left <= 0) { clearInterval(timer); box.remove(); box = null; }
  }, 150);
  return html.length;
})()
