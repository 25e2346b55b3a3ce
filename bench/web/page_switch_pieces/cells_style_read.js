// For page_switch_memory.mjs --script (a page script, not a module). As cells_markup.js, and
// each tile's element.style is read once, as React's style prop reaches it: grows ~430 KiB a switch.

(() => {
  const grid = document.querySelector('.auto-grid');
  const html = grid.innerHTML;
  let left = COUNT;
  window.__switchesLeft = left;
  const timer = setInterval(() => {
    grid.innerHTML = html;
    for (const t of grid.querySelectorAll('[style]')) void t.style.animationDelay;
    window.__switchesLeft = --left;
    if (left <= 0) clearInterval(timer);
  }, 150);
  return true;
})()
