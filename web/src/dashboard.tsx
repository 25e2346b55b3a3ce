import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import './globals/globals.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <div>Quorvane</div>
  </StrictMode>,
);
