import { StrictMode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import '@fontsource-variable/inter';
import '../../shell/globals.css';
import { installDropGuards } from '../../deck/drops/dropGuards';
import { DashboardRoot } from './DashboardRoot';

installDropGuards();

// The built page arrives with its first screen drawn (firstScreenPage.tsx); the views take it over as it is.
const root = document.getElementById('root')!;
const page = (
  <StrictMode>
    <DashboardRoot />
  </StrictMode>
);
if (root.firstElementChild) hydrateRoot(root, page);
else createRoot(root).render(page);
