// For page_switch_memory.mjs --script (a page script, not a module). As
// cells_delay_attribute.js with one custom property beside the delay (--tile-color, the same for every tile):
// grows ~390 KiB a switch, though the CSSOM is never used.

(() => {
  const grid = document.querySelector('.auto-grid');
  const tpl = document.createElement('template');
  tpl.innerHTML = grid.innerHTML;
  const delays = [...tpl.content.querySelectorAll('.tile')].map((t) => t.style.animationDelay);
  tpl.content.querySelectorAll('[style]').forEach((e) => e.removeAttribute('style'));
  const html = tpl.innerHTML;
  let left = COUNT;
  window.__switchesLeft = left;
  const timer = setInterval(() => {
    grid.innerHTML = html;
    grid.querySelectorAll('.tile').forEach((t, i) => { t.setAttribute('style', `animation-delay: ${delays[i]}; --tile-color: #336699`); });
    window.__switchesLeft = --left;
    if (left <= 0) clearInterval(timer);
  }, 150);
  return delays.join(',');
})()
