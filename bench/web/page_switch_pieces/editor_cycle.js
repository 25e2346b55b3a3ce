// For page_switch_memory.mjs --script (a page script, not a module). COUNT edits as the user makes them:
// edit mode on, a tile selected, its name typed, saved (the account writes it, and its change feed reloads
// the deck in both windows), edit mode off. In the hour bench (`--use edits`) the web process grows by
// some 45 KiB an edit without levelling off; made here, 350 at a stretch, edits level off at about +10 MiB
// like their pieces (edit mode on and off, a tile selected, a name typed). A single run's reading at rest
// varies by several MiB from one tree to the next: compare a few.
(() => {
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const tileAt = (i) => document.querySelectorAll('.tile-label')[i]?.closest('[role="button"]');
  const typeName = (text) => {
    const input = document.querySelector('input[placeholder="Nombre del botón"]');
    if (!input) return;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  window.__switchesLeft = COUNT;
  (async () => {
    for (let n = 0; n < COUNT; n++) {
      button('Editar')?.click();
      await wait(150);
      tileAt(n % 24)?.click();
      await wait(100);
      // Two names in turn: the page's own strings are not what should grow.
      typeName(`x${n % 2}`);
      await wait(100);
      button('Guardar')?.click();
      await wait(300);
      button('Listo')?.click();
      await wait(150);
      window.__switchesLeft = COUNT - n - 1;
    }
  })();
  return true;
})()
