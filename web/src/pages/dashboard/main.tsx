import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '../../shell/globals.css';
import { DashboardApp } from './DashboardApp';
import { installDropGuards } from '../../deck/drops/dropGuards';

installDropGuards();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <DashboardApp />
  </StrictMode>,
);
