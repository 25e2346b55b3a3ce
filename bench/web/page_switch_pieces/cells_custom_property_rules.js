// For page_switch_memory.mjs --script (a page script, not a module). As
// cells_custom_property_attribute.js, but each tile's colour set by a style sheet rule that a data attribute
// selects, a different colour per tile: flat.

(() => {
  const grid = document.querySelector('.auto-grid');
  const tpl = document.createElement('template');
  tpl.innerHTML = grid.innerHTML;
  const delays = [...tpl.content.querySelectorAll('.tile')].map((t) => t.style.animationDelay);
  tpl.content.querySelectorAll('[style]').forEach((e) => e.removeAttribute('style'));
  const html = tpl.innerHTML;
  const sheet = document.createElement('style');
  sheet.textContent = delays.map((_, i) => `.tile[data-tint="${i}"] { --tile-color: #3366${String(i).padStart(2, '0')}; }`).join('\n');
  document.head.appendChild(sheet);
  let left = COUNT;
  window.__switchesLeft = left;
  const timer = setInterval(() => {
    grid.innerHTML = html;
    grid.querySelectorAll('.tile').forEach((t, i) => { t.setAttribute('style', `animation-delay: ${delays[i]}`); t.dataset.tint = String(i); t.classList.remove('tile-neutral'); });
    window.__switchesLeft = --left;
    if (left <= 0) clearInterval(timer);
  }, 150);
  return delays.join(',');
})()
