import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import './globals/globals.css';
import { TrayMenuApp } from './trayMenu/TrayMenuApp';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TrayMenuApp />
  </StrictMode>,
);
