// For page_switch_memory.mjs --script/--prelude (a page script, not a module).
(() => { const s = document.createElement('style'); s.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }'; document.head.appendChild(s); return true; })()
