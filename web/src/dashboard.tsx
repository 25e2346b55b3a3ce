import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import './globals/globals.css';
import { DashboardApp } from './dashboard/DashboardApp';
import { installDropGuards } from './dashboard/dropGuards';

installDropGuards();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <DashboardApp />
  </StrictMode>,
);
