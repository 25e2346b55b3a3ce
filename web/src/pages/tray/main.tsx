import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '../../shell/globals.css';
import { TrayMenuApp } from './TrayMenuApp';

// The window is created hidden and shown on demand: the deck's font is loaded up front, so a first opening
// never swaps fonts halfway through its animation (the messages use the system font and would not ask).
void document.fonts?.load('11px "Inter Variable"');

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TrayMenuApp />
  </StrictMode>,
);
