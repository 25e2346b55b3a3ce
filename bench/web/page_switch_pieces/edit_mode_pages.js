// For page_switch_memory.mjs --script or full_collection.mjs (a page script, not a module). COUNT rounds
// of: the next page, edit mode on, edit mode off; each waits out the slides of the cells it starts. The
// quickest way found to grow the web process: after 300 rounds it sat 70-110 MiB above where it began, at
// rest, in most runs (a few ended some 15 MiB up). With the cells' slides off (reduced motion, or no
// transitions) it ended level, as page switches alone and edit mode rounds on one page do. A full garbage
// collection frees none of it (full_collection.mjs).
(() => {
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  window.__switchesLeft = COUNT;
  (async () => {
    for (let n = 0; n < COUNT; n++) {
      document.querySelectorAll('nav[aria-label="Páginas"] button')[n % 10]?.click();
      await wait(300);
      button('Editar')?.click();
      await wait(450);
      button('Listo')?.click();
      await wait(450);
      window.__switchesLeft = COUNT - n - 1;
    }
  })();
  return true;
})()
